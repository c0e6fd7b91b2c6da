/*
 * Runs the own catalogue's commands. The read and the product change go through the same
 * coordinator function, without and with a change, and the contract change is refused outright.
 */
#include "api/metadata_api/halvo_contract_api.hpp"

#include <utility>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "services/metadata_services/halvo_contract_coordinator.hpp"

namespace ozmira_halvo::api::metadata_api {

boost::asio::awaitable<ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>
get_halvo_contract_catalog(platform::shell::AppHandle app) {
    auto read = services::metadata_services::request_reply_with_session(std::move(app));
    co_return co_await std::move(read);
}

boost::asio::awaitable<ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>
mutate_halvo_product(platform::shell::AppHandle app, ozmira_shared::codec::Value mutation) {
    // The raw value becomes a typed change first, so the coordinator receives nothing that failed
    // to read.
    auto change = domain::metadata_dm::deserialize_halvo_product_mutation(mutation);
    if (!change) co_return ozmira_shared::Err(std::move(change).error());
    // Named, then awaited separately: g++ 12 can destroy the temporaries of a co_await operand
    // twice.
    auto request =
        services::metadata_services::request_reply_with_session(std::move(app), std::move(*change));
    co_return co_await std::move(request);
}

boost::asio::awaitable<ozmira_shared::Result<void>> mutate_halvo_contract(
    platform::shell::AppHandle /*app*/, ozmira_shared::codec::Value /*mutation*/) {
    // Neither parameter is named because neither is read; the coroutine ends without awaiting
    // anything.
    co_return ozmira_shared::Err(
        domain::metadata_dm::product_catalog_error("productMappingRequired"));
}

}  // namespace ozmira_halvo::api::metadata_api
