// The back-end side of the product and contract list requests: one REST client per request, the
// reply classified, `result` read and converted. Every failure is the `ApiError` the requester
// gets; nothing is kept between requests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

namespace tessaro::adapters::vkm::services::metadata::metadata_services {

using infra::rest::NetworkEndpoint;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::ContractsByProduct;
using ozmira_shared::nats::nats_payload::Product;

// GET /user/metadata/product_list. A null `result` is an empty list; one that does not read is
// MD0002 "failed to decode VKM product list: ..." ("MD0002.productListDecodeFailed"); an unknown
// option code fails the whole list. Logs the size of the list as written.
boost::asio::awaitable<Result<std::vector<Product>, ApiError>> get_product_service(
    NetworkEndpoint endpoint, std::string token);

// POST /user/metadata/contract_list with {"products": [...]}. A null `result` is an empty map; one
// that does not read is MD0002 "failed to decode VKM contract list: ..."
// ("MD0002.contractListDecodeFailed"); an unknown call/put code fails the whole map.
boost::asio::awaitable<Result<ContractsByProduct, ApiError>> get_contracts_service(
    NetworkEndpoint endpoint, std::string token, std::vector<std::string> products);

// The contract list body: {"products":[...]} in the given order.
std::string vkm_contract_list_body(const std::vector<std::string>& products);

}  // namespace tessaro::adapters::vkm::services::metadata::metadata_services
