/*
 * Passes each command on to the registry state or the account services and answers what they
 * return, without adding a check or a cache of its own.
 */
#include "api/trading_account_api/trading_account_api.hpp"

#include "platform/shell/app_handle.hpp"
#include "services/trading_account_services/account_summary_service.hpp"
#include "services/trading_account_services/settlement_service.hpp"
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

// Not a coroutine: the arguments are moved straight into the service's call, and the awaitable it
// returns is handed back for the caller to await. They are taken by value so that they can be
// moved on.
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::dtos::accounts::SettlementSession>>
settlement_session(platform::shell::AppHandle app, std::string connection_id,
                   std::optional<ozmira_shared::dtos::accounts::SettlementDecision> decision) {
    return services::trading_account_services::request_settlement_session(
        std::move(app), std::move(connection_id), std::move(decision));
}

}  // namespace ozmira_halvo::api::trading_account_api
