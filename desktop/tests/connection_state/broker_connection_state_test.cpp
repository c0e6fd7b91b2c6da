// The broker connection records and their state: gated writes, the round trip that never waits
// for the gate, the listener handles, the adapter revision tokens, the sorted snapshot and the
// listener registrations.
#include "state/broker_connection_state/broker_connection_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/listener_registrations.hpp"
#include "state/transition_gate.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::state::broker_connection_state {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;

// The defaults give a connected and enabled record, the one kind that accepts a round trip, and
// leave the round trip, error and accounts at the record's own defaults. A test therefore names
// only the fields it is about.
BrokerConnectionRecord connection(std::string id, std::string name = "Name",
                                  BrokerConnectionStatus status = BrokerConnectionStatus::connected,
                                  bool enabled = true) {
    BrokerConnectionRecord r;
    r.connection_id = std::move(id);
    r.display_name = std::move(name);
    r.status = status;
    r.enabled = enabled;
    return r;
}

// The state shares this gate, so a test can count its passes or hold it from outside. The gate has
// to be declared first, because members are initialised in declaration order and the state's
// initialiser reads it.
struct StateFixture {
    std::shared_ptr<TransitionGate> gate = std::make_shared<TransitionGate>();
    BrokerConnectionState state{gate};
};

// The change runs on a state that has just been emptied. An empty check is allowed and skipped,
// for cases where the remaining ids say enough.
struct RecordCase {
    const char* name;
    std::function<void(BrokerConnectionState&)> change;
    std::vector<std::string> ids_after;  // sorted
    std::function<void(BrokerConnectionState&)> check;
};

// Sorts the ids itself, so the expectations do not depend on the order in which the state lists
// its records.
std::vector<std::string> ids_of(const BrokerConnectionState& state) {
    std::vector<std::string> ids;
    for (const auto& r : state.list()) ids.push_back(r.connection_id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(BrokerConnectionRecords, EveryGatedWritePassesTheGateOnceAndLeavesTheRecordsItSays) {
    const std::vector<RecordCase> cases = {
        {"an upsert replaces the whole record",
         [](auto& s) {
             // The first record fills the round trip, accounts and error so that a field merged
             // from it, instead of replaced, would break the equality check below.
             auto r = connection("a");
             r.rtt_ms = 7;
             r.discovered_accounts = {"A1"};
             r.last_error = "KQ0014";
             s.upsert(r);
             s.upsert(connection("a", "Renamed", BrokerConnectionStatus::configured, false));
         },
         {"a"},
         [](auto& s) {
             EXPECT_EQ(*s.get("a"),
                       connection("a", "Renamed", BrokerConnectionStatus::configured, false));
         }},
        {"removing an unknown id returns nothing and changes nothing",
         [](auto& s) {
             s.upsert(connection("a"));
             EXPECT_FALSE(s.remove("b"));
         },
         {"a"},
         {}},
        {"removing a known id returns its record",
         [](auto& s) {
             s.upsert(connection("a", "Kept"));
             s.upsert(connection("b"));
             auto removed = s.remove("a");
             // ASSERT returns from this lambda only, so the loop still compares the ids after a
             // failure here.
             ASSERT_TRUE(removed);
             EXPECT_EQ(removed->display_name, "Kept");
         },
         {"b"},
         {}},
        {"clearing an empty state still passes the gate",
         [](auto& s) { s.clear_records(); },
         {},
         {}},
        {"replacing with no records empties the state",
         [](auto& s) {
             s.upsert(connection("a"));
             s.replace_records({});
         },
         {},
         {}},
        {"of two replacing records of one id the second stays",
         [](auto& s) {
             // The id "a" comes twice with "b" in between. The state must end with one "a" holding
             // the name of the later entry, not with two records or the first name.
             s.replace_records(
                 {connection("a", "First"), connection("b"), connection("a", "Second")});
         },
         {"a", "b"},
         [](auto& s) { EXPECT_EQ(s.get("a")->display_name, "Second"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture f;
        // Written before both counters are read, so this upsert is not part of the counted writes.
        f.state.upsert(connection("seed"));
        const auto gate_before = f.gate->mutation_count();
        const auto revision_before = f.state.revision();
        // Removes the seed, so the case starts empty, and counts as a write itself. The first case
        // thus makes three counted calls: this clear and its two upserts.
        f.state.clear_records();
        c.change(f.state);
        EXPECT_EQ(ids_of(f.state), c.ids_after);
        // Calling an empty std::function throws, so cases without a check must be skipped.
        if (c.check) c.check(f.state);
        // Every call above passed the gate once and advanced the state's revision with it.
        const auto writes = f.gate->mutation_count() - gate_before;
        // Without this lower bound the comparison below would also pass as 0 == 0, with neither
        // counter moving.
        EXPECT_GE(writes, 1U);
        // Differences are compared, not totals, because both counters have a history from before
        // the case, such as the seed.
        EXPECT_EQ(f.state.revision() - revision_before, writes);
    }
}

TEST(BrokerConnectionRecords, RoundTripIsSetOnlyOnEnabledConnectedRecordsAndNeverGated) {
    // The last field is both the expected return value and whether the new round trip ends up in
    // the record.
    struct RttCase {
        const char* name;
        BrokerConnectionStatus status;
        bool enabled;
        bool set;
    };
    const RttCase cases[] = {
        {"connected and enabled", BrokerConnectionStatus::connected, true, true},
        {"connecting", BrokerConnectionStatus::connecting, true, false},
        {"connected but disabled", BrokerConnectionStatus::connected, false, false},
        {"failed", BrokerConnectionStatus::failed, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateFixture f;
        auto r = connection("a", "A", c.status, c.enabled);
        // A starting value tells a refused write from one that clears the field: refused leaves 3,
        // accepted gives 42, and an empty value would match neither.
        r.rtt_ms = 3;
        f.state.upsert(r);
        // Read after the upsert, which advances the revision itself.
        const auto revision = f.state.revision();
        EXPECT_EQ(f.state.set_rtt_ms("a", 42), c.set);
        EXPECT_EQ(f.state.get("a")->rtt_ms, c.set ? 42U : 3U);
        // Holds for the accepted case too. A reader that compares revisions therefore does not
        // notice a changed round trip.
        EXPECT_EQ(f.state.revision(), revision);
    }
    StateFixture f;
    // An unknown id is refused and, as the next line shows, no record is created for it.
    EXPECT_FALSE(f.state.set_rtt_ms("unknown", 1));
    EXPECT_FALSE(f.state.get("unknown"));
}

TEST(BrokerConnectionRecords, AHeldGateHoldsBackAnUpsertButNotARoundTrip) {
    StateFixture f;
    f.state.upsert(connection("a", "Before"));
    // Declared outside the block so that it outlives the held gate. The destructor of a std::async
    // future waits for its task, and waiting while this thread still holds the gate would never
    // end.
    std::future<void> upserted;
    {
        // The gate stays held until the end of this block; leaving the block is what lets the
        // upsert through.
        auto held = f.gate->enter(GateEntry::Hold);
        upserted =
            std::async(std::launch::async, [&] { f.state.upsert(connection("a", "After")); });
        EXPECT_TRUE(f.state.set_rtt_ms("a", 9)) << "the round trip waited for the gate";
        // True whether the other thread is already waiting at the gate or has not started yet, so
        // the check does not depend on timing.
        EXPECT_EQ(f.state.get("a")->display_name, "Before") << "the upsert passed a held gate";
    }
    // The launch::async policy rules out a deferred result, so anything but ready means the upsert
    // was still running after the gate opened.
    ASSERT_EQ(upserted.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(f.state.get("a")->display_name, "After");
    // The 9 was written to the "Before" record. The "After" record was built without a round trip
    // and replaces the old one, so the 9 is gone.
    EXPECT_FALSE(f.state.get("a")->rtt_ms) << "the upsert stored its own record whole";
}

TEST(BrokerConnectionRecords, ListenerHandlesAreKeptPerConnectionUntilTaken) {
    // Declared first so that it is destroyed last, after the state and the task handles that
    // belong to it.
    ozmira_shared::async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    StateFixture f;
    EXPECT_TRUE(f.state.take_listeners("a").empty());
    // Each task sleeps far longer than the test runs, so one found finished could only have been
    // stopped.
    const auto idle = [] {
        return ozmira_shared::async::co_invoke(
            []() -> asio::awaitable<void> { co_await ozmira_shared::async::sleep_for(1h); });
    };
    // Two tasks for "a" with one for "b" in between show that a second registration adds to the
    // first and that connections are kept apart.
    f.state.register_listeners("a", rt.spawn(idle()));
    f.state.register_listeners("b", rt.spawn(idle()));
    f.state.register_listeners("a", rt.spawn(idle()));
    auto tasks = f.state.take_listeners("a");
    EXPECT_EQ(tasks.size(), 2U);
    EXPECT_TRUE(f.state.take_listeners("a").empty()) << "taken once";
    for (auto& task : tasks) {
        // Checked before the abort, since afterwards a finished task would say nothing about
        // registering.
        EXPECT_FALSE(task.is_finished()) << "registering stopped nothing";
        task.abort();
        // The join comes back without waiting out the hour, because the task was aborted first.
        auto ended = rt.block_on(task.join());
        ASSERT_TRUE(ended);
    }
    // Taking the tasks of "a" left the one of "b" in place. It is aborted too, so that no sleeping
    // task is left behind.
    auto other = f.state.take_listeners("b");
    ASSERT_EQ(other.size(), 1U);
    other[0].abort();
}

TEST(BrokerConnectionRecords, SnapshotSortsByDisplayNameThenIdInByteOrder) {
    StateFixture f;
    // "z2" is given before "z1" under one name, so only the tie-break by id can put them right.
    // "Zeta" and "zeta" differ in case alone, which a comparison ignoring case would treat as
    // equal.
    f.state.replace_records({connection("z2", "Same"), connection("a9", "zeta"),
                             connection("z1", "Same"), connection("m", "\xC3\xA9tage"),
                             connection("k", "Zeta")});
    auto snapshot = broker_connection_snapshot(f.state);
    std::vector<std::string> ids;
    for (const auto& r : snapshot.records) ids.push_back(r.connection_id);
    // Upper case before lower case, bytes above 0x7F last; equal names by connection id.
    EXPECT_EQ(ids, (std::vector<std::string>{"z1", "z2", "k", "a9", "m"}));
    EXPECT_EQ(snapshot.revision, f.state.revision());
    f.state.upsert(connection("n"));
    // The first snapshot keeps the revision it was taken at, while one upsert moves the state on
    // by exactly one.
    EXPECT_EQ(broker_connection_snapshot(f.state).revision, snapshot.revision + 1);
}

TEST(AdapterRevisionTokens, GrowAcrossConnectionsIgnoreBlanksAndRefuseBlankScopes) {
    test_support::TestApp test;
    test_support::BrokerApp broker(test);
    auto& revisions = *broker.revisions;

    // A scope of only spaces and tabs is blank once trimmed and is refused with an error instead
    // of getting a token.
    auto blank = revisions.begin_adapter_revision(" \t ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().error_code, "AM0001");
    EXPECT_EQ(blank.error().error_key, "AM0001.invalidConfiguration");

    // The scope is trimmed before it is stored, so "c1" and " c1" below both find the token begun
    // for "  c1 ".
    auto first = revisions.begin_adapter_revision("  c1 ");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1U) << "the blank scope took no token";
    EXPECT_TRUE(revisions.adapter_revision_is_current("c1", *first));
    EXPECT_EQ(revisions.current_adapter_revision(" c1"), *first);

    // All connections draw from one counter: c1 took 1, c2 takes 2 and c1 then takes 3. A token
    // number is thus not reused for another connection.
    auto other = revisions.begin_adapter_revision("c2");
    auto second = revisions.begin_adapter_revision("c1");
    ASSERT_TRUE(other && second);
    EXPECT_EQ(*other, 2U);
    EXPECT_EQ(*second, 3U);
    // Beginning a revision makes the connection's earlier token stale, which is how older work can
    // tell that it was replaced. The token of c2 in between did not have that effect on c1.
    EXPECT_FALSE(revisions.adapter_revision_is_current("c1", *first))
        << "a newer token replaced it";
    EXPECT_TRUE(revisions.adapter_revision_is_current("c1", *second));
    // A token that is current for c1 is not accepted for a connection that never began one.
    EXPECT_FALSE(revisions.adapter_revision_is_current("c3", *second));
    EXPECT_FALSE(revisions.current_adapter_revision("c3"));
}

TEST(ListenerRegistrationSets, AKindStartsOncePerConnectionUntilTheConnectionIsForgotten) {
    ListenerRegistrations sets;
    // The key joins adapter kind and connection id with "::", so one id under two kinds gives two
    // keys.
    const auto cqg = listener_registration_key(TessaroKind::cqg, "c1");
    EXPECT_EQ(cqg, "cqg::c1");
    EXPECT_TRUE(sets.insert(ListenerKind::ping_statistics, cqg));
    // False means the key was already there, which tells the caller not to start a second
    // listener.
    EXPECT_FALSE(sets.insert(ListenerKind::ping_statistics, cqg));
    EXPECT_TRUE(sets.insert(ListenerKind::orders, cqg)) << "each kind has its own set";

    // The loops below cover only the kinds listed here, so a new listener kind has to be added to
    // be checked.
    constexpr ListenerKind kAll[] = {ListenerKind::ping_statistics,
                                     ListenerKind::market_data_price,
                                     ListenerKind::market_data_depth,
                                     ListenerKind::product_batches,
                                     ListenerKind::orders,
                                     ListenerKind::trade_fills};
    // Forgetting names only the connection id, so it must find the keys of that id under both
    // adapter kinds.
    const auto ctp = listener_registration_key(TessaroKind::ctp, "c1");
    // "cqg::c10" begins with "cqg::c1". Forgetting must compare the whole id, because a prefix
    // match would drop this connection's keys as well.
    const auto kept = listener_registration_key(TessaroKind::cqg, "c10");
    for (auto kind : kAll) {
        (void)sets.insert(kind, ctp);
        (void)sets.insert(kind, kept);
    }
    sets.forget_connection("c1");
    for (auto kind : kAll) {
        EXPECT_FALSE(sets.contains(kind, cqg));
        EXPECT_FALSE(sets.contains(kind, ctp));
        EXPECT_TRUE(sets.contains(kind, kept)) << "another connection keeps its keys";
    }
    EXPECT_TRUE(sets.insert(ListenerKind::ping_statistics, cqg)) << "a later connect starts anew";
    EXPECT_TRUE(sets.remove(ListenerKind::ping_statistics, cqg));
    EXPECT_FALSE(sets.remove(ListenerKind::ping_statistics, cqg));
}

}  // namespace
}  // namespace ozmira_halvo::state::broker_connection_state
