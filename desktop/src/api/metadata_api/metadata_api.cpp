#include "api/metadata_api/metadata_api.hpp"

#include "services/metadata_services/contract_service.hpp"
#include "state/broker_state/contract_metadata_state.hpp"

namespace ozmira_halvo::api::metadata_api {

boost::asio::awaitable<std::vector<dtos::metadata_dtos::ContractSearchItemDto>> search_contracts(
    platform::shell::AppHandle app, dtos::metadata_dtos::ContractSearchRequest req) {
    co_return services::metadata_services::search_contracts(
        *app.state<state::broker_state::ContractMetadataState>(), req);
}

}  // namespace ozmira_halvo::api::metadata_api
