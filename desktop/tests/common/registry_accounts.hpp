// A connection's accounts in the trading account registry, of every broker user, each once,
// ascending: what the connect and disconnect tests compare.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::test_support {

inline std::vector<std::string> registry_connection_accounts(
    const ozmira_halvo::state::trading_account_state::TradingAccountState& registry,
    const std::string& connection_id) {
    const auto snapshot = registry.trading_account_read_snapshot();
    const auto found = snapshot.accounts_by_connection.find(connection_id);
    if (found == snapshot.accounts_by_connection.end()) return {};
    std::set<std::string> ids;
    for (const auto& [user, accounts] : found->second) ids.insert(accounts.begin(), accounts.end());
    return {ids.begin(), ids.end()};
}

}  // namespace ozmira_halvo::test_support
