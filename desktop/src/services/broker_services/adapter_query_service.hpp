// The strategy contract requests to the worker of the VKM connection that serves strategy
// contracts: the list, and the create, update and delete of one change.
//
// Each resolves its route under the route fence (the connection, its broker token, the session
// and the adapter revision), checks that the route is still current before anything is sent,
// sends one request with the broker token, and checks the route again after the reply, whatever
// the reply was: a route that changed meanwhile (a logout, a change of the connection, another
// connection serving) yields "IN0001.runtimeAdapterUnavailable" and the reply is dropped; for a
// change that was sent, "ST0007" with "detail" instead (the worker may have made it).
//
// The list's own failures are "ST0001"; a change's body that cannot be written is "ST0002"
// (create), "ST0003" (update) or "ST0004" (delete), and a change whose request or reply failed is
// "ST0007" (its outcome is unknown); a refusal of the worker is its own error. A change is sent
// only while its caller still holds the active change of the strategy contract state ("ST0006"
// otherwise). Nothing here caches anything: the callers commit what they get.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/strategy_contract_state.hpp"

namespace ozmira_halvo::services::broker_services {

using ozmira_shared::nats::nats_payload::StrategyContract;
using ozmira_shared::nats::nats_payload::StrategyContractList;
using state::broker_state::StrategyContractState;

// Logs "requesting adapter strategy contract list via tessaro" (subject) before it sends, then
// "received adapter strategy contract list from tessaro" (count, st_group or "<none>") or, at
// ERROR, "failed to receive adapter strategy contract list from tessaro" (the error), unless the
// route changed meanwhile.
boost::asio::awaitable<ozmira_shared::Result<StrategyContractList>>
request_adapter_strategy_contracts(platform::shell::AppHandle app);

// The contract as the back end stored it.
boost::asio::awaitable<ozmira_shared::Result<StrategyContract>> request_strategy_contract_create(
    platform::shell::AppHandle app, StrategyContract contract,
    const StrategyContractState::StrategyMutationGuard& guard);

boost::asio::awaitable<ozmira_shared::Result<StrategyContract>> request_strategy_contract_update(
    platform::shell::AppHandle app, std::string original_contract_name,
    std::string original_contract_date, StrategyContract modified,
    const StrategyContractState::StrategyMutationGuard& guard);

// `captured_identity`: the user name and session token the caller captured; a delete for another
// session is "ST0006" before the guard is looked at. The names the back end deleted.
boost::asio::awaitable<ozmira_shared::Result<std::vector<std::string>>>
request_strategy_contract_delete(platform::shell::AppHandle app, std::vector<std::string> contracts,
                                 std::pair<std::string, std::string> captured_identity,
                                 const StrategyContractState::StrategyMutationGuard& guard);

}  // namespace ozmira_halvo::services::broker_services
