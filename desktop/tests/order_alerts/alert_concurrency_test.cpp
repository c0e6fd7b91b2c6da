// The alert store and its file writer under threads at once: registrations, order updates,
// acknowledgements and resolutions, and deadline tasks on a runtime with worker threads, while the
// writer collapses and writes the snapshots they queue. Every change stays whole: the file ends
// holding the store's last snapshot, and every number is handed out once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infra/orders/order_alert_repository.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace {

namespace dm = ozmira_halvo::domain::tessaro_dm;
namespace np = ozmira_shared::nats::nats_payload;
namespace svc = ozmira_halvo::services::orders_services;
using ozmira_halvo::state::orders_state::OrderAlertState;

TEST(OrderAlertThreads, ChangesFromManyThreadsAgainstTheWriter) {
    ozmira_shared::testing::TempFolder data;
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
    auto core = std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    core->runtime = &runtime;
    core->folders.data = data.path();
    ozmira_halvo::platform::shell::AppHandle app{core};
    auto alerts = std::make_shared<OrderAlertState>();
    auto files = std::make_shared<ozmira_halvo::infra::orders::OrderAlertRepository>(
        [&runtime] { return runtime.wall_clock().now_unix_ms(); });
    auto lifecycle =
        std::make_shared<ozmira_halvo::services::application_services::AppLifecycleCoordinator>();
    auto session = std::make_shared<ozmira_halvo::state::auth_state::SessionState>(
        lifecycle->transition_gate());
    ASSERT_TRUE(session->try_begin({"alice", "token", {}}));
    std::atomic<std::size_t> shown{0};
    app.manage(alerts);
    app.manage(files);
    app.manage(lifecycle);
    app.manage(session);
    app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
        [&shown](const std::optional<std::string>&, std::string_view, std::string_view) {
            shown.fetch_add(1);
        }));

    constexpr int kThreads = 4;
    constexpr int kPerThread = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                const std::uint64_t now = runtime.wall_clock().now_unix_ms();
                // Every other one is due at once: its deadline task activates it meanwhile.
                auto alert = ozmira_halvo::state::orders_state::new_order_alert(
                    dm::OrderAlertAction::submit, dm::OrderAlertMatchKey::client_order_id, id, id,
                    {}, "ACC", {}, {}, {}, i % 2 == 0 ? 1 : 60'000, now);
                alert.connection_id = "conn";
                const auto alert_id = svc::register_order_alert(app, std::move(alert));
                np::Order update;
                update.connection_id = "conn";
                update.trader_account = "ACC";
                update.client_order_id = id;
                update.status = i % 3 == 0 ? np::CanonicalOrderStatus::working
                                           : np::CanonicalOrderStatus::queued;
                svc::apply_order_update_to_alerts(app, update);
                if (auto acknowledged = alerts->acknowledge(alert_id, now + 10))
                    svc::show_order_alert_change(app, *acknowledged);
                if (i % 5 == 0) {
                    if (auto resolved = alerts->resolve(alert_id, now + 20,
                                                        dm::OrderAlertResolveReason::manual, {}))
                        svc::show_order_alert_change(app, *resolved);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Every alert due at once was armed by now, its deadline a millisecond after its arming at
    // the latest. Read once: measured against the clock as it goes on, an alert due a moment
    // later would count as settled before its deadline and as unsettled after it, its task not
    // yet run.
    const std::uint64_t due_by = runtime.wall_clock().now_unix_ms() + 1;

    // The due alerts' deadline tasks have each checked once (on the runtime's threads).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto settled = [&] {
        for (const auto& entry : alerts->snapshot().alerts)
            if (entry.alert.status == dm::OrderAlertStatus::watching &&
                entry.alert.deadline_ms <= due_by)
                return false;
        return true;
    };
    while (!settled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(settled());
    runtime.shutdown();

    const auto held = alerts->snapshot();
    EXPECT_EQ(held.alerts.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::uint64_t> numbers;
    for (const auto& entry : held.alerts) EXPECT_TRUE(numbers.insert(entry.seq).second);
    EXPECT_EQ(held.last_seq, shown.load());  // each number went out in one push

    EXPECT_EQ(files->close(std::chrono::seconds(30)), 0U);
    const auto path = svc::order_alert_file(
        app, ozmira_halvo::state::auth_state::operation_owner_profile(app).value());
    ASSERT_TRUE(path);
    auto written =
        ozmira_halvo::infra::orders::read_order_alert_snapshot(*path, std::chrono::seconds(20));
    ASSERT_TRUE(written);
    ASSERT_TRUE(*written);
    EXPECT_EQ(**written, held);
    core->states.clear();
}

// Orders sent at once from several tasks, even the same order twice in one millisecond: each
// arming gets an alert of its own.
TEST(OrderAlertThreads, ArmingsAtOnceGetAnIdEach) {
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    auto core = std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    core->runtime = &runtime;
    ozmira_halvo::platform::shell::AppHandle app{core};
    auto alerts = std::make_shared<OrderAlertState>();
    app.manage(alerts);
    app.manage(std::make_shared<ozmira_halvo::state::orders_state::OrderState>());
    app.manage(std::make_shared<ozmira_halvo::state::settings_state::SettingsState>());
    app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
        [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
    np::NewOutrightOrder add;
    add.client_order_id = "A-1";
    np::OutrightOrderRequest request;
    request.action = add;

    constexpr int kPerThread = 50;
    std::vector<std::vector<std::string>> ids(2);
    std::vector<std::thread> threads;
    for (auto& mine : ids) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                if (auto id = svc::arm_order_alert(app, request)) mine.push_back(*id);
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& mine : ids) {
        EXPECT_EQ(mine.size(), static_cast<std::size_t>(kPerThread));
        distinct.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(2 * kPerThread));
    EXPECT_EQ(alerts->snapshot().alerts.size(), distinct.size());
    runtime.shutdown();
    core->states.clear();
}

}  // namespace
