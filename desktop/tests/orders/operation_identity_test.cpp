// The identities the desktop program gives its order operations: lists sorted and each once, a
// fresh version-4 id, the 30-second window stamped from the wall clock (saturating), and the
// digest of exactly the record each builder covers.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "test_app.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;
using namespace ozmira_halvo::services::orders_services;

// A wall clock that reads whatever the test sets.
struct FixedWallClock final : ozmira_shared::async::WallClock {
    // A fixed start value lets a test compare a stamped time for equality; a test that needs
    // another moment assigns this field between builds.
    std::uint64_t now = 1'700'000'000'000ULL;
    std::uint64_t now_unix_ms() const override { return now; }
};

const AuthDisconnectRequest kTarget{"vkm", "c1", 3};

// Each call returns an equal request, so a test can compare a builder's output with a second call.
// Passing false leaves out the target and nothing else, which pins any change of digest on the
// target.
np::TargetedOutrightOrderRequest cancel_request(bool with_target = true) {
    np::TargetedOutrightOrderRequest request;
    if (with_target) request.target = kTarget;
    request.request.connection_id = "c1";
    request.request.routing_account = "ACC";
    request.request.action = np::OutrightOrderAction{np::CancelOutrightOrder{"A1", std::nullopt}};
    return request;
}

TEST(OperationIdentityBuilding, ListsWindowIdAndDigest) {
    FixedWallClock clock;
    // The accounts arrive unsorted, with b twice and two spellings that differ only in case.
    // Comparison is by byte, so A (0x41) sorts before a (0x61) and both stay; only the second b
    // goes, giving A, a, b. The doubled order id shrinks to one.
    const OperationScope scope{{"b", "a", "b", "A"}, orders::OperationAction::cancel, {"x", "x"}};
    const auto built = build_outright_operation("owner", cancel_request(), scope, kTarget, clock);
    ASSERT_TRUE(built);
    const OperationIdentity& id = built->operation;
    EXPECT_EQ(id.accounts, (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_EQ(id.order_ids, (std::vector<std::string>{"x"}));
    EXPECT_EQ(id.action, orders::OperationAction::cancel);
    EXPECT_EQ(id.target, kTarget);
    EXPECT_EQ(id.owner_profile, "owner");
    EXPECT_EQ(id.created_ms, clock.now);
    EXPECT_EQ(id.deadline_ms - id.created_ms, 30'000U);
    // The worked example's digest, computed from its text alone.
    EXPECT_EQ(id.payload_hash, "c1f39a4644543046b9e30048d1ac3ca2050f98bc041f5bb60da2f328a919d2df");
    EXPECT_EQ(built->request, cancel_request());
    // The outright digest covers the target as well as the order: the same cancel without it must
    // hash differently.
    EXPECT_NE(outright_request_digest(cancel_request(false)).value(), id.payload_hash);

    // An empty list stays empty; a clock before 1970 reads 0; the deadline saturates.
    clock.now = 0;
    const auto early =
        build_amend_operation("owner", np::AmendOutrightOrder{}, OperationScope{}, kTarget, clock);
    ASSERT_TRUE(early);
    EXPECT_TRUE(early->accounts.empty());
    EXPECT_EQ(early->deadline_ms, 30'000U);
    // Adding 30,000 to this reading would wrap a 64-bit counter round to 29,989, a deadline far
    // earlier than the creation time. The builder must stop at the largest value instead.
    clock.now = std::numeric_limits<std::uint64_t>::max() - 10;
    EXPECT_EQ(
        build_amend_operation("owner", np::AmendOutrightOrder{}, OperationScope{}, kTarget, clock)
            ->deadline_ms,
        std::numeric_limits<std::uint64_t>::max());
}

TEST(OperationIdentityBuilding, EveryIdIsAFreshVersionFourUuid) {
    FixedWallClock clock;
    std::set<std::string> ids;
    // Owner, amendment, scope, target and clock reading are the same on each pass, so ids derived
    // from any of them would repeat and the set would end with fewer than 200 entries.
    for (int i = 0; i < 200; ++i) {
        const auto id =
            build_amend_operation("o", np::AmendOutrightOrder{}, OperationScope{}, kTarget, clock);
        ASSERT_TRUE(id);
        const std::string& text = id->operation_id;
        // 32 hex digits and four hyphens make 36 characters. The check is an ASSERT because the
        // fixed positions read below need a text of that length.
        ASSERT_EQ(text.size(), 36U) << text;
        EXPECT_EQ(text[8], '-');
        // The third group starts at index 14 (8 digits, hyphen, 4 digits, hyphen), and its first
        // digit is the version.
        EXPECT_EQ(text[14], '4') << text;
        // Index 19 opens the fourth group. The variant bits there are binary 10, which leaves only
        // 8, 9, a or b as the digit.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
        EXPECT_TRUE(orders::parses_as_uuid(text));
        ids.insert(text);
    }
    EXPECT_EQ(ids.size(), 200U);
}

TEST(OperationDigests, WhatEachCovers) {
    np::AmendOutrightOrder amend;
    amend.client_order_id = "A1";
    amend.trader_account = "ACC";
    amend.price1 = 1.0;
    // Starting from a copy means the two amendments differ in remarks alone, so that field must be
    // what changes the digest.
    np::AmendOutrightOrder with_remarks = amend;
    with_remarks.remarks = "";
    EXPECT_NE(amend_payload_digest(amend).value(), amend_payload_digest(with_remarks).value());
    EXPECT_EQ(amend_payload_digest(amend).value(),
              ozmira_shared::codec::payload_hash_of(amend).value());

    FixedWallClock clock;
    const auto a = build_amend_operation("o", amend, OperationScope{}, kTarget, clock).value();
    // The amendment's hash covers the amendment alone: owner, target and creation time go into the
    // identity but leave this digest untouched.
    EXPECT_EQ(a.payload_hash, amend_payload_digest(amend).value());

    orders::OrderOperation op;
    op.identity = a;
    const std::string content = operation_content_digest(op).value();
    // The identity stays as it was; only a provider reference is added. The content digest must
    // still move, so it covers more than the identity.
    op.account_references["ACC"] = "r";
    EXPECT_NE(operation_content_digest(op).value(), content);

    auto route = ozmira_shared::codec::parse_value(R"(["c1",{"host":"h","port":1},null])").value();
    EXPECT_EQ(route_identity_digest(route).value().size(), 64U);

    // A value with no written form cannot be hashed: the build stops with operationInvalid.
    np::TargetedStrategyOrderRequest strategy;
    // The cast puts a number into the typed field that the compiler accepts, so the failure can
    // only show up at run time, when the build tries to hash the request.
    strategy.request.action = np::StrategyOrderAction{
        np::ControlStrategyOrder{static_cast<np::StrategyControlAction>(9), "S1"}};
    const auto refused = build_strategy_operation("o", strategy, OperationScope{}, kTarget, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "OR0001.operationInvalid");
}

TEST(OperationScopes, StrategyAccountsAndTheAmendmentCheckScope) {
    np::StrategyOrderRequest add;
    np::NewStrategyOrder order;
    order.trader_accounts = {"X", "Y", "X"};
    add.action = np::StrategyOrderAction{order};
    // The account list comes back in its given order with the repeat kept; this step neither sorts
    // nor removes duplicates.
    EXPECT_EQ(strategy_order_accounts(add), (std::vector<std::string>{"X", "Y", "X"}));
    np::StrategyOrderRequest control;
    control.action =
        np::StrategyOrderAction{np::ControlStrategyOrder{np::StrategyControlAction::pause, "S1"}};
    // A control action carries no account list, so the routing account is used. When that is unset
    // the result is still one entry, not an empty list.
    EXPECT_EQ(strategy_order_accounts(control), (std::vector<std::string>{""}));
    control.routing_account = "R";
    EXPECT_EQ(strategy_order_accounts(control), (std::vector<std::string>{"R"}));

    const auto scope = amendment_check_scope(AuthDisconnectRequest{"ctp", "Desk 1", 2});
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->adapter(), "ctp");
    // The instance name is normalised: Desk 1 is lowercased and its space becomes a hyphen. A name
    // with an asterisk is refused, not rewritten.
    EXPECT_EQ(scope->instance(), "desk-1");
    EXPECT_FALSE(amendment_check_scope(AuthDisconnectRequest{"ctp", "a*b", 2}));
}

// The owner profile is the digest of the signed-in user name as stored; a name with nothing but
// white space names nobody, exactly like no session at all.
TEST(OperationOwnerProfile, TheSignedInNameOrUS0002) {
    const auto sha = [](std::string_view text) {
        return ozmira_shared::codec::sha256_hex(text).value();
    };
    struct Case {
        std::optional<std::string> user;  // none: nobody signs in
        std::optional<std::string> profile;
    };
    // A name is kept as stored: only whether it is blank is judged on the trimmed name.
    const std::vector<Case> cases = {
        {"alice", sha("alice")},
        {" bob\t", sha(" bob\t")},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t\r\n", std::nullopt},
        {"\u3000\u00a0", std::nullopt},  // ideographic and no-break spaces
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.value_or("<no session>"));
        // A new app for each case keeps one case's sign-in from leaking into the next, which
        // matters most for the case where nobody signs in.
        ozmira_halvo::test_support::TestApp test;
        ozmira_halvo::test_support::BrokerApp broker(test);
        if (c.user) broker.sign_in(*c.user);
        const auto profile = ozmira_halvo::state::auth_state::operation_owner_profile(test.app);
        if (c.profile) {
            ASSERT_TRUE(profile) << profile.error().error_code;
            EXPECT_EQ(*profile, *c.profile);
        } else {
            // The streamed value is read only if the assertion fails, which is exactly when a
            // profile exists to be read.
            ASSERT_FALSE(profile) << *profile;
            EXPECT_EQ(profile.error().error_code, "US0002");
        }
    }
}

}  // namespace

namespace {

// A journal file holds one record written indented; it reads back whole, amendment included.
TEST(OperationJournalRecord, TheIndentedFileFormReadsBack) {
    FixedWallClock clock;
    orders::OrderOperation op;
    op.identity =
        build_amend_operation("o", np::AmendOutrightOrder{},
                              OperationScope{{"ACC"}, orders::OperationAction::amend, {"c1"}},
                              kTarget, clock)
            .value();
    op.amendment = orders::Amendment{};
    op.amendment->chain_id = "chain";
    // This value is itself JSON text, so the round trip also shows that its quotes and braces
    // survive being written inside another record.
    op.amendment->requested_order = R"({"lots":2})";
    op.account_results["ACC"] = orders::ProviderStage::pending;
    op.account_references["ACC"] = "ref";
    const std::string file = ozmira_shared::codec::write_pretty(op).value();
    // A line break and two spaces before the key appear only in indented output, so a compact
    // writer would fail here.
    EXPECT_NE(file.find("\n  \"identity\": {"), std::string::npos) << file;
    // The added line break checks that the reader accepts trailing white space; the equality then
    // compares the whole record, not chosen fields.
    EXPECT_EQ(ozmira_shared::codec::read_text<orders::OrderOperation>(file + "\n").value(), op);
}

}  // namespace
