#include "services/orders_services/order_alert_service.hpp"

#include <chrono>

#include "infra/persistence/persistence.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;
using ozmira_shared::Ok;

ozmira_shared::Result<void> load_order_alerts_at_start(
    const std::filesystem::path& data_folder, state::orders_state::OrderAlertState& state) {
    auto loaded = infra::persistence::load_json_or_backup<domain::tessaro_dm::OrderAlertSnapshot>(
        data_folder / "order-alerts.json");
    if (!loaded) return Err(std::move(loaded).error());
    if (*loaded) state.hydrate(std::move(**loaded));
    return Ok;
}

ozmira_shared::Result<void> load_order_alerts_at_start(const platform::shell::AppHandle& app) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state || !app.app_data_dir()) return Ok;
    return load_order_alerts_at_start(*app.app_data_dir(), *state);
}

void queue_order_alert_snapshot(const platform::shell::AppHandle& app, std::filesystem::path path,
                                domain::tessaro_dm::OrderAlertSnapshot snapshot) {
    if (auto queue = app.try_state<OrderAlertSnapshotQueue>())
        queue->queue(std::move(path), std::move(snapshot));
}

ozmira_shared::Result<std::filesystem::path> order_alert_repo_path(
    const platform::shell::AppHandle& app) {
    if (auto folder = app.app_data_dir()) return *folder / "order-alerts.json";
    auto error = ozmira_shared::error::api_error_from_code("OR0001").with_field(
        "detail", "application data folder unknown");
    ozmira_shared::error::log_api_error(error);
    return Err(std::move(error));
}

void persist_order_alert_snapshot(const platform::shell::AppHandle& app) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return;
    auto snapshot = state->snapshot();
    auto path = order_alert_repo_path(app);
    if (!path) {
        lib::logging::log_fields(
            lib::logging::Level::Warn, "order_alert",
            "[OrderAlert] failed to resolve alert repo path: " + path.error().error_msg, {});
        return;
    }
    queue_order_alert_snapshot(app, std::move(*path), std::move(snapshot));
}

boost::asio::awaitable<void> order_alert_deadline_task(platform::shell::AppHandle app,
                                                       std::string alert_id,
                                                       std::uint64_t deadline_ms) {
    const std::uint64_t now_ms = app.runtime().wall_clock().now_unix_ms();
    const std::uint64_t wait_ms = deadline_ms > now_ms ? deadline_ms - now_ms : 0;
    co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(wait_ms));
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) co_return;
    auto alert = state->update(alert_id, app.runtime().wall_clock().now_unix_ms());
    if (!alert) co_return;
    (void)outbound_events::emit_kind_event(app, "trade:order-alerts", "trade-order-alert-update",
                                           "alert", *alert);
    persist_order_alert_snapshot(app);
}

}  // namespace ozmira_halvo::services::orders_services
