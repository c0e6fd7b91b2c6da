// The strategy contract requests of a VKM worker: list (`strategy.contract-list.req`), create,
// update and delete (`strategy.contract-{create,update,delete}.req`). Each reads its body, checks
// the trade endpoint, has the back end do the work and answers once: the list, or the request's
// own contract (create, update) or keys (delete), or the error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "adapters/vkm/api/request_support.hpp"

namespace tessaro::adapters::vkm::api::strategy {

boost::asio::awaitable<request_support::BranchResult> contract_list(
    request_support::VkmRestRequestContext context, request_support::NatsMessage message);
boost::asio::awaitable<request_support::BranchResult> contract_create(
    request_support::VkmRestRequestContext context, request_support::NatsMessage message);
boost::asio::awaitable<request_support::BranchResult> contract_update(
    request_support::VkmRestRequestContext context, request_support::NatsMessage message);
boost::asio::awaitable<request_support::BranchResult> contract_delete(
    request_support::VkmRestRequestContext context, request_support::NatsMessage message);

}  // namespace tessaro::adapters::vkm::api::strategy
