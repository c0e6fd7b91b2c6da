/*
 * Derives from a connection request what the queue and its callers need: the connection ids it
 * holds and how long to wait. The ids come from visiting the request's variant; the deadlines
 * build on connected_connection_id, which singles out connects and disconnects.
 */
#include "dtos/broker_connection_dtos/adapter_connection_dto.hpp"

namespace ozmira_halvo::dtos::broker_connection_dtos {

namespace {

// One overload per alternative: std::visit does not compile if a new request kind has none.
struct RequestKeys {
    std::optional<std::vector<std::string>> operator()(const ConnectRequest& r) const {
        return std::vector<std::string>{r.connection_id};
    }
    std::optional<std::vector<std::string>> operator()(const DisconnectRequest& r) const {
        return std::vector<std::string>{r.connection_id};
    }
    // No value means every connection, unlike an empty list, which would name none.
    std::optional<std::vector<std::string>> operator()(const RetireAllRequest&) const {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> operator()(const LifecycleRequest& r) const {
        return std::vector<std::string>{r.request.connection_id};
    }
    std::optional<std::vector<std::string>> operator()(const ManagementRequest& r) const {
        return adapter_management_mutation_keys(r.mutation);
    }
};

// Gives the std::variant base by reference, since a request is move-only and cannot be copied.
const AdapterConnectionRequest::variant& as_variant(const AdapterConnectionRequest& request) {
    return request;
}

}  // namespace

std::optional<std::vector<std::string>> adapter_connection_request_key(
    const AdapterConnectionRequest& request) {
    return std::visit(RequestKeys{}, as_variant(request));
}

std::optional<std::string> connected_connection_id(const AdapterConnectionRequest& request) {
    if (const auto* connect = std::get_if<ConnectRequest>(&as_variant(request)))
        return connect->connection_id;
    if (const auto* disconnect = std::get_if<DisconnectRequest>(&as_variant(request)))
        return disconnect->connection_id;
    return std::nullopt;
}

// Without a stored record `stored_kind` equals no kind, so the reply keeps 120 s. A lifecycle
// request for a CTP connection keeps it too, as connected_connection_id returns nothing for it.
AdapterConnectionDeadlines adapter_connection_deadlines(
    const AdapterConnectionRequest& request,
    std::optional<domain::broker_connection_dm::TessaroKind> stored_kind) {
    AdapterConnectionDeadlines deadlines;
    // A CTP connect or disconnect is given longer than the other kinds' two minutes.
    if (connected_connection_id(request) &&
        stored_kind == domain::broker_connection_dm::TessaroKind::ctp)
        deadlines.reply = std::chrono::seconds(280);
    return deadlines;
}

}  // namespace ozmira_halvo::dtos::broker_connection_dtos
