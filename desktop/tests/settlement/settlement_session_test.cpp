// The settlement session command through a real nats-server and the fake worker answering
// "account.session.req": what is refused before anything is sent, what a reply's ordering makes
// of the positions, the worker's own errors and unreadable replies, a reply whose route moved on,
// and the deadlines of a read (3 s) and a decision (270 s, in virtual time).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "child_log.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "settlement_rig.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::settlement_test {
namespace {

TEST(SettlementSessionCommand, WhatIsRefusedBeforeAnythingIsSent) {
    SettlementSessions f;
    REQUIRE_NATS(f);
    // Never connected: no adapter revision, whatever the kind would be.
    EXPECT_EQ(settlement_key_of(f.ask("never-connected")), "AS0001.staleSession");
    for (const auto kind : {TessaroKind::vkm, TessaroKind::cqg}) {
        const auto id = f.start(kind, {test_support::reply_step(ack_of(session_of("s1", 1, "x")))});
        EXPECT_EQ(settlement_key_of(f.ask(id)), "AS0001.unavailable") << id;
        EXPECT_EQ(f.asked(kind, id), 0u) << id;
    }
    // A CTP record without a running worker.
    const auto lone = test_support::unique_id("ctp");
    (void)f.broker.add_connection(lone, TessaroKind::ctp);
    EXPECT_EQ(settlement_key_of(f.ask(lone)), "AS0001.staleSession");
    // Nobody signed in.
    f.broker.session->end_for_logout();
    auto signed_out = f.ask(lone);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().error_code, "US0002");
}

TEST(SettlementSessionCommand, RepliesAreAdmittedInOrderAndTheirPositionsMergedUnderTheRoute) {
    SettlementSessions f;
    REQUIRE_NATS(f);
    const auto s3 = session_of("s1", 3, "rb2510", "another-connection");
    const auto id =
        f.start(TessaroKind::ctp,
                {test_support::reply_step(ack_of(s3)), test_support::reply_step(ack_of(s3)),
                 test_support::reply_step(ack_of(session_of("s1", 2, "cu"))),
                 test_support::reply_step(ack_of(session_of("s2", 4, "cu"))),
                 test_support::reply_step(ack_of(session_of("s1", 0, "cu"))),
                 test_support::reply_step(ack_of(session_of("", 5, "cu"))),
                 test_support::reply_step(ack_of(session_of("s1", 5, "ag")))});
    // Admitted: returned as the worker sent it, its packet merged under this connection's id.
    auto first = f.ask(id);
    ASSERT_TRUE(first) << first.error().error_msg;
    EXPECT_EQ(*first, s3);
    EXPECT_EQ(f.rows(), std::vector<std::string>{id + " rb2510"});
    EXPECT_EQ(f.pushed(), 1u);
    // The same revision again: returned, nothing applied.
    auto again = f.ask(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(f.pushed(), 1u);
    // Older, another session under the same route, revision 0, no session id: stale, unchanged.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(settlement_key_of(f.ask(id)), "AS0001.staleSession") << i;
        EXPECT_EQ(f.rows(), std::vector<std::string>{id + " rb2510"}) << i;
    }
    // Newer: its positions replace the account's.
    ASSERT_TRUE(f.ask(id));
    EXPECT_EQ(f.rows(), std::vector<std::string>{id + " ag"});
    EXPECT_EQ(f.pushed(), 2u);
    // Every request carried the worker's route and no decision.
    const auto requests = f.workers.requests("ctp", id, kSessionSubject);
    ASSERT_EQ(requests.size(), 7u);
    const auto generation = f.supervisor->find_worker("ctp", id)->worker_generation;
    EXPECT_EQ(requests[0].payload, R"({"target":{"adapter_type":"ctp","connection_id":")" + id +
                                       R"(","worker_generation":)" + std::to_string(generation) +
                                       R"(},"decision":null})");
}

TEST(SettlementSessionCommand, WorkerErrorsAndUnreadableRepliesChangeNothing) {
    SettlementSessions f;
    REQUIRE_NATS(f);
    const auto full = session_of("s1", 3, "rb2510");
    const auto id = f.start(
        TessaroKind::ctp,
        {test_support::reply_step(
             R"({"ok":false,"error":{"errorCode":"CT0001","errorMsg":"m","errorKey":"CT0001.nativeTimeout"}})"),
         test_support::reply_step(R"({"ok":false})"), test_support::reply_step(R"({"ok":true})"),
         test_support::reply_step("not json"),
         test_support::reply_step(ack_of(without_member(full, "accounts"))),
         test_support::reply_step(ack_of(without_member(full, "statement_day")))});
    auto worker_error = f.ask(id);
    ASSERT_FALSE(worker_error);
    EXPECT_EQ(worker_error.error().error_code, "CT0001");
    EXPECT_EQ(worker_error.error().error_key, "CT0001.nativeTimeout");
    auto malformed = f.ask(id);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().error_msg, "adapter returned malformed ack");
    auto empty = f.ask(id);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().error_msg, "adapter returned empty ack payload");
    for (const char* what : {"not json", "no accounts"}) {
        auto unreadable = f.ask(id);
        ASSERT_FALSE(unreadable) << what;
        EXPECT_EQ(unreadable.error().error_code, "AS0001") << what;
        EXPECT_TRUE(settlement_field_of(unreadable.error(), "detail")) << what;
    }
    EXPECT_TRUE(f.rows().empty());
    EXPECT_EQ(f.pushed(), 0u);
    // A member that may be absent reads as null.
    auto no_day = f.ask(id);
    ASSERT_TRUE(no_day) << no_day.error().error_msg;
    EXPECT_EQ(no_day->statement_day, std::nullopt);
    EXPECT_EQ(f.rows(), std::vector<std::string>{id + " rb2510"});
}

// The reconnect that replaces a worker begins a new adapter revision first: a reply that comes
// back after it belongs to the old route.
TEST(SettlementSessionCommand, AReplyWhoseRouteMovedOnMeanwhileIsStale) {
    SettlementSessions f;
    REQUIRE_NATS(f);
    const auto id = f.start(
        TessaroKind::ctp, {test_support::reply_step(ack_of(session_of("s1", 3, "rb2510")), 1500)});
    auto reading = f.test.runtime.spawn(request_settlement_session(f.test.app, id, std::nullopt));
    ASSERT_TRUE(f.wait_asked(TessaroKind::ctp, id, 1));
    ASSERT_TRUE(f.broker.revisions->begin_adapter_revision(id));
    auto joined = f.test.block_on(reading.join());
    ASSERT_TRUE(joined);
    EXPECT_EQ(settlement_key_of(*joined), "AS0001.staleSession");
    EXPECT_TRUE(f.rows().empty());
    EXPECT_EQ(f.pushed(), 0u);
}

TEST(SettlementSessionCommand, ASilentWorkerPastTheReadDeadlineNeedsReconciliation) {
    SettlementSessions f;
    REQUIRE_NATS(f);
    const auto id = f.start(TessaroKind::ctp, {test_support::silent_step()});
    auto answer = f.ask(id);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error_key, "AS0001.reconciliationRequired");
    EXPECT_FALSE(settlement_field_of(answer.error(), "operation_outcome"));
}

// A decision's deadline in virtual time: the request waits its own 270 s, not the messaging
// client's 120 s, and without a reply by then what the worker made of the decision is unknown.
TEST(SettlementSessionCommand, ADecisionWaitsItsOwnDeadlineAndThenItsOutcomeIsUnknown) {
    SettlementSessions f;
    REQUIRE_NATS(f);
    const auto id = f.start(TessaroKind::ctp, {test_support::silent_step()});
    const SettlementDecision decision{"s1", "st-1", true};
    test_support::VirtualRuntime vt;
    std::optional<ozmira_shared::Result<SettlementSession>> answer;
    ASSERT_TRUE(test_support::run_scenario(vt, [&](auto) -> boost::asio::awaitable<void> {
        answer = co_await request_settlement_session(f.test.app, id, decision);
    }));
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().error_key, "AS0001.reconciliationRequired");
    EXPECT_EQ(settlement_field_of(answer->error(), "operation_outcome"), "unknown");
    EXPECT_GE(vt.now(), std::chrono::seconds(270));
    ASSERT_TRUE(f.wait_asked(TessaroKind::ctp, id, 1));
    const auto requests = f.workers.requests("ctp", id, kSessionSubject);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].payload.find(
                  R"("decision":{"session_id":"s1","statement_id":"st-1","accepted":true})"),
              std::string::npos)
        << requests[0].payload;
}

// Reads of one connection at once (a poll, the watch, a decision), their replies overtaking each
// other: whatever order they come back in, the positions are those of the highest revision that
// was admitted, and every answer that was not is refused as stale.
TEST(SettlementSessionCommand, ConcurrentReadsLeaveThePositionsOfTheHighestAdmittedRevision) {
    SettlementSessions f;
    REQUIRE_NATS(f);
    constexpr std::uint32_t kReads = 8;
    std::vector<FakeWorkerStep> steps;
    for (std::uint32_t i = 1; i <= kReads; ++i)
        steps.push_back(test_support::reply_step(
            ack_of(session_of("s1", i, "c" + std::to_string(i))), (kReads - i) * 40 % 170));
    const auto id = f.start(TessaroKind::ctp, std::move(steps));
    std::vector<ozmira_shared::async::TaskHandle<ozmira_shared::Result<SettlementSession>>> reads;
    for (std::uint32_t i = 0; i < kReads; ++i) {
        std::optional<SettlementDecision> decision;
        if (i % 3 == 2) decision = SettlementDecision{"s1", "st-1", true};
        reads.push_back(f.test.runtime.spawn(request_settlement_session(f.test.app, id, decision)));
    }
    std::uint32_t highest = 0;
    for (auto& read : reads) {
        auto joined = f.test.block_on(read.join());
        ASSERT_TRUE(joined);
        if (*joined) {
            highest = std::max(highest, (*joined)->revision);
        } else {
            EXPECT_EQ(settlement_key_of(*joined), "AS0001.staleSession");
        }
    }
    ASSERT_GT(highest, 0u);
    EXPECT_EQ(f.rows(), std::vector<std::string>{id + " c" + std::to_string(highest)});
}

// The two records of a failed request, read back by a child process from its own log: a passed
// deadline names the route, a failure its error's key.
TEST(SettlementSessionLogDeathTest, AFailedRequestIsWarnedAboutWithItsRoute) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in_child = [] {
        bool failed = false;
        std::string id;
        std::string generation;
        const auto text = test_support::logged_in_child([&] {
            SettlementSessions f;
            if (!f.ready()) std::_Exit(4);
            id = f.start(
                TessaroKind::ctp,
                {test_support::silent_step(),
                 test_support::reply_step(
                     R"({"ok":false,"error":{"errorCode":"CT0001","errorMsg":"m","errorKey":"CT0001.nativeTimeout"}})")});
            generation = std::to_string(f.supervisor->find_worker("ctp", id)->worker_generation);
            failed = !f.ask(id) && !f.ask(id);
        });
        const bool late =
            text.find(
                "WARN Settlement request deadline expired; authoritative reconciliation "
                "required stage=settlement_request adapter_type=ctp connection_id=" +
                id + " worker_generation=" + generation) != std::string::npos;
        const bool refused = text.find(
                                 "WARN Settlement transport or acknowledgement failed "
                                 "stage=settlement_request connection_id=" +
                                 id + " worker_generation=" + generation +
                                 " error_key=CT0001.nativeTimeout") != std::string::npos;
        std::_Exit(failed && late && refused ? 0 : 2);
    };
    if (ozmira_shared::testing::nats_server_program().empty()) GTEST_SKIP() << "no nats-server";
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ozmira_halvo::settlement_test
