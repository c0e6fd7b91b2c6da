/*
 * Connects the catalogue commands to the metadata services. The search is a plain call on the
 * contract metadata state, while the contract list and the product snapshot are awaited from their
 * services, whose results are returned unchanged.
 */
#include "api/metadata_api/metadata_api.hpp"

#include <utility>

#include "services/metadata_services/contract_service.hpp"
#include "state/broker_state/contract_metadata_state.hpp"

namespace ozmira_halvo::api::metadata_api {

boost::asio::awaitable<std::vector<dtos::metadata_dtos::ContractSearchItemDto>> search_contracts(
    platform::shell::AppHandle app, dtos::metadata_dtos::ContractSearchRequest req) {
    // Runs to its end without suspending, so the references to the state and to `req` are used
    // within this one call.
    co_return services::metadata_services::search_contracts(
        *app.state<state::broker_state::ContractMetadataState>(), req);
}

boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::nats::nats_payload::ContractsByProduct>>
get_contract_list(platform::shell::AppHandle app, std::vector<std::string> products,
                  std::string connectionId) {
    auto query = services::metadata_services::query_contract_list(
        std::move(app), std::move(products), std::move(connectionId));
    co_return co_await std::move(query);
}

boost::asio::awaitable<ozmira_shared::Result<domain::metadata_dm::MetadataSnapshot>>
get_metadata_snapshot(platform::shell::AppHandle app,
                      std::optional<domain::metadata_dm::ProductMetadataRequest> request,
                      services::metadata_services::MetadataSourceReport report) {
    // Without a request, a default-constructed one is used. `value_or` copies a request that is
    // present, since `request` is a named variable here.
    auto preload = services::metadata_services::preload_adapter_products(
        std::move(app), request.value_or(domain::metadata_dm::ProductMetadataRequest{}),
        std::move(report));
    co_return co_await std::move(preload);
}

}  // namespace ozmira_halvo::api::metadata_api
