// The gate between per-workspace changes and the switch of the active workspace. A command that
// reads the active workspace id and then changes that workspace's state holds the gate shared from
// the read until its change is in; a switch or reset holds it exclusively while it persists the
// outgoing workspace and replaces the caches. So a change either lands before the switch (and is
// written with the outgoing workspace) or reads the id the switch leaves active, never the id of
// a workspace whose state the switch has just dropped.
//
// An async read-write lock: waiting for it suspends the task without blocking a runtime thread.
// Holders take no other lock before it, so it is always the first lock a change takes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "ozmira_shared/async/rwlock.hpp"

namespace ozmira_halvo::state::workspace_state {

class WorkspaceChangeGate {
public:
    struct Open {};
    using Shared = ozmira_shared::async::ReadGuard<Open>;
    using Exclusive = ozmira_shared::async::WriteGuard<Open>;

    // For a change of one workspace's state.
    boost::asio::awaitable<Shared> hold_shared() { return lock_.read(); }
    // For the switch and the resets.
    boost::asio::awaitable<Exclusive> hold_exclusive() { return lock_.write(); }

    // For a change made where no task may wait (the loop thread): none when the gate is held.
    std::optional<Exclusive> try_hold_exclusive() { return lock_.try_write(); }

    // Tasks waiting at the gate right now.
    std::size_t waiting() const { return lock_.waiters(); }

private:
    ozmira_shared::async::RwLock<Open> lock_;
};

}  // namespace ozmira_halvo::state::workspace_state
