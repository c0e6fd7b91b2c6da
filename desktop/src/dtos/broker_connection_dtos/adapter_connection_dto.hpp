// The requests of the "adapter_connections" queue, their replies, the connections each one holds
// in the queue (so that two requests of one connection never overlap) and the deadlines its
// callers wait with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/async/semaphore.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::dtos::broker_connection_dtos {

// Every requesting session identity below is the user name, one NUL and the session token of the
// sign-in the request was made under: the request is stale once that is not the signed-in session.

// Connects one connection.
struct ConnectRequest {
    std::string connection_id;
    std::string request_id;  // the connect command's, for its login progress; empty when none
    std::string session_identity;
    std::uint64_t adapter_revision = 0;  // taken when the request was made
    // The running login place the connect holds until it has ended, whoever still waits for its
    // reply; it goes back when the request is dropped.
    ozmira_shared::async::SemaphorePermit login_place;
};

// Disconnects one connection.
struct DisconnectRequest {
    std::string connection_id;
    std::string session_identity;
};

// Retires every connection (the logout's clean-up); runs alone.
struct RetireAllRequest {};

// Loads or unloads one connection's worker.
struct LifecycleRequest {
    AdapterLifecycleRequest request;
    std::string session_identity;
    std::uint64_t adapter_revision = 0;  // taken when the request was admitted
};

// An adapter management change, forwarded as it is to the "adapter_management" queue once the
// connections it names are retired.
struct ManagementRequest {
    std::string user_key;  // the signed-in user's name: the user's folder and profiles
    std::string session_identity;
    AdapterManagementMutation mutation;
};

// One request, move-only (a connect owns its login place).
struct AdapterConnectionRequest : std::variant<ConnectRequest, DisconnectRequest, RetireAllRequest,
                                               LifecycleRequest, ManagementRequest> {
    using variant::variant;

    // In the variant's order.
    enum class Kind : std::uint8_t { Connect, Disconnect, RetireAll, Lifecycle, Management };
    Kind kind() const noexcept { return static_cast<Kind>(index()); }

    static AdapterConnectionRequest retire_all() { return RetireAllRequest{}; }
};

// The connection ids a request holds in the queue: its connection, or those the management change
// names; none for RetireAll, which holds every connection (it runs alone).
std::optional<std::vector<std::string>> adapter_connection_request_key(
    const AdapterConnectionRequest& request);

// How long a submitter waits for a place in the queue, then (from admission) for the reply.
struct AdapterConnectionDeadlines {
    std::chrono::seconds admission{120};
    std::chrono::seconds reply{120};
};

// 120 s each; the reply of a connect or disconnect of a connection whose stored record is a CTP
// connection 280 s (`stored_kind`: the kind of the connection's record, none without one).
AdapterConnectionDeadlines adapter_connection_deadlines(
    const AdapterConnectionRequest& request,
    std::optional<domain::broker_connection_dm::TessaroKind> stored_kind);

// The connection a connect or disconnect names; none for the other kinds.
std::optional<std::string> connected_connection_id(const AdapterConnectionRequest& request);

// The request was carried out and has nothing to show.
struct AdapterConnectionCompleted {
    friend bool operator==(const AdapterConnectionCompleted&,
                           const AdapterConnectionCompleted&) = default;
};

// A connection's record (after a connect, and a disconnect of a connection that has one),
// completion (retire all, a disconnect of one that has none), or the adapter management snapshot
// (after a lifecycle or management request); failures are errors.
using AdapterConnectionReply = ozmira_shared::Result<
    std::variant<AdapterConnectionCompleted, domain::broker_connection_dm::BrokerConnectionRecord,
                 AdapterManagementSnapshot>>;

}  // namespace ozmira_halvo::dtos::broker_connection_dtos
