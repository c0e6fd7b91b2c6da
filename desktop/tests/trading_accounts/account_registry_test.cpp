// The trading account registry: the lists it stores, its revision, the snapshot the front end and
// the account summary read, and the order look-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "state/saturating_u64.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/transition_gate.hpp"

namespace {

using ozmira_halvo::state::SaturatingU64;
using ozmira_halvo::state::TransitionGate;
using ozmira_halvo::state::trading_account_state::AccountOwnerKey;
using ozmira_halvo::state::trading_account_state::AccountRoute;
using ozmira_halvo::state::trading_account_state::TessaroKind;
using ozmira_halvo::state::trading_account_state::TradingAccountState;
using Source = AccountOwnerKey::Source;
using Ids = std::vector<std::string>;

// Only the source and the kind tell apart two keys with the same connection and user, so a session
// owner and a connection owner of c1/trader hold separate lists. The source also decides which
// removals reach a key: clearing a user is expected to take session keys alone, removing a
// connection takes both.
AccountOwnerKey registry_key(Source source, TessaroKind kind, std::string connection,
                             std::string user) {
    return AccountOwnerKey{source, kind, std::move(connection), std::move(user)};
}

// The gate has to stay declared above the registry: members are initialised in declaration order,
// and the registry's initialiser reads the gate. A new fixture starts at revision 0, which is why
// the tests can expect exact revisions such as 2 after two stores.
struct RegistryFixture {
    std::shared_ptr<TransitionGate> gate = std::make_shared<TransitionGate>();
    TradingAccountState registry{gate};
};

TEST(TradingAccountRegistry, StoresEveryListNormalised) {
    struct Row {
        const char* what;
        Ids given;
        Ids stored;
    };
    // The first row traced: trimming gives "A1", "A1", "", "B2", "A1"; the empty id is dropped and
    // each repeat after the first goes, which leaves A1, B2. Trimming comes before the other two
    // steps, otherwise "A1 " would count as a different id and " " as an id.
    const std::vector<Row> rows = {
        {"blanks around, an empty id, repeats", {" A1 ", "A1", "", "B2", "A1 "}, {"A1", "B2"}},
        {"Unicode white space and tabs", {"\u3000X1\t", "\nX1", "\u00a0"}, {"X1"}},
        {"ids differ in letter case", {"acc1", "ACC1"}, {"acc1", "ACC1"}},
        {"order of first appearance", {"Z", "a", "Z", "M"}, {"Z", "a", "M"}},
        {"an empty list is stored", {}, {}},
        {"blanks only is an empty list", {" ", "\t"}, {}},
    };
    for (const auto& row : rows) {
        RegistryFixture f;
        const auto key = registry_key(Source::connection, TessaroKind::cqg, "c1", "trader");
        // "OLD" is stored first so that a store which merged with the earlier list, or ignored an
        // empty new one, would leave it visible in the snapshot.
        f.registry.trading_account_replace_all(key, {"OLD"});
        f.registry.trading_account_replace_all(key, row.given);
        const auto snapshot = f.registry.trading_account_read_snapshot();
        // An owner with an empty list still has its entry, so the last two rows expect {"trader",
        // {}} under c1 and not a missing connection. The assertion also stops the test before at()
        // could throw.
        ASSERT_EQ(snapshot.accounts_by_connection.count("c1"), 1U) << row.what;
        EXPECT_EQ(snapshot.accounts_by_connection.at("c1"),
                  (std::map<std::string, Ids>{{"trader", row.stored}}))
            << row.what << ": the second list replaces the first";
        EXPECT_EQ(snapshot.revision, 2U) << row.what;
    }
}

TEST(TradingAccountRegistry, EveryMutationStepsTheRevisionAndTheGateOnceReadsNever) {
    RegistryFixture f;
    // Both keys belong to alice but differ in source and connection, so a row that removes c2's
    // owner leaves the session key of c1 for the later removal of that connection.
    const auto session = registry_key(Source::session, TessaroKind::vkm, "c1", "alice");
    const auto connection = registry_key(Source::connection, TessaroKind::ctp, "c2", "alice");
    struct Row {
        const char* what;
        std::function<void(TradingAccountState&)> mutate;
    };
    // The rows run in order on one registry, so each starts from what the previous one left. The
    // second removal of the c2 owner finds nothing because the first took it, and after c1 is
    // removed no key is left. A call that changes nothing still counts as a mutation, so moving a
    // row changes the situation it covers.
    const std::vector<Row> rows = {
        {"replace", [&](auto& r) { r.trading_account_replace_all(session, {"A"}); }},
        {"replace with the same list",
         [&](auto& r) { r.trading_account_replace_all(session, {"A"}); }},
        {"replace with an empty list",
         [&](auto& r) { r.trading_account_replace_all(connection, {}); }},
        {"remove an owner", [&](auto& r) { r.trading_account_remove(connection); }},
        {"remove a missing owner", [&](auto& r) { r.trading_account_remove(connection); }},
        {"remove a connection that has none",
         [](auto& r) { r.trading_account_remove_connection("none"); }},
        {"remove a connection", [](auto& r) { r.trading_account_remove_connection("c1"); }},
        {"clear a user", [](auto& r) { r.trading_account_clear("alice"); }},
        {"clear everything", [](auto& r) { r.trading_account_clear_b(); }},
        {"clear an empty registry", [](auto& r) { r.trading_account_clear_b(); }},
    };
    for (const auto& row : rows) {
        // Both counters are read anew for each row, so a wrong step is reported for the row that
        // made it and does not shift the expectations of the rows after it.
        const auto revision = f.registry.trading_account_get();
        const auto count = f.gate->mutation_count();
        row.mutate(f.registry);
        EXPECT_EQ(f.registry.trading_account_get(), revision + 1) << row.what;
        EXPECT_EQ(f.gate->mutation_count(), count + 1) << row.what;
        (void)f.registry.trading_account_read_snapshot();
        (void)f.registry.trading_account_find_for_order("A");
        // The same baselines are used again after a snapshot and a look-up: a read that stepped
        // either counter would show here as revision + 2 or count + 2.
        EXPECT_EQ(f.registry.trading_account_get(), revision + 1) << row.what << ": reads";
        EXPECT_EQ(f.gate->mutation_count(), count + 1) << row.what << ": reads";
    }
}

TEST(TradingAccountRegistry, TheCounterStopsAtTheLargestValue) {
    struct Row {
        std::uint64_t from;
        std::uint64_t after;
    };
    // At the top the counter stays where it is: kMax - 1 goes to kMax, and kMax goes to kMax
    // again. Wrapping to 0 would make a newer revision compare as older than those before it.
    const std::vector<Row> rows = {{0, 1},
                                   {41, 42},
                                   {SaturatingU64::kMax - 1, SaturatingU64::kMax},
                                   {SaturatingU64::kMax, SaturatingU64::kMax}};
    for (const auto& row : rows) {
        SaturatingU64 counter{row.from};
        // advance() returns the value after the step, not before it, so 41 answers 42, and value()
        // must then agree with what was returned.
        EXPECT_EQ(counter.advance(), row.after) << row.from;
        EXPECT_EQ(counter.value(), row.after) << row.from;
    }
}

TEST(TradingAccountRegistry, RemovalsMatchExactlyWhatTheyName) {
    RegistryFixture f;
    auto& r = f.registry;
    r.trading_account_replace_all(registry_key(Source::session, TessaroKind::vkm, "c1", "alice"),
                                  {"S1"});
    r.trading_account_replace_all(registry_key(Source::connection, TessaroKind::cqg, "c1", "alice"),
                                  {"K1"});
    // C1 differs from c1 only in letter case and has the same source, kind and user as the key
    // above, so its list K2 survives only if removal compares connection ids exactly.
    r.trading_account_replace_all(registry_key(Source::connection, TessaroKind::cqg, "C1", "alice"),
                                  {"K2"});
    r.trading_account_replace_all(registry_key(Source::session, TessaroKind::vkm, "c3", "bob"),
                                  {"S3"});
    r.trading_account_replace_all(registry_key(Source::session, TessaroKind::vkm, "c4", "alice"),
                                  {"S4"});

    // S1 and K1 both go, although one is a session key and the other a connection key: removal by
    // connection looks at neither source, kind nor user.
    r.trading_account_remove_connection("c1");
    auto snapshot = r.trading_account_read_snapshot();
    EXPECT_EQ(snapshot.merged_accounts, (Ids{"K2", "S3", "S4"}))
        << "both keys of c1 went, C1 stayed";

    // Of alice's remaining keys, S4 has the session source and goes, while K2 has the connection
    // source and stays. Bob's S3 shows that the user is compared as well.
    r.trading_account_clear("alice");
    snapshot = r.trading_account_read_snapshot();
    EXPECT_EQ(snapshot.merged_accounts, (Ids{"K2", "S3"}))
        << "alice's session keys went; her connection keys and bob's stayed";
}

TEST(TradingAccountRegistry, TheSnapshotLosesNoOwnersAccounts) {
    RegistryFixture f;
    auto& r = f.registry;
    // A session owner and a connection owner of one connection and user, of two adapter kinds.
    r.trading_account_replace_all(
        registry_key(Source::connection, TessaroKind::cqg, "c1", "trader"), {"B", "C", "A"});
    // The session list is stored after the connection list and in another order, so the expected
    // result cannot come from the order of storing. The session's A, B come first, then the
    // connection's B, C, A adds only C, which gives A, B, C.
    r.trading_account_replace_all(registry_key(Source::session, TessaroKind::vkm, "c1", "trader"),
                                  {"A", "B"});
    r.trading_account_replace_all(registry_key(Source::session, TessaroKind::vkm, "c1", "other"),
                                  {"Z"});
    r.trading_account_replace_all(registry_key(Source::session, TessaroKind::vkm, "C1", "trader"),
                                  {"Y"});
    const auto snapshot = r.trading_account_read_snapshot();
    EXPECT_EQ(snapshot.revision, 4U);
    // The merged list is the sorted union over all owners: A and B are listed by two owners and
    // appear once. Capital letters sort by their byte value, as std::string compares them.
    EXPECT_EQ(snapshot.merged_accounts, (Ids{"A", "B", "C", "Y", "Z"}));
    const std::map<std::string, std::map<std::string, Ids>> expected = {
        {"C1", {{"trader", {"Y"}}}},
        {"c1", {{"other", {"Z"}}, {"trader", {"A", "B", "C"}}}},
    };
    EXPECT_EQ(snapshot.accounts_by_connection, expected)
        << "the session list first, then the connection list's accounts it lacks";

    // The whole text is compared, so a renamed member, another member order or another order of
    // the map keys fails. "C1" comes before "c1" because upper-case letters have the smaller byte
    // values.
    const auto text = ozmira_shared::codec::write_text(snapshot);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"revision":4,"merged_accounts":["A","B","C","Y","Z"],"accounts_by_connection":)"
              R"({"C1":{"trader":["Y"]},"c1":{"other":["Z"],"trader":["A","B","C"]}}})");

    // Clearing an empty registry already counts, hence revision 1. Empty containers are written as
    // [] and {}, neither left out nor null.
    RegistryFixture empty;
    empty.registry.trading_account_clear_b();
    const auto none =
        ozmira_shared::codec::write_text(empty.registry.trading_account_read_snapshot());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, R"({"revision":1,"merged_accounts":[],"accounts_by_connection":{}})");
}

TEST(TradingAccountRegistry, FindsTheRoutesOfAnOrdersAccount) {
    struct Owner {
        Source source;
        TessaroKind kind;
        const char* connection;
        Ids accounts;
    };
    // The owners are stored in the order given, and the routes are the complete expected answer in
    // its expected order, since comparing vectors also compares positions.
    struct Row {
        const char* what;
        std::vector<Owner> owners;
        std::string account;
        std::vector<AccountRoute> routes;
    };
    const auto cqg = TessaroKind::cqg;
    const auto ctp = TessaroKind::ctp;
    const auto vkm = TessaroKind::vkm;
    // In the first row ctp on c1 is stored first, yet cqg on c2 is expected first, because the
    // kind is compared before the connection id; the blanks around " acc1\t" are trimmed before
    // the search. In the row with c1 and C1 the one route kept is C1, which sorts first although
    // it was stored second.
    const std::vector<Row> rows = {
        {"the kind's name decides before the connection id",
         {{Source::connection, ctp, "c1", {"acc1"}}, {Source::connection, cqg, "c2", {"acc1"}}},
         " acc1\t",
         {{"c2", cqg}, {"c1", ctp}}},
        {"then the lower-cased connection id",
         {{Source::connection, cqg, "b", {"acc1"}}, {Source::connection, cqg, "A", {"acc1"}}},
         "acc1",
         {{"A", cqg}, {"b", cqg}}},
        {"an empty id", {{Source::connection, cqg, "c1", {"acc1"}}}, "", {}},
        {"blanks only", {{Source::connection, cqg, "c1", {"acc1"}}}, "  \t", {}},
        {"account ids are case-sensitive", {{Source::connection, cqg, "c1", {"acc1"}}}, "ACC1", {}},
        {"an account no connection lists", {{Source::connection, cqg, "c1", {"acc1"}}}, "acc2", {}},
        {"a connection through its session and its connection owner",
         {{Source::session, vkm, "c1", {"acc1"}}, {Source::connection, vkm, "c1", {"acc1"}}},
         "acc1",
         {{"c1", vkm}}},
        {"connection ids that differ in letter case collapse into the first in key order",
         {{Source::connection, cqg, "c1", {"acc1"}}, {Source::connection, cqg, "C1", {"acc1"}}},
         "acc1",
         {{"C1", cqg}}},
        {"one connection id of two kinds is two routes",
         {{Source::connection, cqg, "c1", {"acc1"}}, {Source::session, vkm, "c1", {"acc1"}}},
         "acc1",
         {{"c1", cqg}, {"c1", vkm}}},
    };
    for (const auto& row : rows) {
        RegistryFixture f;
        // Each owner gets the same user, so two owners of a row need a different source, kind or
        // connection; otherwise the later list would replace the earlier one.
        for (const auto& owner : row.owners)
            f.registry.trading_account_replace_all(
                registry_key(owner.source, owner.kind, owner.connection, "trader"), owner.accounts);
        EXPECT_EQ(f.registry.trading_account_find_for_order(row.account), row.routes) << row.what;
    }
}

TEST(TradingAccountRegistry, TheLookUpFollowsEveryMutation) {
    RegistryFixture f;
    auto& r = f.registry;
    const auto key = registry_key(Source::connection, TessaroKind::cqg, "c1", "trader");
    r.trading_account_replace_all(key, {"acc1"});
    EXPECT_EQ(r.trading_account_find_for_order("acc1").size(), 1U);
    // Storing under the same key must also take the old ids out of the look-up. If acc1 were still
    // found, an order could be routed by a list that is no longer stored.
    r.trading_account_replace_all(key, {"acc2"});
    EXPECT_TRUE(r.trading_account_find_for_order("acc1").empty()) << "replaced";
    r.trading_account_remove_connection("c1");
    EXPECT_TRUE(r.trading_account_find_for_order("acc2").empty()) << "removed";
}

}  // namespace
