// Which connection, and so which worker, serves the account of an order: exactly one, or the
// order is refused rather than guessed. Every refusal here is "IN0001.runtimeAdapterUnavailable"
// for "orders"; the errors of the services called are passed on as they come.
//
// The registry is read once per account, each time under its read lock only; a mutation between
// two reads, or between routing and sending, is caught by the registry revision that the order
// workflow records and compares again before it sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::trading_account_services {

using state::trading_account_state::AccountRoute;

// The one route that serves every account (only routes of `connection_id`, byte for byte, when
// given). An empty list, an account with no route or with several, or two accounts on different
// routes: refused.
ozmira_shared::Result<AccountRoute> resolve_order_account_checked(
    const state::trading_account_state::TradingAccountState& registry,
    const std::vector<std::string>& accounts, const std::optional<std::string>& connection_id);

// The same rule for the single account of an outright order.
ozmira_shared::Result<AccountRoute> resolve_order_account(
    const state::trading_account_state::TradingAccountState& registry, std::string_view account,
    const std::optional<std::string>& connection_id);

}  // namespace ozmira_halvo::services::trading_account_services
