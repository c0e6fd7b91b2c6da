// The monitoring service's file work over the program's own state, a temporary user folder and
// virtual time: pending alerts flushed 32 per job and marked written only when the whole job
// succeeded, waits that give up after 2 seconds (or at once on shutdown) while their job runs on,
// history reads limited to four permits held until their jobs end, acknowledgements in the files
// and in the state, and the drained flag raised when the central task ends.
#include "services/monitor_services/monitor_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_app.hpp"
#include "../session/monitor_state_peer.hpp"
#include "../worker_supervisor/support.hpp"
#include "infra/persistence/app_paths.hpp"
#include "monitor_alert_support.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "services/monitor_services/monitor_alert_history.hpp"
#include "services/monitor_services/monitor_repository.hpp"
#include "state/auth_state/session_monitoring.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/transition_gate.hpp"

namespace monitor_service_test {
namespace {

namespace fs = std::filesystem;
namespace async = ozmira_shared::async;
namespace auth = ozmira_halvo::state::auth_state;
using namespace std::chrono_literals;
using namespace ozmira_halvo::services::monitor_services;
using ozmira_halvo::domain::monitoring::MonitorAlert;
using ozmira_halvo::dtos::monitoring::MonitorAcknowledgeMutation;
using ozmira_halvo::dtos::monitoring::MonitorDeleteMutation;
using ozmira_halvo::dtos::monitoring::MonitorHistoryQuery;
using ozmira_halvo::dtos::monitoring::MonitorStopAlertsMutation;
using ozmira_halvo::state::monitoring::MonitorState;
using ozmira_halvo::state::monitoring::MonitorStateTestPeer;
using ozmira_halvo::state::monitoring::PendingMonitorAlert;
using ozmira_halvo::state::monitoring::SessionIdentity;
using ozmira_shared::Result;

// Start of the virtual wall clock and base of the alert times, so no result depends on the real
// time of day.
constexpr std::uint64_t kNowMs = 1'766'000'000'000;
const SessionIdentity kAlice{"alice", "t1"};

std::string alert_id(int n) {
    return persistence_test::history_id(static_cast<std::uint64_t>(n));
}

// Alert n is stamped n milliseconds after a point one second before the start time. Alert 1 is at
// kNowMs - 999 and alert 2 one millisecond later, so a higher number is also a later alert.
MonitorAlert alert_on(const std::string& contract, int n) {
    return persistence_test::history_alert(
        persistence_test::at(kNowMs - 1000 + static_cast<std::uint64_t>(n)),
        static_cast<std::uint64_t>(n), contract);
}

// A job that runs until the test lets it go.
struct Gate {
    // Guards both flags, which are written and read by a pool thread and the test thread.
    std::mutex mutex;
    std::condition_variable changed;
    // Goes from false to true once and never back, so releasing a gate twice, in the test and
    // again as the desk goes, does no harm.
    bool open = false;
    bool entered = false;
    // Reports its arrival before it blocks, which lets a test know that the job is really running.
    // If the gate is already open, the predicate holds at once and the call returns without
    // blocking.
    void wait() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool was_entered() {
        const std::lock_guard lock(mutex);
        return entered;
    }
};

// Alice signed in and her monitoring bound and hydrated, the service started, her folder in a
// temporary home; the runtime's clocks move only when the test moves them.
struct Desk {
    // The state is registered with the app before the service is created from that app. Session
    // and monitoring get the same user and token, since a mismatch would make the monitoring serve
    // another sign-in.
    Desk() {
        app().manage(session);
        app().manage(monitor);
        app().manage(std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
            home.path(), home.path(), [] { return std::optional<std::string>("alice"); }));
        EXPECT_TRUE(session->try_begin({"alice", "t1", {}}));
        // Hydration needs the generation that the binding returns. The desk keeps it because
        // queued alerts carry it too.
        generation = monitor->bind_session(kAlice);
        EXPECT_TRUE(monitor->hydrate_rules(generation, {}));
        // Read before the service starts, so the expected wake-up is exactly one period after a
        // known instant. Waiting for that sleeper makes sure the first tick is over before a test
        // queues alerts or moves the clock.
        const auto first_tick = clock->now();
        service = new_monitor_service_queue(app());
        app().manage(service);
        // The central task's first tick finds the session served and parks until the next; the
        // clock moves only when a test moves it.
        EXPECT_TRUE(clock->wait_for_sleeper_until(first_tick + kMonitorTickPeriod));
    }
    // A destructor's body runs before the members are destroyed, so the gates open while the
    // runtime still exists.
    ~Desk() {
        // Jobs still held by a test's gate must end before the runtime joins its pool.
        for (auto* gate : gates) gate->release();
    }
    ozmira_halvo::platform::shell::AppHandle& app() { return test.app; }
    fs::path folder() const { return home.path() / "alice" / "monitor-alert-history"; }
    // Both a missing folder and a failed listing count as zero files, so a zero alone does not
    // prove that the history could be read.
    std::size_t files() const {
        if (!fs::exists(folder())) return 0;
        auto listed = list_alert_history(folder());
        return listed ? listed->size() : 0;
    }
    // Queues alerts numbered from `first` on, odd ones for contract A and even ones for B. For
    // example, queue(2, 4) adds alert 4 on B and alert 5 on A. They go straight into the pending
    // list, without a rule having to fire.
    void queue(int count, int first = 1, const std::string& owner = "alice") {
        for (int n = first; n < first + count; ++n)
            MonitorStateTestPeer::push_pending(
                *monitor, PendingMonitorAlert{alert_on(n % 2 ? "A" : "B", n), owner, generation});
    }
    // Blocks the test thread until the operation is done, so it suits only work that needs no
    // further step from the test, such as a clock move or a gate release.
    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        return test.block_on(std::move(operation));
    }
    // Starts `operation` as a task of the runtime; its outcome comes with `join`.
    template <class T>
    async::TaskHandle<T> start(boost::asio::awaitable<T> operation) {
        return test.runtime.spawn(std::move(operation));
    }

    // Members are initialised in the order of their declaration, and the runtime options below
    // copy this pointer, so the clock has to stand before `test`.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    // Declared before `test` and so destroyed after it: the folder is still there while the
    // runtime finishes its last jobs.
    ozmira_shared::testing::TempFolder home;
    // Borrowed pointers. A gate must be declared before its desk so that it is still alive when
    // the destructor releases it.
    std::vector<Gate*> gates;
    ozmira_halvo::test_support::TestApp test{async::RuntimeOptions{
        .worker_threads = 2,
        .blocking_threads = 4,
        .clock = clock,
        .wall_clock = std::make_shared<async::VirtualWallClock>(clock, kNowMs)}};
    std::shared_ptr<auth::SessionState> session = std::make_shared<auth::SessionState>(
        std::make_shared<ozmira_halvo::state::TransitionGate>());
    std::shared_ptr<MonitorState> monitor = std::make_shared<MonitorState>();
    // Stays null until the constructor's body fills it, because the service needs an app that
    // already holds the state.
    std::shared_ptr<MonitorService> service;
    std::uint64_t generation = 0;
};

TEST(MonitorServiceFlush, ThirtyTwoPerJobMarkedOnlyWhenAllAreWritten) {
    {
        SCOPED_TRACE("none pending: no job, nothing made");
        Desk d;
        // With nothing pending, both calls succeed and do not even create the history folder.
        EXPECT_TRUE(d.run(flush_pending_alerts(d.app())));
        EXPECT_TRUE(d.run(drain_pending_alerts(d.app())));
        EXPECT_FALSE(fs::exists(d.folder()));
    }
    {
        SCOPED_TRACE("40 pending: 32, then 8");
        Desk d;
        d.queue(40);
        // One flush runs one job, so of the 40 alerts 32 reach the disk and 8 stay pending. The
        // drain further down writes those 8.
        ASSERT_TRUE(d.run(flush_pending_alerts(d.app())));
        EXPECT_EQ(d.files(), 32u);
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 8u);
        EXPECT_EQ(d.monitor->current_snapshot().alerts.size(), 32u) << "written ones are shown";
        ASSERT_TRUE(d.run(drain_pending_alerts(d.app())));
        EXPECT_EQ(d.files(), 40u);
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 0u);
    }
    {
        SCOPED_TRACE("the third of five fails: two files, nothing marked, all five next time");
        Desk d;
        d.queue(5);
        // The queue gives odd numbers to contract A, so this rebuilds the third queued alert and
        // with it the exact file name the job will use.
        const auto third = d.folder() / alert_history_file_name(alert_on("A", 3));
        fs::create_directories(third);  // a folder where the file must go
        EXPECT_EQ(d.run(flush_pending_alerts(d.app())).error().error_code, "MN0003");
        // Alerts 1 and 2 were written before the third failed, and the job stopped there. Their
        // files stay, but all five alerts remain pending because marking is all or nothing.
        EXPECT_EQ(d.files(), 2u);
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 5u);
        EXPECT_TRUE(d.monitor->current_snapshot().alerts.empty());
        fs::remove(third);
        ASSERT_TRUE(d.run(flush_pending_alerts(d.app())));
        // The retry writes alerts 1 and 2 again. The total is 5 and not 7, since an alert has the
        // same file name each time.
        EXPECT_EQ(d.files(), 5u);
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 0u);
    }
    {
        SCOPED_TRACE("an alert goes to its owner's folder, whoever is bound now");
        Desk d;
        // The alert belongs to bob while alice is bound. The folder must follow the owner stored
        // with the alert, or one user's alerts would land in another's history.
        d.queue(1, 1, "bob");
        ASSERT_TRUE(d.run(flush_pending_alerts(d.app())));
        EXPECT_EQ(d.files(), 0u);
        EXPECT_TRUE(fs::exists(d.home.path() / "bob" / "monitor-alert-history" /
                               alert_history_file_name(alert_on("A", 1))));
    }
}

TEST(MonitorServiceWaits, TwoSecondsOrTheShutdownWhileTheJobRunsOn) {
    {
        SCOPED_TRACE("a history job held for 3 s: MN0003 at 2 s, the job still completes");
        Gate gate;  // before the desk: released as the desk goes, whatever the test reached
        Desk d;
        d.gates.push_back(&gate);
        std::atomic<bool> completed{false};
        auto waiting = d.start(run_monitor_history_op([&]() -> Result<int> {
            gate.wait();
            completed.store(true);
            return 7;
        }));
        // The job must be running before the clock moves, since the point is a wait that gives up
        // on work already under way.
        ASSERT_TRUE(ozmira_halvo::test_support::eventually([&] { return gate.was_entered(); }));
        ASSERT_TRUE(d.clock->wait_for_sleepers(1));
        // Checks the limit from both sides: at 1999 ms the wait goes on, and one more millisecond
        // ends it.
        d.clock->advance(1999ms);
        EXPECT_FALSE(waiting.is_finished());
        d.clock->advance(1ms);
        auto outcome = d.run(waiting.join());
        // There are two layers here: the outer result says that the task itself ended properly,
        // the inner one is the operation's own answer.
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->error().error_code, "MN0003");
        // The job still stands at the gate, so the error came from the wait and not from the job.
        EXPECT_FALSE(completed.load());
        gate.release();
        // Giving up does not cancel the job. Once released it runs to its end on the pool, though
        // nobody takes its 7 any more.
        EXPECT_TRUE(ozmira_halvo::test_support::eventually([&] { return completed.load(); }));
    }
    {
        SCOPED_TRACE("shutdown raised during a hydration: MN0003 at once");
        Gate gate;  // before the desk: released as the desk goes, whatever the test reached
        Desk d;
        d.gates.push_back(&gate);
        auto waiting = d.start(run_monitor_repository_op(
            d.service->watch_shutdown(),
            [&]() -> Result<MonitorHydration> {
                gate.wait();
                return MonitorHydration{};
            },
            MonitorWaitWarning{"Monitor rules unavailable; preserving file", "monitor_hydration"}));
        // Shutdown is raised only after the job has begun. Raised earlier, it would lead to the
        // case of the next block, where the job never starts.
        ASSERT_TRUE(ozmira_halvo::test_support::eventually([&] { return gate.was_entered(); }));
        // The clock is not moved in this block, so the 2 second limit cannot be what ends the
        // wait.
        d.service->request_shutdown();
        auto outcome = d.run(waiting.join());
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->error().error_code, "MN0003");
        gate.release();
    }
    {
        SCOPED_TRACE("shutdown raised before: the job is never started");
        Desk d;
        d.service->request_shutdown();
        std::atomic<bool> started{false};
        auto outcome = d.run(run_monitor_repository_op(
            d.service->watch_shutdown(),
            [&]() -> Result<void> {
                started.store(true);
                return {};
            },
            MonitorWaitWarning{"Monitor IO timed out; mutations require restart",
                               "monitor_repository"}));
        EXPECT_EQ(outcome.error().error_code, "MN0003");
        EXPECT_FALSE(started.load());
    }
    {
        SCOPED_TRACE("a job that throws: MN0003");
        Desk d;
        // The exception is turned into an error result. It does not escape through the awaiting
        // code.
        auto outcome = d.run(run_monitor_history_op(
            []() -> Result<int> { throw std::runtime_error("disk on fire"); }));
        EXPECT_EQ(outcome.error().error_code, "MN0003");
    }
}

TEST(MonitorServiceReads, FourPermitsEachHeldUntilItsJobEnds) {
    Gate gate;
    Desk d;
    d.gates.push_back(&gate);
    // Holding the permits here keeps the places taken. Destroying one gives its place back.
    std::vector<async::SemaphorePermit> taken;
    for (int i = 0; i < 4; ++i) {
        auto permit = d.service->try_history_read_permit();
        ASSERT_TRUE(permit);
        taken.push_back(std::move(*permit));
    }
    EXPECT_EQ(d.service->try_history_read_permit().error().error_code, "MN0004")
        << "a fifth read fails at once";
    // Frees one of the four places, which the stuck read below then takes. The other three stay
    // held, so that read alone decides whether another can start.
    taken.pop_back();

    // A read stuck past its 2 seconds keeps its permit until its job really ends.
    auto permit = d.service->try_history_read_permit();
    ASSERT_TRUE(permit);
    // The permit moves from the test into the job and from there into the read, so its release is
    // tied to the end of the job and not to the waiter. The lambda is mutable because it moves the
    // permit on.
    auto waiting = d.start(
        run_monitor_history_op([&, folder = d.folder(), permit = std::move(*permit)]() mutable {
            gate.wait();
            return monitor_history_read_blocking_task(folder, MonitorHistoryQuery{}, 0,
                                                      std::move(permit));
        }));
    ASSERT_TRUE(ozmira_halvo::test_support::eventually([&] { return gate.was_entered(); }));
    ASSERT_TRUE(d.clock->wait_for_sleepers(1));
    d.clock->advance(kMonitorIoWait);
    auto outcome = d.run(waiting.join());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error().error_code, "MN0003");
    EXPECT_EQ(d.service->try_history_read_permit().error().error_code, "MN0004")
        << "the timed-out read still holds its place";
    gate.release();
    // The place comes back on a pool thread some time after the release, hence the polling. A
    // permit gained by a probe is a temporary and is given back at once.
    EXPECT_TRUE(ozmira_halvo::test_support::eventually(
        [&] { return static_cast<bool>(d.service->try_history_read_permit()); }));
}

TEST(MonitorServiceAcknowledgements, InTheFilesAfterADrainAndInTheStateOfTheSession) {
    {
        SCOPED_TRACE("stop_alerts with null acknowledges every alert, pending ones included");
        Desk d;
        d.queue(3);
        ASSERT_TRUE(d.run(flush_pending_alerts(d.app())));
        // Alerts 4 and 5 exist only in memory at this point. Without the drain the page below
        // would hold 3 alerts instead of 5.
        d.queue(2, 4);  // still pending: drained before the files are acknowledged
        ASSERT_TRUE(d.run(acknowledge_alert_history(d.app(), MonitorStopAlertsMutation{}, true)));
        auto page = read_alert_history_page(d.folder(), std::nullopt, std::nullopt, 0);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->alerts.size(), 5u);
        for (const auto& alert : page->alerts) EXPECT_TRUE(alert.acknowledged) << alert.id;
    }
    {
        SCOPED_TRACE("one alert by id; the history unusable; another kind of mutation");
        Desk d;
        d.queue(2);
        ASSERT_TRUE(d.run(drain_pending_alerts(d.app())));
        // Only alert 2 is named. The loop below checks both directions: alert 2 is acknowledged
        // and alert 1 is not.
        ASSERT_TRUE(d.run(
            acknowledge_alert_history(d.app(), MonitorAcknowledgeMutation{alert_id(2)}, true)));
        auto page = read_alert_history_page(d.folder(), std::nullopt, std::nullopt, 0);
        ASSERT_TRUE(page);
        for (const auto& alert : page->alerts)
            EXPECT_EQ(alert.acknowledged, alert.id == alert_id(2)) << alert.id;
        d.queue(1, 3);
        // The last argument says whether the history is usable. With false the call is refused
        // before the drain, so alert 3 stays pending.
        EXPECT_EQ(d.run(acknowledge_alert_history(d.app(), MonitorStopAlertsMutation{}, false))
                      .error()
                      .error_code,
                  "MN0003");
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 1u)
            << "nothing drained before the refusal";
        // A delete is no acknowledgement, so it is refused as an invalid request with MN0001, a
        // different code from the unusable history above.
        EXPECT_EQ(d.run(acknowledge_alert_history(d.app(), MonitorDeleteMutation{"r"}, true))
                      .error()
                      .error_code,
                  "MN0001");
    }
    {
        SCOPED_TRACE("in the state: the session that asked only");
        Desk d;
        d.queue(1);
        ASSERT_TRUE(d.run(flush_pending_alerts(d.app())));
        // The monitoring is bound to token t1, so a request from t0 is turned away even though the
        // user is the same.
        EXPECT_EQ(auth::apply_acknowledgement_to_state(
                      *d.monitor, MonitorAcknowledgeMutation{alert_id(1)}, {"alice", "t0"})
                      .error()
                      .error_code,
                  "MN0002");
        // The session is the right one here. The contract is refused for its leading space, so
        // names are not trimmed silently.
        EXPECT_EQ(auth::apply_acknowledgement_to_state(
                      *d.monitor, MonitorStopAlertsMutation{std::string(" A")}, kAlice)
                      .error()
                      .error_code,
                  "MN0001");
        // The session ends between the preparation and the application.
        d.session->end("t1");
        // An empty optional means that the session was no longer current and nothing was applied,
        // which is different from an acknowledgement that was tried and failed.
        EXPECT_EQ(auth::with_session_acknowledgement(d.app(), kAlice,
                                                     MonitorAcknowledgeMutation{alert_id(1)}),
                  std::nullopt);
        EXPECT_FALSE(d.monitor->current_snapshot().alerts.front().acknowledged);
        // The same user and token sign in again. The monitoring was never unbound from them, so
        // the acknowledgement can go through without a new binding.
        ASSERT_TRUE(d.session->try_begin({"alice", "t1", {}}));
        const auto applied = auth::with_session_acknowledgement(
            d.app(), kAlice, MonitorAcknowledgeMutation{alert_id(1)});
        // The optional tells that the session was still current, and the result inside it that the
        // state accepted the acknowledgement.
        ASSERT_TRUE(applied);
        EXPECT_TRUE(*applied);
        EXPECT_TRUE(d.monitor->current_snapshot().alerts.front().acknowledged);
    }
}

TEST(MonitorServiceSnapshot, OnlyForTheSignedInSession) {
    Desk d;
    const auto shown = auth::require_monitor_session(d.app());
    ASSERT_TRUE(shown);
    // Ready because the desk hydrated the rules, even though the list was empty.
    EXPECT_TRUE(shown->ready);
    d.session->end("t1");
    EXPECT_EQ(auth::require_monitor_session(d.app()).error().error_code, "MN0003");
    ASSERT_TRUE(d.session->try_begin({"alice", "t2", {}}));
    // Someone is signed in, so this is an answer and not an error. It is not ready because the
    // monitoring is still bound to t1.
    const auto other = auth::require_monitor_session(d.app());
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->ready) << "the monitoring serves another sign-in";
}

// Ticks firing a rule, acknowledgements of what it raised, sign-outs and sign-ins, and the flush,
// all at once: whatever the interleaving, everything that fired ends up written once drained.
TEST(MonitorServiceConcurrency, TicksAcknowledgementsSignOutsAndTheFlushTogether) {
    Desk d;
    ozmira_halvo::domain::monitoring::MonitorRule rule;
    rule.id = "cu";
    rule.name = "copper above 100";
    rule.enabled = true;
    rule.left = ozmira_halvo::domain::monitoring::MonitorMarketDataOperand{"CU"};
    rule.comparison = ozmira_halvo::domain::monitoring::MonitorComparison::gt;
    rule.right = ozmira_halvo::domain::monitoring::MonitorConstantOperand{100};
    rule.stale_after_seconds = 600;
    // Guards `current`, which one thread replaces while the others read it.
    std::mutex current_mutex;
    SessionIdentity current = kAlice;
    // Returns a copy, so the lock is not held while the state is called. The identity may be
    // outdated by the time it is used, and the calls below have to cope with that.
    const auto serving = [&] {
        const std::lock_guard lock(current_mutex);
        return current;
    };
    // The order matters: the binding gives the generation that hydration needs. The route must
    // match the one the samples carry.
    const auto bind = [&](const SessionIdentity& identity) {
        const auto generation = d.monitor->bind_session(identity);
        EXPECT_TRUE(d.monitor->hydrate_rules(generation, {rule}));
        d.monitor->set_market_data_route("route", kNowMs);
    };
    // Binds the same session again, this time with the copper rule in place of the desk's empty
    // list.
    bind(kAlice);

    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (std::uint64_t i = 1; running.load(); ++i) {
            ozmira_shared::nats::nats_payload::MarketDataPrice price;
            price.contract_id = "CU";
            // Odd samples are above the limit of 100 and even ones below it, so the condition
            // keeps changing instead of staying true after the first sample.
            price.last_price = i % 2 ? 110 : 90;
            price.last_price_available = true;
            price.latency.backend_received_ms = kNowMs;
            price.latency.chart_sequence = i;
            d.monitor->apply_market_data_sample(serving(), "route", price, kNowMs);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; running.load(); ++i) {
            // The snapshot is a moment's view: the alert may be gone or the session changed before
            // the acknowledgement arrives. Its result is therefore ignored.
            const auto active = d.monitor->current_snapshot().active_alerts;
            if (!active.empty())
                (void)auth::with_session_acknowledgement(
                    d.app(), serving(), MonitorAcknowledgeMutation{active.front().id});
            if (i % 5 == 0)
                (void)auth::with_session_acknowledgement(d.app(), serving(),
                                                         MonitorStopAlertsMutation{});
        }
    });
    threads.emplace_back([&] {
        // Makes 28 changes of session, t2 to t29; t1 is the one already bound.
        for (int k = 2; k < 30; ++k) {
            const SessionIdentity next{"alice", "t" + std::to_string(k)};
            // Until `current` is replaced at the end of this pass, the other threads still act for
            // the old session. Those late calls in the middle of a change are part of what is
            // tested.
            d.session->end(serving().second);
            d.monitor->reset();
            EXPECT_TRUE(d.session->try_begin({next.first, next.second, {}}));
            bind(next);
            {
                const std::lock_guard lock(current_mutex);
                current = next;
            }
            std::this_thread::yield();
        }
        // The session changes set the length of the run, not a time limit: when they are done, all
        // the loops stop.
        running.store(false);
    });
    while (running.load()) {
        if (!d.run(flush_pending_alerts(d.app()))) {
            // Records the failure and leaves the loop instead of returning. A return here would
            // destroy threads that are still joinable, which ends the whole program.
            ADD_FAILURE() << "a flush failed";
            break;
        }
    }
    for (auto& thread : threads) thread.join();

    // With the threads joined nothing new can fire, so this drain takes whatever came after the
    // last flush.
    ASSERT_TRUE(d.run(drain_pending_alerts(d.app())));
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 0u);
    const auto page = read_alert_history_page(d.folder(), std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(page) << "every file written whole";
}

TEST(MonitorServiceExit, PendingAlertsAreWrittenBeforeTheDrainedFlagIsRaised) {
    Desk d;
    d.queue(3);
    EXPECT_FALSE(d.service->history_drained());
    d.service->request_shutdown();
    // The clock does not move here, so it is the shutdown and not the next tick that wakes the
    // central task. It writes the three alerts and only then raises the flag.
    d.run(d.service->wait_history_drained());
    EXPECT_EQ(d.files(), 3u);
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 0u);
}

TEST(MonitorServiceExit, AHistoryThatCannotBeWrittenDoesNotHoldTheExit) {
    Desk d;
    d.queue(1);
    // A file where the user's folder must be: no alert can be written.
    fs::create_directories(d.home.path());
    // With a plain file named "alice" in the way, the history folder cannot be created beneath it.
    std::FILE* blocker = std::fopen((d.home.path() / "alice").c_str(), "w");
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
    d.service->request_shutdown();
    // The wait has to return although the write fails. If the exit insisted on success, this line
    // would block for good.
    d.run(d.service->wait_history_drained());
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 1u) << "kept in memory";
}

}  // namespace
}  // namespace monitor_service_test
