// The stages' deadlines at virtual time: what completes in time, what expires, and the log event.
#include <gtest/gtest.h>

#include <atomic>

#include "../support/log_capture.hpp"
#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/state/queries/query_queue.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace deadline = tessaro::adapters::ctp::deadline;
using namespace std::chrono_literals;
using tessaro::Result;

// A runtime on the test's thread whose time moves only to the next deadline.
struct VirtualStageRuntime {
    // The members are built in declaration order, so the clock must stand above the runtime, whose
    // options take it. With auto-advance on, a sleep of hours costs no real waiting.
    std::shared_ptr<async::VirtualClock> clock = [] {
        auto clock = std::make_shared<async::VirtualClock>();
        clock->set_auto_advance(true);
        return clock;
    }();
    async::Runtime runtime{async::RuntimeOptions{0, 1, clock, {}}};
};

// The flag is set only when the coroutine resumes after its delay. One dropped during the sleep
// leaves it false, which is how a test sees that an expired operation did not run on. The flag
// must outlive the coroutine, which holds a plain pointer to it.
boost::asio::awaitable<int> stage_answer_after(std::chrono::milliseconds delay, int value,
                                               std::atomic<bool>* finished = nullptr) {
    co_await async::sleep_for(delay);
    if (finished != nullptr) finished->store(true);
    co_return value;
}

// Fails after 10 ms, ahead of the stage's deadline, so the error that comes back is the
// operation's and not a time-out.
boost::asio::awaitable<Result<void>> stage_own_failure() {
    co_await async::sleep_for(10ms);
    co_return tessaro::Err(tessaro::adapters::ctp::ctp_error("nativeFailure"));
}

TEST(CtpStageDeadline, TheStageTableHoldsEveryFixedDeadline) {
    namespace stages = deadline::stages;
    EXPECT_EQ(stages::kNatsAck.deadline, 2s);
    EXPECT_EQ(stages::kAccountSessionAck.name, "account_session_ack");
    // Only the equality is held here: changing both deadlines together still passes, changing one
    // alone does not.
    EXPECT_EQ(stages::kNativeCommand.deadline, stages::kNativeStartup.deadline);
    EXPECT_EQ(stages::kNativeRelease.deadline, 5s);
    EXPECT_EQ(stages::kTradingLogin.deadline, 12s);
    EXPECT_EQ(stages::kSettlementConfirmation.deadline, 15s);
    EXPECT_EQ(stages::kInstrumentQuery.deadline, 90s);
    // The reason is the part of the error key after "CT0001.": an expired instrument query comes
    // back as CT0001.queryTimeout in the nested test below.
    EXPECT_EQ(stages::kInstrumentQuery.timeout_reason.text(), "queryTimeout");
    EXPECT_EQ(stages::kOrderAck.name, "order_ack");
    EXPECT_EQ(stages::kAmendmentCheck.name, "amendment_check");
    EXPECT_EQ(stages::kMarketReconcile.name, "market_reconcile");
    for (const auto* stage : {&stages::kOrderAck, &stages::kAmendmentCheck,
                              &stages::kMarketReconcile, &stages::kNatsLoginAck}) {
        EXPECT_EQ(stage->deadline, 2s) << stage->name;
        EXPECT_EQ(stage->timeout_reason.text(), "nativeTimeout") << stage->name;
    }
    EXPECT_EQ(deadline::deadline_ms(2s), 2000u);
    // 1,999,999 ns is one nanosecond short of 2 ms, so rounding to nearest would give 2 where the
    // expected whole milliseconds are 1.
    EXPECT_EQ(deadline::deadline_ms(std::chrono::nanoseconds(1'999'999)), 1u) << "rounded down";
}

TEST(CtpStageDeadline, AStageEndsInTimeExpiresOrPassesItsOwnFailure) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("error", [] {
            VirtualStageRuntime vt;
            // In time: its value, nothing logged.
            auto early = vt.runtime.block_on(
                deadline::run_ctp_stage(deadline::stages::kNatsAck, stage_answer_after(1s, 7)));
            // The results are layered: `early` is the outcome of block_on, `*early` the outcome of
            // the stage, and `**early` the operation's value. Each layer is asserted before the
            // next is dereferenced.
            ASSERT_TRUE(early);
            ASSERT_TRUE(*early);
            EXPECT_EQ(**early, 7);

            // Ready in the very instant the deadline passes: completed.
            auto same_instant = vt.runtime.block_on(
                deadline::run_ctp_stage(deadline::stages::kNatsAck, stage_answer_after(2s, 8)));
            // The operation sleeps 2 s against a 2 s deadline, so both fall due at one virtual
            // instant. The limit is inclusive: a finished operation wins over the expiry.
            ASSERT_TRUE(same_instant && *same_instant);
            EXPECT_EQ(**same_instant, 8);

            // Its own failure comes back as it is.
            auto own = vt.runtime.block_on(
                deadline::run_ctp_stage(deadline::stages::kMarketAck, stage_own_failure()));
            // The stage itself counts as completed, so `*own` holds. The operation's failure sits
            // one layer further in, as the Result<void> it returned.
            ASSERT_TRUE(own && *own);
            ASSERT_FALSE(**own);
            EXPECT_EQ((**own).error().error_key, "CT0001.nativeFailure");

            // Expired: the stage error without fields; the late result is never taken.
            std::atomic<bool> late{false};
            auto expired = vt.runtime.block_on(deadline::run_ctp_stage(
                deadline::stages::kOrderSubscribe, stage_answer_after(5s, 9, &late)));
            ASSERT_TRUE(expired);
            ASSERT_FALSE(*expired);
            EXPECT_EQ(expired->error().error_key, "CT0001.nativeTimeout");
            EXPECT_TRUE(expired->error().error_fields.empty());
            (void)vt.runtime.block_on(async::sleep_for(10s));
            // The stage gives up at 2 s, and the 10 s sleep then carries the clock past the 5 s at
            // which the operation would have set the flag. Without that sleep the check would pass
            // even if the operation were still pending.
            EXPECT_FALSE(late.load()) << "the dropped operation ran on";

            // A login stage fails with its own key; its event still names the stage time-out.
            auto login = vt.runtime.block_on(deadline::run_ctp_stage(
                deadline::stages::kMarketDataLogin, stage_answer_after(13s, 10)));
            ASSERT_TRUE(login);
            ASSERT_FALSE(*login);
            EXPECT_EQ(login->error().error_key, "CT0001.marketDataLoginTimeout");
            EXPECT_TRUE(login->error().error_fields.empty());

            // A deadline past the clock's end: no limit at all.
            auto unbounded = vt.runtime.block_on(deadline::run_ctp_stage_with_deadline(
                "unbounded", std::chrono::milliseconds::max(), stage_answer_after(1000h, 11)));
            ASSERT_TRUE(unbounded && *unbounded);
            EXPECT_EQ(**unbounded, 11);
        });
        // The returned error said marketDataLoginTimeout, but the event carries nativeTimeout, so
        // a log search for the returned key does not find this line. The stage name is what tells
        // the login apart.
        EXPECT_NE(log.find("CTP operation timed out stage=market_data_login deadline_ms=12000 "
                           "error_key=CT0001.nativeTimeout"),
                  std::string::npos)
            << log;
        // "unbounded" is the stage name given to the run without a limit, so its absence shows
        // that no expiry was logged for it.
        EXPECT_EQ(log.find("unbounded"), std::string::npos) << log;
        EXPECT_NE(log.find("CTP operation timed out stage=order_subscribe deadline_ms=2000 "
                           "error_key=CT0001.nativeTimeout"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("nats_ack"), std::string::npos) << "in time: no event\n" << log;
        // This stage ended with its own failure, which is passed back to the caller without a
        // time-out event.
        EXPECT_EQ(log.find("market_ack"), std::string::npos) << log;
    });
}

// The inner stage's Result is the value of whatever stage wraps this coroutine, so an inner expiry
// reaches the outer stage as an ordinary completed value.
boost::asio::awaitable<Result<int>> inner_ack_stage(std::chrono::milliseconds delay) {
    co_return co_await deadline::run_ctp_stage(deadline::stages::kNatsAck,
                                               stage_answer_after(delay, 1));
}

TEST(CtpStageDeadline, TheInstrumentQueryAndANestedAcknowledgementExpireOnce) {
    ozmira_shared::testing::in_fresh_process([] {
        // The filter admits events of this one target, so finding the time-out line below also
        // proves which target it was written under.
        const std::string filter = std::string(deadline::kTarget) + "=error";
        const std::string log = tessaro_test::capture_log_lines(filter, [] {
            VirtualStageRuntime vt;
            auto query = vt.runtime.block_on(deadline::run_ctp_stage(
                deadline::stages::kInstrumentQuery, stage_answer_after(91s, 1)));
            ASSERT_TRUE(query);
            ASSERT_FALSE(*query);
            EXPECT_EQ(query->error().error_key, "CT0001.queryTimeout");
            EXPECT_TRUE(query->error().error_fields.empty());

            // The login's acknowledgement: "nats_login_ack" around the reply's "nats_ack", both
            // 2 s. Whichever deadline is looked at first writes the one event; the other stage,
            // abandoned or passed through, writes none.
            auto nested = vt.runtime.block_on(
                deadline::run_ctp_stage(deadline::stages::kNatsLoginAck, inner_ack_stage(3s)));
            ASSERT_TRUE(nested);
            // The operation needs 3 s, and both deadlines fall at 2 s. If the outer stage expires
            // first, the error is in `outer`; if the inner one does, `outer` succeeds and holds
            // the failed inner Result. Either order must give the same key, and no expiry at all
            // gives nullopt, which fails the comparison.
            const auto& outer = *nested;
            const auto key = !outer ? outer.error().error_key
                                    : (!*outer ? outer->error().error_key : std::nullopt);
            EXPECT_EQ(key, std::optional<std::string>("CT0001.nativeTimeout"));
            (void)vt.runtime.block_on(async::sleep_for(10s));

            // Finished within both: the reply's own value.
            auto in_time = vt.runtime.block_on(
                deadline::run_ctp_stage(deadline::stages::kNatsLoginAck, inner_ack_stage(1s)));
            ASSERT_TRUE(in_time && *in_time && **in_time);
            EXPECT_EQ(***in_time, 1);
        });
        EXPECT_NE(log.find("CTP operation timed out stage=instrument_query deadline_ms=90000 "
                           "error_key=CT0001.nativeTimeout"),
                  std::string::npos)
            << "written under its target\n"
            << log;
        std::size_t events = 0;
        // The prefix "stage=nats_" matches both nats_login_ack and nats_ack, so the count covers
        // either winner and would reach 2 if both stages logged. The run that finished in time
        // must add nothing.
        for (auto at = log.find("CTP operation timed out stage=nats_"); at != std::string::npos;
             at = log.find("CTP operation timed out stage=nats_", at + 1))
            ++events;
        EXPECT_EQ(events, 1u) << log;
    });
}

TEST(CtpReadQueryQueue, AMissedDeadlineWarnsWithTheQueryItBlamesEveryTime) {
    ozmira_shared::testing::in_fresh_process([] {
        namespace queries = tessaro::adapters::ctp::state::queries;
        // The queue is handed each instant as an argument, so this test needs neither a clock nor
        // a runtime.
        const auto start = queries::CtpQueryInstant{} + 1000h;
        const std::string log = tessaro_test::capture_log_lines("warn", [&] {
            queries::CtpReadQueryQueue queue(start);
            ASSERT_TRUE(queue.admit(queries::CtpReadQueryKind::Instruments, start));
            // Popping takes the Instruments query out as request 101 before the account query is
            // admitted. The warning must therefore name 101, not the query still waiting behind
            // it.
            ASSERT_TRUE(*queue.pop(start));
            ASSERT_TRUE(queue.admit(queries::CtpReadQueryKind::TradingAccount, start));
            // Exactly 15 s after the start already counts as missed. The check a second later
            // fails too and must write its own warning.
            EXPECT_FALSE(queue.check_deadlines(start + 15s));
            EXPECT_FALSE(queue.check_deadlines(start + 16s));
        });
        const std::string line =
            "CTP read queue deadline or prior failure requires session retirement "
            "stage=ctp_read_queue request_id=101 query_kind=Instruments";
        const auto first = log.find(line);
        ASSERT_NE(first, std::string::npos) << log;
        // Searching from one past the first match finds only a separate second occurrence, so a
        // warning written just once fails here.
        EXPECT_NE(log.find(line, first + 1), std::string::npos) << "logged again\n" << log;
        // A "warn" filter would also let more severe events through, so the level is checked on
        // its own.
        EXPECT_NE(log.find(" WARN "), std::string::npos) << log;
    });
}

}  // namespace
