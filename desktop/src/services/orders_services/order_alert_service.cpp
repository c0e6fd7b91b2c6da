#include "services/orders_services/order_alert_service.hpp"

#include "infra/persistence/persistence.hpp"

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

}  // namespace ozmira_halvo::services::orders_services
