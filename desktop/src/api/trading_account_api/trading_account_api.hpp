// The trading account command's body: `list_trading_accounts` answers the registry snapshot. It
// needs no signed-in session: the registry is empty without one.
#pragma once

#include "dtos/trading_account_dtos/trading_account_dto.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::api::trading_account_api {

dtos::trading_account_dtos::TradingAccountSnapshotDto list_trading_accounts(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::api::trading_account_api
