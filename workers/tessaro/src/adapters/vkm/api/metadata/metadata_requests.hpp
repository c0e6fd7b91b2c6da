// The product list (`metadata.product-list.req`) and contract list (`metadata.contract-list.req`)
// requests of a VKM worker: the body read, the trade endpoint checked, the back end asked, and the
// request answered once with the data or the error. The request router hands each message here
// with the context of its branch.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "adapters/vkm/api/request_support.hpp"

namespace tessaro::adapters::vkm::api::metadata {

// Answers an array of `Product`, or MD0003 (invalid payload), MD0001 (no trade endpoint) or the
// service's error.
boost::asio::awaitable<request_support::BranchResult> get_product(
    request_support::VkmRestRequestContext context, request_support::NatsMessage message);

// Answers `ContractsByProduct` for the products named in `query`, or MD0003, MD0001 or the
// service's error.
boost::asio::awaitable<request_support::BranchResult> get_contracts(
    request_support::VkmRestRequestContext context, request_support::NatsMessage message);

// The products of a contract list request: `query` when it is the JSON text of an array of texts
// (only white space after it), else none at all (an empty list, not an error).
std::vector<std::string> contract_list_products(const std::optional<std::string>& query);

}  // namespace tessaro::adapters::vkm::api::metadata
