// The strategy contract commands: the list ("force" absent or null reads as false) and the create.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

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

}  // namespace ozmira_halvo::api::strategy_api
