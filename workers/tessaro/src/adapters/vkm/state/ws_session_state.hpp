// Whether the VKM websocket has an authenticated session, its generation (growing with every new
// authenticated session) and the command lanes of the current session. Written by the websocket
// session, its client and its router; read by the command bus and by whoever ties work to one
// session. The lock is held only to copy or replace, never across a wait.
//
// Beside the state, a watched generation: the current generation while a session is
// authenticated, 0 otherwise. The lane writer follows it to know when it may write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "adapters/vkm/state/websocket/ws_command.hpp"
#include "adapters/vkm/state/websocket/ws_direct_writer.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/watch.hpp"

namespace tessaro::adapters::vkm::state::ws_session_state {

using websocket::VkmWsCommand;
using websocket::VkmWsCommandQueueError;

struct VkmWsSession {
    bool authenticated = false;
    std::uint64_t generation = 0;
};

// Commands offered to a pair of lanes and not yet done with by their writer (written, answered
// or cancelled). Counted before a command enters its lane, so a command a parked writer has taken
// but not yet written still counts: a direct write never overtakes it.
using VkmWsLaneCount = std::shared_ptr<std::atomic<std::size_t>>;

// The sending sides of one session's two lanes: critical (0), then control (1).
struct VkmWsLaneSenders {
    ozmira_shared::async::Sender<VkmWsCommand> critical;
    ozmira_shared::async::Sender<VkmWsCommand> control;
    VkmWsLaneCount held;  // shared with the receivers; none for lanes made without one
};

class VkmWsSessionState {
public:
    VkmWsSessionState() : watch_(std::uint64_t{0}) {}

    VkmWsSession read() const;
    // A new authenticated session: the generation moves on (saturating); returns it.
    std::uint64_t authenticate();
    // The session is no longer authenticated; the generation stays.
    void end_session();
    // authenticate() or end_session().
    void set(bool authenticated);
    // A new session's lanes: the previous ones are dropped (their writer sees them close), the
    // session is not authenticated.
    void reset(VkmWsLaneSenders lanes);

    // Offers `command` to `lane` (0 or 1) without waiting, stamped with the current generation.
    // Refusals in this order: not authenticated, another generation than `expected`, no lanes,
    // lane full, lane without receiver.
    Result<void, VkmWsCommandQueueError> offer(std::uint8_t lane, VkmWsCommand command,
                                               std::optional<std::uint64_t> expected);
    // Success while authenticated under the command's generation; else the stale-session error.
    Result<void> check_command(const VkmWsCommand& command) const;

    // The generation watch: the generation while authenticated, 0 otherwise.
    ozmira_shared::async::WatchReceiver<std::uint64_t> subscribe() const;

    // The running lane writer's direct write, while it offers one.
    void offer_direct_writer(std::shared_ptr<websocket::VkmWsDirectWriter> writer);
    // Withdraws `writer` if it is the one offered.
    void withdraw_direct_writer(const websocket::VkmWsDirectWriter* writer);
    std::shared_ptr<websocket::VkmWsDirectWriter> direct_writer() const;

private:
    mutable std::shared_mutex mutex_;
    VkmWsSession session_;
    std::optional<VkmWsLaneSenders> lanes_;
    std::shared_ptr<websocket::VkmWsDirectWriter> direct_;
    ozmira_shared::async::Watch<std::uint64_t> watch_;
};

}  // namespace tessaro::adapters::vkm::state::ws_session_state
