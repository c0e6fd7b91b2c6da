#include "api/trading_account_api/trading_account_api.hpp"

#include "platform/shell/app_handle.hpp"
#include "services/trading_account_services/account_summary_service.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::api::trading_account_api {

dtos::trading_account_dtos::TradingAccountSnapshotDto list_trading_accounts(
    const platform::shell::AppHandle& app) {
    return app.state<state::trading_account_state::TradingAccountState>()
        ->trading_account_read_snapshot();
}

ozmira_shared::dtos::accounts::AccountSummarySnapshot get_account_summary(
    const platform::shell::AppHandle& app) {
    return services::trading_account_services::read_account_summary(app);
}

}  // namespace ozmira_halvo::api::trading_account_api
