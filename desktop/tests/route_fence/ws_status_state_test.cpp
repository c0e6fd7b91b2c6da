// The websocket status record: statuses numbered, failures counted, an error kept for the failure
// it explains; both notifications wake every waiter; a program-wide record waits while a
// lifecycle transition holds the shared gate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"
#include "state/transition_gate.hpp"

namespace {

using ozmira_halvo::state::GateEntry;
using ozmira_halvo::state::TransitionGate;
using ozmira_halvo::state::marketdata_state::BrokerWsStatusState;
using ozmira_halvo::state::marketdata_state::WsStatusCurrent;
using namespace std::chrono_literals;
using ozmira_shared::error::ApiError;
using WsS = ozmira_shared::nats::nats_payload::ConnectionStatus;
using WsR = ozmira_shared::nats::nats_payload::ConnectionReasonCode;

// The code is the same for each error here, so the tests tell errors apart by error_msg alone.
ApiError ws_error(const char* message) {
    ApiError error;
    error.error_code = "VKM0001";
    error.error_msg = message;
    return error;
}

// One call of record_ws_status, kept as data. An empty reason stands for a status recorded without
// one.
struct WsRecord {
    WsS status;
    std::optional<WsR> reason;
};
using Step = std::variant<WsRecord, const char*>;  // a status, or an error's message

// The steps are replayed in order on a fresh state, and the other fields are what the state must
// answer after the last step.
struct WsStatusCase {
    const char* name;
    std::vector<Step> steps;
    // Counts recorded statuses, not errors: "refused" followed by a failed status is two steps but
    // one update.
    std::uint64_t updates;
    // Empty when the last status is connecting, reconnecting or disconnected, or when nothing was
    // recorded. The first member is the failure's number, so it is empty for connected.
    std::optional<WsStatusCurrent> terminal;
    // The error each failure number 1 and 2 answers with (none: no error).
    std::optional<std::string> error_of_1;
    std::optional<std::string> error_of_2;
};

// Failures are numbered apart from updates. In the row ending with "late", the statuses are
// failed, connecting, failed: that makes 3 updates, but the last failure is number 2, and "late"
// must be found under 2 and not under 1.
TEST(WsStatusState, StatusesFailuresAndTheirErrors) {
    const std::vector<WsStatusCase> cases{
        {"nothing recorded", {}, 0, std::nullopt, std::nullopt, std::nullopt},
        {"an error first, then failed",
         {"refused", WsRecord{WsS::failed, WsR::auth_failed}},
         1,
         WsStatusCurrent{1, WsS::failed, WsR::auth_failed},
         "refused",
         std::nullopt},
        {"failed, then an error",
         {WsRecord{WsS::failed, std::nullopt}, "refused"},
         1,
         WsStatusCurrent{1, WsS::failed, std::nullopt},
         "refused",
         std::nullopt},
        {"an error, then connected: discarded",
         {"stale", WsRecord{WsS::connected, std::nullopt}},
         1,
         WsStatusCurrent{std::nullopt, WsS::connected, std::nullopt},
         std::nullopt,
         std::nullopt},
        {"an error discarded by connected does not reach a later failure",
         {"stale", WsRecord{WsS::connected, std::nullopt},
          WsRecord{WsS::failed, WsR::receive_error}},
         2,
         WsStatusCurrent{1, WsS::failed, WsR::receive_error},
         std::nullopt,
         std::nullopt},
        {"two failures: the second is number 2 and the first's error goes",
         {WsRecord{WsS::failed, std::nullopt}, "first", WsRecord{WsS::failed, WsR::peer_closed}},
         2,
         WsStatusCurrent{2, WsS::failed, WsR::peer_closed},
         std::nullopt,
         std::nullopt},
        {"the newer pending error wins",
         {"older", "newer", WsRecord{WsS::failed, std::nullopt}},
         1,
         WsStatusCurrent{1, WsS::failed, std::nullopt},
         "newer",
         std::nullopt},
        {"a second error of one failure replaces the first",
         {WsRecord{WsS::failed, std::nullopt}, "first", "second"},
         1,
         WsStatusCurrent{1, WsS::failed, std::nullopt},
         "second",
         std::nullopt},
        {"an error during the second failure is the second's",
         {WsRecord{WsS::failed, std::nullopt}, WsRecord{WsS::connecting, std::nullopt},
          WsRecord{WsS::failed, std::nullopt}, "late"},
         3,
         WsStatusCurrent{2, WsS::failed, std::nullopt},
         std::nullopt,
         "late"},
        {"connecting is not terminal",
         {WsRecord{WsS::connecting, std::nullopt}},
         1,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"reconnecting is not terminal",
         {WsRecord{WsS::connected, std::nullopt}, WsRecord{WsS::reconnecting, WsR::ping_timeout}},
         2,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"disconnected is not terminal",
         {WsRecord{WsS::failed, std::nullopt}, "gone",
          WsRecord{WsS::disconnected, WsR::local_shutdown}},
         2,
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, so that failure numbers start again from 1.
        BrokerWsStatusState state;
        // Follows the statuses alone. It stays empty for the row without steps, and an error
        // recorded after a status must leave it unchanged.
        std::optional<std::pair<WsS, std::optional<WsR>>> last;
        for (const auto& step : c.steps) {
            // get_if gives null when the step holds a message, so the std::get in the other branch
            // cannot throw.
            if (const auto* status = std::get_if<WsRecord>(&step)) {
                state.record_ws_status(status->status, status->reason);
                last.emplace(status->status, status->reason);
            } else {
                state.record_ws_error(ws_error(std::get<const char*>(step)));
            }
        }
        const auto reading = state.ws_status_get();
        EXPECT_EQ(reading.updates, c.updates);
        EXPECT_EQ(reading.status, last);
        EXPECT_EQ(state.ws_terminal_status(), c.terminal);
        // Turns the lookup into an optional message, so that "no error" and "this error" are
        // compared in the same way.
        const auto message_of = [&](std::uint64_t failure) -> std::optional<std::string> {
            auto error = state.ws_error_for_failure(failure);
            if (!error) return std::nullopt;
            return error->error_msg;
        };
        // Failures are numbered from 1, so 0 names none and must have no error in any row.
        EXPECT_EQ(message_of(0), std::nullopt);
        EXPECT_EQ(message_of(1), c.error_of_1);
        EXPECT_EQ(message_of(2), c.error_of_2);
    }
}

// Every waiter of either notification wakes, not only the first.
TEST(WsStatusState, NotificationsWakeEveryWaiter) {
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
    BrokerWsStatusState state;
    std::atomic<int> status_woken{0};
    std::atomic<int> error_woken{0};
    // The lambda captures nothing. The receiver and the counter reference are parameters, which
    // the coroutine keeps in its own frame, so it does not depend on the lambda object while
    // suspended.
    const auto waiter = [](ozmira_shared::async::WatchReceiver<std::uint64_t> rx,
                           std::atomic<int>& woken) -> boost::asio::awaitable<void> {
        // A wait that ends without a change is not counted and would leave the total below 3.
        if (co_await rx.changed()) ++woken;
    };
    std::vector<ozmira_shared::async::TaskHandle<void>> tasks;
    // Each receiver is made on this thread before anything is recorded, even if its task starts to
    // run later. Three waiters per notification show that a wake is not used up by the first one.
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(runtime.spawn(waiter(state.status_changed(), status_woken)));
        tasks.push_back(runtime.spawn(waiter(state.error_recorded(), error_woken)));
    }
    // An error while nothing failed wakes nobody: it waits for a failure.
    state.record_ws_error(ws_error("early"));
    // This one call has to serve both groups: the status changes, and the pending "early" error
    // becomes the error of failure 1.
    state.record_ws_status(WsS::failed, WsR::connect_error);
    for (auto& task : tasks) {
        // The time limit turns a missed wake into a failed test instead of a hang. Both layers of
        // the result must hold a value.
        const auto joined = runtime.block_on(task.join_for(30s));
        ASSERT_TRUE(joined && joined->has_value());
    }
    // Read after all six tasks were joined, so no increment can still be on its way.
    EXPECT_EQ(status_woken, 3);
    EXPECT_EQ(error_woken, 3);
    EXPECT_EQ(state.ws_error_for_failure(1)->error_msg, "early");
    runtime.shutdown();
}

// A program-wide record shares the lifecycle's gate: it waits while a transition holds it and
// goes through once the transition leaves; a connection's own instance never waits for it.
TEST(WsStatusState, AProgramWideRecordWaitsForAHeldTransition) {
    // The gate is shared by the test and the program-wide state; the second state is built without
    // one.
    const auto gate = std::make_shared<TransitionGate>();
    BrokerWsStatusState program_wide(gate);
    BrokerWsStatusState own;
    // Held in an optional so that reset() can end the transition in the middle of the test.
    std::optional<TransitionGate::Pass> transition(gate->enter(GateEntry::Hold));
    // Runs on the thread that holds the transition. If this record waited for the gate, the test
    // would stop here, as the release comes further down on the same thread.
    own.record_ws_status(WsS::connected);
    EXPECT_EQ(own.ws_status_get().updates, 1u);
    // The record needs a thread of its own, because this one must go on to release the gate. Keep
    // the checks before the reset non-fatal: an early return would destroy this future first, and
    // its destructor waits for a record that the still held transition blocks.
    auto recorded =
        std::async(std::launch::async, [&] { program_wide.record_ws_status(WsS::connected); });
    // Held: however far the record has got, it has not counted (a short look; it cannot pass
    // early).
    EXPECT_EQ(recorded.wait_for(100ms), std::future_status::timeout);
    // Reading the status does not wait for the gate, so it can be checked while the transition is
    // held.
    EXPECT_EQ(program_wide.ws_status_get().updates, 0u);
    // Taken while the record is still blocked. The final count must be exactly one higher, so the
    // record counts as one mutation and leaving the transition adds none.
    const auto before = gate->mutation_count();
    transition.reset();
    ASSERT_EQ(recorded.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(program_wide.ws_status_get().updates, 1u);
    EXPECT_EQ(gate->mutation_count(), before + 1);
}

// Errors and failures from two threads: every failure that an error arrived during (or before)
// keeps an error; nothing is lost in the step between the status and its pending error.
TEST(WsStatusState, ErrorsRacingFailuresAreNeverLost) {
    // One state serves all the rounds, which is why the failure number can be compared with the
    // round.
    BrokerWsStatusState state;
    constexpr int kRounds = 200;
    for (int round = 1; round <= kRounds; ++round) {
        // Leaves the failed status of the round before. An error that arrives now must wait for
        // the coming failure instead of being filed under the previous one.
        state.record_ws_status(WsS::connecting);
        // Either order may happen: the error comes first and is pending when the failure is
        // recorded, or it comes second and joins the current failure. Both must end with an error
        // under this round's number.
        std::thread error([&] { state.record_ws_error(ws_error("lost")); });
        state.record_ws_status(WsS::failed);
        // Without the join the lookup could run before the error was recorded at all.
        error.join();
        // The last status recorded is failed, so a terminal status is present here.
        const auto failure = state.ws_terminal_status()->failure;
        // Connecting adds an update but no failure: after round 3 there are 6 updates and the
        // failure number is 3.
        ASSERT_EQ(failure, static_cast<std::uint64_t>(round));
        ASSERT_TRUE(state.ws_error_for_failure(*failure).has_value()) << "round " << round;
    }
}

}  // namespace
