// The VKM back end's enum table (every numbered value that crosses its interfaces, code to label),
// fetched for the session of a logged-in user. The fetch stores nothing: the login state decides
// which table is current.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::vkm::infra::metadata::enum_mappings_client {

using ozmira_shared::nats::nats_payload::EnumMappings;

inline constexpr const char* kEnumMappingsTarget =
    "tessaro::adapters::vkm::infra::metadata::enum_mappings_client";

// GET /user/metadata/enum_mappings with the token through the pinned client. Errors: the client's
// and the certificate's, HT0001-HT0003, the back end's rejection (VKM0001), MD0005 for a missing
// or null `result`, MD0006 for a `result` that is not the table. Logs the size of the decoded table
// written back as compact JSON.
boost::asio::awaitable<ozmira_shared::Result<EnumMappings>> fetch_vkm_enum_mappings(
    rest::NetworkEndpoint endpoint, std::string token);

// The reply's checks alone (envelope, payload, table), for a reply already read.
ozmira_shared::Result<EnumMappings> read_vkm_enum_mappings_reply(
    const ozmira_shared::codec::Value& reply);

}  // namespace tessaro::adapters::vkm::infra::metadata::enum_mappings_client
