#include "api/metadata_api/halvo_contract_api.hpp"

#include "domain/metadata_dm/halvo_product_dm.hpp"

namespace ozmira_halvo::api::metadata_api {

boost::asio::awaitable<ozmira_shared::Result<void>> mutate_halvo_contract(
    platform::shell::AppHandle /*app*/, ozmira_shared::codec::Value /*mutation*/) {
    co_return ozmira_shared::Err(
        domain::metadata_dm::product_catalog_error("productMappingRequired"));
}

}  // namespace ozmira_halvo::api::metadata_api
