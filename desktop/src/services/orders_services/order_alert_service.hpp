// Start-up hydration of the order alerts: "order-alerts.json" in the application data folder, read
// through the file store into `OrderAlertState`. No file: nothing changes.
#pragma once

#include <filesystem>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace ozmira_halvo::services::orders_services {

ozmira_shared::Result<void> load_order_alerts_at_start(const std::filesystem::path& data_folder,
                                                       state::orders_state::OrderAlertState& state);
ozmira_shared::Result<void> load_order_alerts_at_start(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::orders_services
