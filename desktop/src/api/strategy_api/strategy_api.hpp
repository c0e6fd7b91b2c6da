// The strategy contract commands: the list ("force" absent or null reads as false), the create,
// the update and the delete.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::strategy_api {

// "strategy_contract_list": the cached or a fresh list (`strategy_contract_list` of the strategy
// services), published to the windows either way.
boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_list(platform::shell::AppHandle app, std::optional<bool> force);

// "strategy_contract_create": the committed list with the worker's contract in it
// (`strategy_contract_create` of the strategy services).
boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_create(platform::shell::AppHandle app,
                         ozmira_shared::nats::nats_payload::StrategyContract contract);

// "strategy_contract_update": the committed list with the worker's contract in place of the
// original (`strategy_contract_update` of the strategy services).
boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_update(platform::shell::AppHandle app, std::string original_contract_name,
                         std::string original_contract_date,
                         ozmira_shared::nats::nats_payload::StrategyContract modified,
                         std::uint64_t expected_revision);

// "strategy_contract_delete": the committed list without the named contracts
// (`strategy_contract_delete` of the strategy services).
boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_delete(platform::shell::AppHandle app, std::vector<std::string> contracts,
                         std::uint64_t expected_revision);

}  // namespace ozmira_halvo::api::strategy_api
