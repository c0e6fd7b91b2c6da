// The settlement watch over a real nats-server and the fake worker: started only for a running CTP
// connection, a read every second, a failed read retiring the connection's positions (pushed) and
// the next snapshot bringing them back, no retirement once another reader admitted a snapshot
// since the tick's token, and the task's end once its route is no longer current.
#include "services/trading_account_services/settlement_watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_log.hpp"
#include "outbound_events/broker_session_listener.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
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

// An acknowledgement as a CTP worker carries it out: the worker answers one settlement request
// at a time, and the confirmation keeps it busy longer than a read's deadline (the broker's
// answer, then the account read afresh, one query a second). The watch's reads go on meanwhile;
// none may be left waiting behind the decision until its deadline passes, which would read as a
// worker that stopped answering and retire the positions the acknowledgement keeps. Read back
// by a child process from its own log.
TEST(SettlementWatchLogDeathTest, AnAcknowledgementThatKeepsTheWorkerBusyRetiresNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in_child = [] {
        int verdict = 0;
        const auto text = test_support::logged_in_child([&] {
            SettlementWatches f;
            if (!f.ready()) std::_Exit(4);
            auto reads = test_support::reply_step(ack_of(session_of("s1", 3, "rb2510")));
            reads.until_payload_contains = R"("accepted":true)";
            // The same position before and after: whatever goes is retired.
            auto ready = session_of("s1", 4, "rb2510");
            ready.readiness = ozmira_shared::dtos::accounts::TradingReadiness::trading_ready;
            const auto id =
                f.start(TessaroKind::ctp, {reads, test_support::reply_step(ack_of(ready), 5000),
                                           test_support::reply_step(ack_of(ready))});
            f.watch(id);
            if (!f.wait_until([&] { return f.rows() == std::vector<std::string>{id + " rb2510"}; }))
                std::_Exit(5);
            auto acknowledged =
                request_settlement_session(f.test.app, id, SettlementDecision{"s1", "st-1", true});
            auto answer = f.test.block_on(std::move(acknowledged));
            if (!answer || answer->revision != 4) std::_Exit(6);
            // A read after the acknowledgement's answer has been answered too.
            const auto asked = f.asked(TessaroKind::ctp, id);
            if (!f.wait_asked(TessaroKind::ctp, id, asked + 2)) std::_Exit(7);
            if (f.removals() != 0) verdict = 8;
            if (f.rows() != std::vector<std::string>{id + " rb2510"}) verdict = 9;
        });
        if (verdict != 0) std::_Exit(verdict);
        if (text.find("Settlement request deadline expired") != std::string::npos) std::_Exit(10);
        if (text.find("Settlement observation lost authority") != std::string::npos) std::_Exit(11);
        std::_Exit(0);
    };
    if (ozmira_shared::testing::nats_server_program().empty()) GTEST_SKIP() << "no nats-server";
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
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
