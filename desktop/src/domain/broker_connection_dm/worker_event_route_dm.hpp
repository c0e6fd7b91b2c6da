// What a broker session's listener captures when its connect begins: the identity that the route
// checks of its worker events compare with the program's state of the moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ozmira_halvo::domain::broker_connection_dm {

struct WorkerEventRoute {
    std::string connection_id;
    std::string adapter_kind;                  // the kind's name ("vkm", "cqg", "ctp", "tt")
    std::string session_key;                   // user name, NUL, session token
    std::optional<std::string> owner_profile;  // of the session's order operations
    std::uint64_t adapter_revision = 0;
};

}  // namespace ozmira_halvo::domain::broker_connection_dm
