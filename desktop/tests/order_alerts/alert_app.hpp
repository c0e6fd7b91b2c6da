// An application for the alert service's tests: a single-threaded runtime whose clocks move only
// when every task waits (or when the test moves them), a temporary application data folder, a
// signed-in user, the alert store, the real file writer and a recorder of what is shown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infra/orders/order_alert_repository.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace ozmira_halvo::test_support {

inline constexpr std::uint64_t kAlertClockStart = 1'700'000'000'000;

struct AlertApp {
    // `linger`: how long the file writer holds a change for the ones that follow it.
    explicit AlertApp(bool auto_advance = true, bool data_folder = true,
                      std::chrono::milliseconds linger = infra::orders::kOrderAlertWriteLinger)
        : files(std::make_shared<infra::orders::OrderAlertRepository>(
              [wall = wall] { return wall->now_unix_ms(); }, linger)) {
        clock->set_auto_advance(auto_advance);
        core->runtime = &runtime;
        if (data_folder) core->folders.data = data.path();
        app.manage(alerts);
        app.manage(files);
        app.manage(lifecycle);
        app.manage(session);
        app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) {
                std::lock_guard lock(mutex);
                shown.push_back(std::string(event) + " " + std::string(json));
            }));
        sign_in("alice");
    }
    ~AlertApp() {
        runtime.shutdown();
        core->states.clear();
    }

    void sign_in(const std::string& user) {
        session->end_for_logout();
        ASSERT_TRUE(session->try_begin({user, "token-" + user, {}}));
    }
    std::string owner() const { return state::auth_state::operation_owner_profile(app).value(); }
    // The signed-in profile's alert file.
    std::filesystem::path alert_file() const {
        return services::orders_services::order_alert_file(app, owner()).value();
    }
    std::size_t shown_count() {
        std::lock_guard lock(mutex);
        return shown.size();
    }
    // Waits (up to 20 s) until the writer has handled everything queued so far.
    bool written() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (files->pending() > 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The snapshot the file holds now (none: no file or unreadable).
    std::optional<domain::tessaro_dm::OrderAlertSnapshot> file_snapshot(
        const std::filesystem::path& path) const {
        auto read = infra::orders::read_order_alert_snapshot(path, std::chrono::seconds(20));
        if (!read || !*read) return std::nullopt;
        return **read;
    }

    ozmira_shared::testing::TempFolder data;
    std::shared_ptr<ozmira_shared::async::VirtualClock> clock =
        std::make_shared<ozmira_shared::async::VirtualClock>();
    std::shared_ptr<ozmira_shared::async::VirtualWallClock> wall =
        std::make_shared<ozmira_shared::async::VirtualWallClock>(clock, kAlertClockStart);
    ozmira_shared::async::Runtime runtime{
        {.worker_threads = 0, .blocking_threads = 1, .clock = clock, .wall_clock = wall}};
    std::shared_ptr<platform::shell::AppCore> core = std::make_shared<platform::shell::AppCore>();
    platform::shell::AppHandle app{core};
    std::shared_ptr<state::orders_state::OrderAlertState> alerts =
        std::make_shared<state::orders_state::OrderAlertState>();
    std::shared_ptr<infra::orders::OrderAlertRepository> files;
    std::shared_ptr<services::application_services::AppLifecycleCoordinator> lifecycle =
        std::make_shared<services::application_services::AppLifecycleCoordinator>();
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate());
    std::mutex mutex;
    std::vector<std::string> shown;
};

}  // namespace ozmira_halvo::test_support
