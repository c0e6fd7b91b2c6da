// Whether the VKM websocket has an authenticated session, and its generation (growing with every
// new authenticated session). Written by the websocket session, read by whoever ties work to one
// session; the read lock is held only to copy the two values.
#pragma once

#include <cstdint>
#include <shared_mutex>

namespace tessaro::adapters::vkm::state::ws_session_state {

struct VkmWsSession {
    bool authenticated = false;
    std::uint64_t generation = 0;
};

class VkmWsSessionState {
public:
    VkmWsSession read() const;
    // A new authenticated session: the generation moves on; returns it.
    std::uint64_t authenticate();
    void end_session();

private:
    mutable std::shared_mutex mutex_;
    VkmWsSession session_;
};

}  // namespace tessaro::adapters::vkm::state::ws_session_state
