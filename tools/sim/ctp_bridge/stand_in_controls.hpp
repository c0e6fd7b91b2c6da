// The stand-in's process-wide state, which its control exports reach: the call log, the results
// a test forces on calls, and the sessions alive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ozmira_ctp_stand_in {

class StandInSession;

// Appends one line to the call log, and to the file named by OZMIRA_CTP_STAND_IN_CALLS if set.
void log_call(const std::string& line);
// The call log so far, one line each, each ending in a newline.
std::string call_log();

// Forces `result` on every later call of `call` (a session call, "create" or "destroy"); false
// for another name.
bool force_result(std::string_view call, std::int32_t result);
void clear_forced_results();
std::optional<std::int32_t> forced_result(std::string_view call);

void register_session(StandInSession* session);
// Whether `session` was registered and not yet unregistered; unregisters it.
bool unregister_session(StandInSession* session);
// Runs `body` on the session if it is alive, holding it alive meanwhile; false if it is not.
template <typename Body>
bool with_live_session(void* handle, Body&& body);

// Internal: the registry's lock and lookup, used by with_live_session.
class SessionRegistryLock {
public:
    SessionRegistryLock();
    ~SessionRegistryLock();
    SessionRegistryLock(const SessionRegistryLock&) = delete;
    SessionRegistryLock& operator=(const SessionRegistryLock&) = delete;
    StandInSession* find(void* handle) const;
};

template <typename Body>
bool with_live_session(void* handle, Body&& body) {
    SessionRegistryLock lock;
    StandInSession* session = lock.find(handle);
    if (session == nullptr) return false;
    body(*session);
    return true;
}

}  // namespace ozmira_ctp_stand_in
