/*
 * Maps a queue request to its connection ids, keeping a request for all connections (no value)
 * distinct from an empty list.
 */
#include "domain/broker_connection_dm/adapter_connection_dm.hpp"

namespace ozmira_halvo::domain::broker_connection_dm {

std::optional<std::vector<std::string>> adapter_connection_request_key(
    const AdapterConnectionRequest& request) {
    if (request.kind == AdapterConnectionRequest::Kind::RetireAll) return std::nullopt;
    return request.connection_ids;
}

}  // namespace ozmira_halvo::domain::broker_connection_dm
