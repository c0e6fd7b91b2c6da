// The settlement watch over a real nats-server and the fake worker: started only for a running CTP
// connection, a read every second, a failed read retiring the connection's positions (pushed) and
// the next snapshot bringing them back, no retirement once another reader admitted a snapshot
// since the tick's token, and the task's end once its route is no longer current.
#include "services/trading_account_services/settlement_watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "outbound_events/broker_session_listener.hpp"
#include "settlement_rig.hpp"

namespace ozmira_halvo::settlement_test {
namespace {

using services::trading_account_services::start_settlement_watch;
using state::trading_account_state::SettlementAdmission;

struct SettlementWatches : SettlementSessions {
    SettlementWatches() = default;
    SettlementWatches(const SettlementWatches&) = delete;
    SettlementWatches& operator=(const SettlementWatches&) = delete;
    // The watches run on the program's runtime, which outlives the recorder of this fixture's
    // pushes: they are stopped before the recorder goes.
    ~SettlementWatches() {
        for (const auto& id : watched_ids)
            (void)test.runtime.block_on(
                outbound_events::drop_event_subscriptions(broker.records->take_listeners(id)));
    }
    void watch(const std::string& id) {
        watched_ids.push_back(id);
        start_settlement_watch(test.app, id, identity, revision);
    }
    bool watched(const std::string& id) { return broker.records->holds_listeners(id); }
    std::size_t removals() {
        std::size_t count = 0;
        for (const auto& push : pushed_events())
            if (push.find(R"("removed_positions":[{)") != std::string::npos) ++count;
        return count;
    }

    std::vector<std::string> watched_ids;
};

TEST(SettlementWatch, OnlyARunningCtpConnectionIsWatchedEverySecond) {
    SettlementWatches f;
    REQUIRE_NATS(f);
    const auto answer = test_support::reply_step(ack_of(session_of("s1", 3, "rb2510")));
    for (const auto kind : {TessaroKind::vkm, TessaroKind::cqg}) {
        const auto id = f.start(kind, {answer});
        f.watch(id);
        EXPECT_FALSE(f.watched(id)) << id;
    }
    const auto lone = test_support::unique_id("ctp");
    f.revision = f.broker.add_connection(lone, TessaroKind::ctp);
    f.watch(lone);
    EXPECT_FALSE(f.watched(lone)) << "no worker runs";

    const auto id = f.start(TessaroKind::ctp, {answer});
    f.watch(id);
    EXPECT_TRUE(f.watched(id));
    // The first read at once, the next a second later; the snapshot applied by the read itself.
    ASSERT_TRUE(f.wait_asked(TessaroKind::ctp, id, 2));
    EXPECT_EQ(f.rows(), std::vector<std::string>{id + " rb2510"});
}

TEST(SettlementWatch, AFailedReadRetiresThePositionsAndTheNextSnapshotBringsThemBack) {
    SettlementWatches f;
    REQUIRE_NATS(f);
    const auto id =
        f.start(TessaroKind::ctp, {test_support::reply_step(ack_of(session_of("s1", 3, "rb2510"))),
                                   test_support::silent_step(),
                                   test_support::reply_step(ack_of(session_of("s1", 4, "ag")))});
    f.watch(id);
    ASSERT_TRUE(f.wait_until([&] { return f.rows() == std::vector<std::string>{id + " rb2510"}; }));
    // The silent read fails after 3 s: the positions go, the removal pushed on its own; then the
    // worker answers again (the next tick may follow at once: ticks keep the grid of the start),
    // a new entry whose positions come back.
    ASSERT_TRUE(f.wait_until([&] { return f.rows() == std::vector<std::string>{id + " ag"}; }));
    // The push follows the state's change on the applying thread: wait for it too.
    ASSERT_TRUE(f.wait_until([&] { return f.pushed() >= 3; })) << f.pushed();
    const auto pushes = f.pushed_events();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_NE(pushes[1].find(R"("positions":[],"removed_positions":[{)"), std::string::npos)
        << pushes[1];
    EXPECT_NE(pushes[1].find(R"("contract_name":"rb2510")"), std::string::npos) << pushes[1];
    EXPECT_NE(pushes[2].find(R"("contract_name":"ag")"), std::string::npos) << pushes[2];
    EXPECT_EQ(f.removals(), 1u);
}

TEST(SettlementWatch, AnAdmissionAfterTheTicksTokenKeepsThePositions) {
    SettlementWatches f;
    REQUIRE_NATS(f);
    const auto id =
        f.start(TessaroKind::ctp, {test_support::reply_step(ack_of(session_of("s1", 3, "rb2510"))),
                                   test_support::silent_step()});
    f.watch(id);
    // The second tick has taken its token and waits on the silent worker; a decision's reply (say)
    // is admitted meanwhile.
    ASSERT_TRUE(f.wait_asked(TessaroKind::ctp, id, 2));
    ASSERT_EQ(f.rows(), std::vector<std::string>{id + " rb2510"});
    EXPECT_EQ(f.settlement->settlement_snapshot_order_c(f.route_of(id), "s1", 4),
              SettlementAdmission::advanced);
    // The failed read is over once the next tick asks again: nothing was retired.
    ASSERT_TRUE(f.wait_asked(TessaroKind::ctp, id, 3));
    EXPECT_EQ(f.rows(), std::vector<std::string>{id + " rb2510"});
    EXPECT_EQ(f.removals(), 0u);
}

TEST(SettlementWatch, EndsOnceItsRouteIsNoLongerCurrent) {
    const std::vector<
        std::pair<const char*, std::function<void(SettlementWatches&, const std::string&)>>>
        ends{{"a logout",
              [](SettlementWatches& f, const std::string&) { f.broker.session->end_for_logout(); }},
             {"a disabled record",
              [](SettlementWatches& f, const std::string& id) {
                  auto record = *f.broker.records->get(id);
                  record.enabled = false;
                  f.broker.records->upsert(record);
              }},
             {"a new adapter revision", [](SettlementWatches& f, const std::string& id) {
                  ASSERT_TRUE(f.broker.revisions->begin_adapter_revision(id));
              }}};
    for (const auto& [what, end] : ends) {
        SCOPED_TRACE(what);
        SettlementWatches f;
        REQUIRE_NATS(f);
        const auto id = f.start(TessaroKind::ctp,
                                {test_support::reply_step(ack_of(session_of("s1", 3, "rb2510")))});
        f.watch(id);
        ASSERT_TRUE(f.wait_asked(TessaroKind::ctp, id, 1));
        end(f, id);
        auto tasks = f.broker.records->take_listeners(id);
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_TRUE(f.wait_until([&] { return tasks[0].is_finished(); }));
    }
}

}  // namespace
}  // namespace ozmira_halvo::settlement_test
