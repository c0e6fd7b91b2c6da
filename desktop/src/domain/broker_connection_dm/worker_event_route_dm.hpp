// What a broker session's listener captures when its connect begins: the identity that the route
// checks of its worker events compare with the program's state of the moment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

namespace ozmira_halvo::domain::broker_connection_dm {

// The worker whose events a listener takes. A driver connection's listeners subscribe before its
// connect starts the worker, so the connect names the worker once its driver's connect has ended;
// until then only the worker running while the connection is connecting stands for it (what it
// reports as it logs in is the connect's), and the events of a worker that replaced the one named
// are never admitted (tt excepted, which has no worker). Shared by the listener's copies of its
// route and the connect that started it; read and written only under the route fence's lock, so
// that no event's check can see a half-set name.
struct ExpectedWorker {
    std::optional<ozmira_shared::nats::nats_payload::AuthDisconnectRequest> worker;
};

struct WorkerEventRoute {
    std::string connection_id;
    std::string adapter_kind;                  // the kind's name ("vkm", "cqg", "ctp", "tt")
    std::string session_key;                   // user name, NUL, session token
    std::optional<std::string> owner_profile;  // of the session's order operations
    std::uint64_t adapter_revision = 0;
    // None: the listener expects no worker.
    std::shared_ptr<ExpectedWorker> expected_worker;
};

}  // namespace ozmira_halvo::domain::broker_connection_dm
