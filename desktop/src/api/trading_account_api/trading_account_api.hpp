// The trading account commands' bodies: `list_trading_accounts` answers the registry snapshot,
// `get_account_summary` the account summary synced to the current session and registry. Neither
// needs a signed-in session: both are empty without one.
#pragma once

#include "dtos/trading_account_dtos/trading_account_dto.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::api::trading_account_api {

dtos::trading_account_dtos::TradingAccountSnapshotDto list_trading_accounts(
    const platform::shell::AppHandle& app);
ozmira_shared::dtos::accounts::AccountSummarySnapshot get_account_summary(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::api::trading_account_api
