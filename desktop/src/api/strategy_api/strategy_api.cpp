#include "api/strategy_api/strategy_api.hpp"

#include "services/strategy_services/strategy_contract_service.hpp"

namespace ozmira_halvo::api::strategy_api {

boost::asio::awaitable<
    ozmira_shared::Result<ozmira_shared::nats::nats_payload::StrategyContractList>>
strategy_contract_list(platform::shell::AppHandle app, std::optional<bool> force) {
    co_return co_await services::strategy_services::strategy_contract_list(std::move(app),
                                                                           force.value_or(false));
}

}  // namespace ozmira_halvo::api::strategy_api
