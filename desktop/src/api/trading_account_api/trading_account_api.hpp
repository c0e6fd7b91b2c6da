// The trading account commands' bodies: `list_trading_accounts` answers the registry snapshot,
// `get_account_summary` the account summary synced to the current session and registry (neither
// needs a signed-in session: both are empty without one); `settlement_session` a CTP
// connection's settlement session as its worker answered it (`request_settlement_session`).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "dtos/trading_account_dtos/trading_account_dto.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::trading_account_api {

dtos::trading_account_dtos::TradingAccountSnapshotDto list_trading_accounts(
    const platform::shell::AppHandle& app);
ozmira_shared::dtos::accounts::AccountSummarySnapshot get_account_summary(
    const platform::shell::AppHandle& app);
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::dtos::accounts::SettlementSession>>
settlement_session(platform::shell::AppHandle app, std::string connection_id,
                   std::optional<ozmira_shared::dtos::accounts::SettlementDecision> decision);

}  // namespace ozmira_halvo::api::trading_account_api
