// The program's monitoring with its central task running, for the tests of the task and of the
// commands over it: the real task, runtime and blocking pool, a scripted session, a temporary
// user folder and virtual time that only the test moves, one tick at a time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../common/test_app.hpp"
#include "infra/persistence/app_paths.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/transition_gate.hpp"
#include "support.hpp"

namespace persistence_test {

inline constexpr std::uint64_t kMonitorNowMs = 1'766'000'000'000;

// A rule on contract "A" above `threshold`.
inline ozmira_halvo::domain::monitoring::MonitorRule rule_named(const std::string& id,
                                                                double threshold = 1) {
    namespace dm = ozmira_halvo::domain::monitoring;
    dm::MonitorRule rule;
    rule.id = id;
    rule.name = "Rule " + id;
    rule.enabled = true;
    rule.left = dm::MonitorMarketDataOperand{"A"};
    rule.comparison = dm::MonitorComparison::gt;
    rule.right = dm::MonitorConstantOperand{threshold};
    rule.stale_after_seconds = 60;
    return rule;
}

// The program's state with the central task running, nobody signed in at first; every tick is
// the test's to give.
struct MonitorTaskDesk {
    MonitorTaskDesk() {
        app().manage(session);
        app().manage(monitor);
        app().manage(std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
            home.path(), home.path(), [] { return std::optional<std::string>(); }));
        app().manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) {
                if (event != "frontend:monitoring") return;
                const std::lock_guard lock(events_mutex);
                events.emplace_back(json);
            }));
        next_tick = clock->now() + ozmira_halvo::services::monitor_services::kMonitorTickPeriod;
        service = ozmira_halvo::services::monitor_services::new_monitor_service_queue(app());
        app().manage(service);
        EXPECT_TRUE(clock->wait_for_sleeper_until(next_tick)) << "the first tick";
    }
    ~MonitorTaskDesk() { service->request_shutdown(); }
    ozmira_halvo::platform::shell::AppHandle& app() { return test.app; }

    // One tick, run to its end.
    void tick() {
        clock->advance_to(next_tick);
        next_tick += ozmira_halvo::services::monitor_services::kMonitorTickPeriod;
        ASSERT_TRUE(clock->wait_for_sleeper_until(next_tick)) << "the tick did not end";
    }
    void sign_in(const std::string& token, const std::string& user = "alice") {
        ASSERT_TRUE(session->try_begin({user, token, {}}));
    }
    ozmira_halvo::state::monitoring::SessionIdentity identity() const {
        return *session->identity();
    }
    ozmira_halvo::services::monitor_services::MonitorMutationReply mutate(
        ozmira_halvo::dtos::monitoring::MonitorMutation mutation,
        std::optional<std::uint64_t> expected = {},
        std::optional<ozmira_halvo::state::monitoring::SessionIdentity> as = {}) {
        const auto revision = expected.value_or(monitor->current_snapshot().config_revision);
        return test.block_on(ozmira_halvo::services::monitor_services::await_monitor_mutation_reply(
            {std::move(mutation), as.value_or(identity()), revision}, *service));
    }
    // A change handed over from a task of its own; its answer comes with the handle's join.
    ozmira_shared::async::TaskHandle<ozmira_halvo::services::monitor_services::MonitorMutationReply>
    start_mutation(ozmira_halvo::dtos::monitoring::MonitorMutation mutation,
                   std::uint64_t expected) {
        return test.runtime.spawn(
            ozmira_halvo::services::monitor_services::await_monitor_mutation_reply(
                {std::move(mutation), identity(), expected}, *service));
    }
    std::filesystem::path rules_file(const std::string& user = "alice") const {
        return home.path() / user / "monitor-rules.json";
    }
    std::filesystem::path history(const std::string& user = "alice") const {
        return home.path() / user / "monitor-alert-history";
    }
    std::vector<std::string> rule_ids() const {
        std::vector<std::string> ids;
        for (const auto& row : monitor->current_snapshot().rows) ids.push_back(row.rule.id);
        return ids;
    }
    std::vector<std::string> events_seen() {
        const std::lock_guard lock(events_mutex);
        return events;
    }

    std::mutex events_mutex;
    std::vector<std::string> events;  // "frontend:monitoring" as sent
    std::shared_ptr<ozmira_shared::async::VirtualClock> clock =
        std::make_shared<ozmira_shared::async::VirtualClock>();
    // The wall clock follows the steady one from kMonitorNowMs on, unless a test sets it.
    std::shared_ptr<ozmira_shared::async::VirtualWallClock> wall =
        std::make_shared<ozmira_shared::async::VirtualWallClock>(clock, kMonitorNowMs);
    ozmira_shared::testing::TempFolder home;
    ozmira_halvo::test_support::TestApp test{ozmira_shared::async::RuntimeOptions{
        .worker_threads = 2, .blocking_threads = 2, .clock = clock, .wall_clock = wall}};
    std::shared_ptr<ozmira_halvo::state::auth_state::SessionState> session =
        std::make_shared<ozmira_halvo::state::auth_state::SessionState>(
            std::make_shared<ozmira_halvo::state::TransitionGate>());
    std::shared_ptr<ozmira_halvo::state::monitoring::MonitorState> monitor =
        std::make_shared<ozmira_halvo::state::monitoring::MonitorState>();
    std::shared_ptr<ozmira_halvo::services::monitor_services::MonitorService> service;
    ozmira_shared::async::Clock::time_point next_tick;
};

// Jobs that hold every thread of the blocking pool until the test lets them go, so that the
// task's next file job waits behind them.
struct BusyPool {
    explicit BusyPool(MonitorTaskDesk& d) {
        for (int i = 0; i < 2; ++i)
            held.push_back(d.test.runtime.spawn(d.test.runtime.spawn_blocking([this] {
                std::unique_lock lock(mutex);
                ++entered;
                changed.notify_all();
                changed.wait(lock, [&] { return open; });
            })));
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 2; }));
    }
    ~BusyPool() { release(); }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
    std::vector<ozmira_shared::async::TaskHandle<
        ozmira_shared::Result<void, ozmira_shared::async::JoinError>>>
        held;
};

}  // namespace persistence_test
