// Which settlement snapshot of a CTP connection may still change its positions.
//
// Settlement replies of one connection arrive from several readers at once (the page's poll, the
// watch task, a user's decision), each possibly late. Per connection the state keeps the route the
// snapshots were admitted under, the worker's settlement session id and a fence over the session's
// revisions, and admits a snapshot only in order: the same route and session with a higher
// revision advances, the same revision again is unchanged, anything older or of another session
// under the same route is rejected. A new route (another worker generation, adapter revision or
// signed-in session) starts over at its next admission, so revision 1 of a new generation follows
// revision 9 of the old one.
//
// Every admission that passes its first checks draws a new scope token for the connection; the
// watch task takes the token before it reads, and retires the unchanged live positions only when
// no admission came since. Dropping a connection's entry releases its token too.
//
// A connection is one entry whatever the letter case of its id ("Conn1" and "conn1" are one
// connection, as the instances match their records); routes compare byte for byte.
//
// One mutex, held for each whole operation and never while waiting for anything. The route fence
// calls every operation under its own mutex (route fence, then this state); the position table's
// lock is taken only after the call returned.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_runtime_safety/monotonic_fence.hpp"
#include "ozmira_runtime_safety/scope_registry.hpp"

namespace ozmira_halvo::state::trading_account_state {

// The route identity a settlement reply is accepted under: the signed-in session's key and the
// live worker entry (kind, connection, generation) with the connection's adapter revision.
struct SettlementRoute {
    std::string session_key;
    std::string adapter_type;
    std::string connection_id;
    std::uint64_t worker_generation = 0;
    std::uint64_t adapter_revision = 0;

    friend bool operator==(const SettlementRoute&, const SettlementRoute&) = default;
};

enum class SettlementAdmission : std::uint8_t { unchanged = 0, advanced = 1, rejected = 2 };

class SettlementState {
public:
    // Drops the connection's entry and releases its scope token (nothing held: only the release).
    // Called when the connection's positions are taken again or removed.
    void settlement_snapshot_order_a(std::string_view connection_id);

    // Whether an observation under `route` that took `token` before its read may retire the
    // connection's unchanged live positions: only while no admission came since (the token is
    // still the connection's) and the entry's route is `route`. Then the entry and its token go.
    bool settlement_snapshot_order_b(const SettlementRoute& route,
                                     std::optional<std::uint64_t> token);

    // Admits the snapshot of `session_id` at `revision` under `route`, in order. Revision 0 and an
    // empty session id are rejected without touching anything.
    SettlementAdmission settlement_snapshot_order_c(SettlementRoute route,
                                                    std::string_view session_id,
                                                    std::uint32_t revision);

    // Whether a request's snapshot is still the admitted one: same route, session and revision.
    bool settlement_snapshot_order_d(const SettlementRoute& route, std::string_view session_id,
                                     std::uint32_t revision) const;

    // The connection's current token for a watch under `route`; none for another route, or
    // before any admission since the last drop.
    std::optional<std::uint64_t> settlement_snapshot_order_e(const SettlementRoute& route) const;

private:
    struct SettlementOrderEntry {
        ozmira_runtime_safety::MonotonicFence fence;
        SettlementRoute route;
        std::string session_id;
    };

    mutable std::mutex mutex_;
    std::map<std::string, SettlementOrderEntry, std::less<>> entries_;  // by lower-cased id
    ozmira_runtime_safety::ScopeRegistry scopes_;                       // by lower-cased id
};

}  // namespace ozmira_halvo::state::trading_account_state
