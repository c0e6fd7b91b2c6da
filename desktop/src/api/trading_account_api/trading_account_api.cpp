#include "api/trading_account_api/trading_account_api.hpp"

#include "platform/shell/app_handle.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::api::trading_account_api {

dtos::trading_account_dtos::TradingAccountSnapshotDto list_trading_accounts(
    const platform::shell::AppHandle& app) {
    return app.state<state::trading_account_state::TradingAccountState>()
        ->trading_account_read_snapshot();
}

}  // namespace ozmira_halvo::api::trading_account_api
