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
//
// Beside the ordering, the decisions each worker is carrying out (`SettlementDecisions`): a worker
// answers one settlement request at a time, and an acknowledgement holds it for seconds (the
// broker's answer, then the account read afresh at the broker's pace of one query a second), so a
// plain read sent to it meanwhile would wait behind the decision past its own deadline and be
// taken for a worker that stopped answering. A read waits for the decision instead, whose own
// answer admits the new snapshot meanwhile. Its own lock, never taken with the ordering's.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ozmira_runtime_safety/monotonic_fence.hpp"
#include "ozmira_runtime_safety/scope_registry.hpp"
#include "ozmira_shared/async/watch.hpp"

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

// The settlement decisions under way, by the worker they were sent to (its kind, connection and
// generation, as the route names them).
class SettlementDecisions {
public:
    using Worker = std::tuple<std::string, std::string, std::uint64_t>;

    // Held from before a decision is sent until its answer is in (or its wait given up): while
    // any is held for a worker, plain reads of that worker wait.
    class Held {
    public:
        Held(std::shared_ptr<SettlementDecisions> decisions, Worker worker);
        Held(Held&&) noexcept = default;
        Held& operator=(Held&&) = delete;
        Held(const Held&) = delete;
        ~Held();

    private:
        std::shared_ptr<SettlementDecisions> decisions_;
        Worker worker_;
    };

    static Worker worker_of(const SettlementRoute& route);

    // Completes once no decision is held for `worker`; at once when none is.
    boost::asio::awaitable<void> wait_until_none(Worker worker) const;

private:
    friend class Held;
    ozmira_shared::async::Watch<std::map<Worker, std::size_t>> held_;
};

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

    // A decision sent under `route` until the returned hold is dropped.
    SettlementDecisions::Held hold_decision(const SettlementRoute& route) {
        return {decisions_, SettlementDecisions::worker_of(route)};
    }
    // Completes once no decision is under way with the worker `route` names.
    boost::asio::awaitable<void> wait_for_decisions(const SettlementRoute& route) const {
        return decisions_->wait_until_none(SettlementDecisions::worker_of(route));
    }

private:
    struct SettlementOrderEntry {
        ozmira_runtime_safety::MonotonicFence fence;
        SettlementRoute route;
        std::string session_id;
    };

    mutable std::mutex mutex_;
    std::map<std::string, SettlementOrderEntry, std::less<>> entries_;  // by lower-cased id
    ozmira_runtime_safety::ScopeRegistry scopes_;                       // by lower-cased id
    std::shared_ptr<SettlementDecisions> decisions_ = std::make_shared<SettlementDecisions>();
};

}  // namespace ozmira_halvo::state::trading_account_state
