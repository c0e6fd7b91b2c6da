// Who takes a committed strategy contract list besides the windows: the linked window groups of
// the active workspace (their selections re-pointed or cleared, one write of their file after).
// The monitoring rules join when their area fills `monitor`.
#pragma once

#include <memory>

#include "platform/shell/app_handle.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"

namespace ozmira_halvo::bootstrap {

// The subscribers over the application's managed `LinkedWindowState`, `WorkspaceState` and
// `LinkedWindowStateManager`. They hold the application weakly (they are managed state of it).
std::shared_ptr<services::strategy_services::StrategyContractSubscribers>
strategy_contract_subscribers(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::bootstrap
