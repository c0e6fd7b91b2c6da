// The requests of the "adapter_connections" queue and their replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::domain::broker_connection_dm {

// One request of a broker connection. The inputs of each kind's workflow join the request with
// the connection services that run them.
struct AdapterConnectionRequest {
    enum class Kind : std::uint8_t {
        Connect,     // one connection
        Disconnect,  // one connection
        RetireAll,   // every connection: the logout's clean-up
        Lifecycle,   // load or unload one connection
        Management,  // an adapter management change of the connections it names
    };
    Kind kind = Kind::Connect;
    std::vector<std::string> connection_ids;  // the connections it acts on; none for RetireAll
    std::string session_identity;             // user name, NUL, session token; empty for RetireAll

    static AdapterConnectionRequest retire_all() { return {Kind::RetireAll, {}, {}}; }
};

// The connection ids a request touches, or none for a request that touches every connection (it
// runs alone in the queue).
std::optional<std::vector<std::string>> adapter_connection_request_key(
    const AdapterConnectionRequest& request);

// The request was carried out and has nothing to show.
struct AdapterConnectionCompleted {
    friend bool operator==(const AdapterConnectionCompleted&,
                           const AdapterConnectionCompleted&) = default;
};

// A connection's record after the request, or completion; failures are errors.
using AdapterConnectionReply =
    ozmira_shared::Result<std::variant<AdapterConnectionCompleted, BrokerConnectionRecord>>;

}  // namespace ozmira_halvo::domain::broker_connection_dm
