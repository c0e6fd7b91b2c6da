// The enum table request (`metadata.enum-mappings.req`) of a VKM worker: answered from the table
// the current login cached when there is one; otherwise fetched with the request's token and kept
// only for the login that was current when the request began, so that a login replacing the
// context meanwhile keeps its own table. The request is answered once either way.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "adapters/vkm/api/request_support.hpp"
#include "adapters/vkm/services/context/vkm_worker_context.hpp"

namespace tessaro::adapters::vkm::api::metadata {

inline constexpr const char* kEnumMappingsServiceTarget =
    "tessaro::adapters::vkm::services::metadata::enum_mappings_service";

// Answers `EnumMappings`, or MD0006 (invalid payload, even with a cached table), MD0001 (no trade
// endpoint and nothing cached) or the fetch's error. Ends with the text of an answer that could
// not be sent, else success.
boost::asio::awaitable<request_support::BranchResult> get_enum_mappings(
    services::context::VkmWorkerContext& worker, request_support::VkmRestRequestContext context,
    request_support::NatsMessage message);

}  // namespace tessaro::adapters::vkm::api::metadata
