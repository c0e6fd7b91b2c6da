/*
 * Forwards the strategy contract commands to the services of the same names and awaits their
 * answers. Arguments are taken by value, so they live in the coroutine's frame across the wait,
 * and are then moved on. Each function answers with the service's Result as it is, a contract list
 * or an error, so a write needs no second call to read the list. Nothing is checked or changed
 * here except a missing force flag.
 */
#include "api/strategy_api/strategy_api.hpp"

#include "services/strategy_services/strategy_contract_delete_service.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"
#include "services/strategy_services/strategy_contract_update_service.hpp"
#include "services/strategy_services/strategy_contract_write_frame.hpp"

namespace ozmira_halvo::api::strategy_api {

boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_list(platform::shell::AppHandle app, std::optional<bool> force) {
    // No value counts as false: an absent or null force and an explicit false reach the service
    // alike, and only true asks for force.
    co_return co_await services::strategy_services::strategy_contract_list(std::move(app),
                                                                           force.value_or(false));
}

// Takes no expected revision, unlike the update and the delete.
boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_create(platform::shell::AppHandle app,
                         ozmira_shared::nats::nats_payload::StrategyContract contract) {
    co_return co_await services::strategy_services::strategy_contract_create(std::move(app),
                                                                             std::move(contract));
}

// The original name and date travel beside the modified contract, so the service is told which
// contract is meant even when the edit changes those. The expected revision is handed on for the
// service to judge.
boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_update(platform::shell::AppHandle app, std::string original_contract_name,
                         std::string original_contract_date,
                         ozmira_shared::nats::nats_payload::StrategyContract modified,
                         std::uint64_t expected_revision) {
    co_return co_await services::strategy_services::strategy_contract_update(
        std::move(app), std::move(original_contract_name), std::move(original_contract_date),
        std::move(modified), expected_revision);
}

boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_delete(platform::shell::AppHandle app, std::vector<std::string> contracts,
                         std::uint64_t expected_revision) {
    // The names go on as they came, so an empty list or a repeated name is left to the service.
    co_return co_await services::strategy_services::strategy_contract_delete(
        std::move(app), std::move(contracts), expected_revision);
}

}  // namespace ozmira_halvo::api::strategy_api
