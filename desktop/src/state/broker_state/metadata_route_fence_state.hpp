// The route fence: one global epoch and one revision per route, bumped so that late worker
// replies and events of an earlier route (or session) are recognised and dropped; also the lease
// scopes and the adapter revision table of the routes. Everything under one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_runtime_safety/scope_registry.hpp"

namespace ozmira_halvo::state::auth_state {
class SessionState;
}

namespace ozmira_halvo::state::broker_state {

// Which connection a route reaches: its id and its adapter kind's name ("vkm", "cqg", "ctp",
// "tt"). Two identities are the same route only when both texts are equal byte for byte.
struct RouteIdentity {
    std::string connection_id;
    std::string adapter_kind;

    friend bool operator==(const RouteIdentity&, const RouteIdentity&) = default;
};

// What a fenced read holds from its start: the route, the global epoch and the route's revision
// (none when the route was never advanced since the last epoch). The read's result may be applied
// only while all three are unchanged.
struct RouteTicket {
    RouteIdentity route;
    std::uint64_t epoch = 0;
    std::optional<std::uint64_t> revision;
};

// The route a fenced load or order operation holds: the connection, its adapter kind's name, the
// fence's global epoch and the connection's route revision (0 when the fence holds none) when the
// route was read. Work done under it counts only while all four are unchanged.
struct MetadataRoute {
    std::string connection_id;
    std::string adapter_kind;
    std::uint64_t epoch = 0;
    std::uint64_t revision = 0;

    friend bool operator==(const MetadataRoute&, const MetadataRoute&) = default;
};

// Yields, under the fence's lock, the identity a route currently has (none: no route).
using RouteResolver = std::function<std::optional<RouteIdentity>()>;

class MetadataRouteFenceState {
public:
    std::uint64_t global_epoch() const;
    // The route's revision; 0 for a route never advanced (or cleared since).
    std::uint64_t route_revision(const std::string& route) const;
    // Advances one route's revision (saturating) and returns it.
    std::uint64_t advance_route(const std::string& route);

    // Under the fence's lock: advances one route's revision (saturating), then runs `step`.
    void advance_route_with(const std::string& route, const std::function<void()>& step);
    // Under the fence's lock: when `check` holds, advances the route and runs `step` (true);
    // otherwise changes nothing (false).
    bool advance_route_if(const std::string& route, const std::function<bool()>& check,
                          const std::function<void()>& step);
    // Under the fence's lock: when `check` holds, advances each of `routes` in order (adding the
    // ones it holds none of; saturating) and runs `step` (true); otherwise changes nothing (false).
    bool advance_routes_if(const std::vector<std::string>& routes,
                           const std::function<bool()>& check, const std::function<void()>& step);
    // Runs `step` under the fence's lock, changing nothing of the fence.
    void run_fenced(const std::function<void()>& step) const;
    // The same for the per-event paths: `step` runs as it is, with no function object built
    // around it; what it returns is returned.
    template <class F>
    decltype(auto) fenced(F&& step) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(step)();
    }
    // Under the fence's lock: runs `step` and advances the connection's route (saturating) when it
    // answers true; what it answered.
    bool advance_route_for_status(const std::string& connection_id,
                                  const std::function<bool()>& step);

    // Under the fence's lock: `read` is handed the global epoch and the connection's route
    // revision (0 when the fence holds none); what it returns is returned.
    template <class F>
    decltype(auto) with_current_route(const std::string& connection_id, F&& read) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(read)(epoch_, revision_of(connection_id));
    }
    // Under the fence's lock: true when `check` holds and neither the global epoch nor the route's
    // connection revision moved since `route` was read.
    template <class F>
    bool with_current_route_for_order(const MetadataRoute& route, F&& check) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(check)() && epoch_ == route.epoch &&
               revision_of(route.connection_id) == route.revision;
    }

    // Under the fence's lock: a ticket for `expected` when `current()` yields exactly it; none
    // otherwise.
    std::optional<RouteTicket> with_current_route(const RouteIdentity& expected,
                                                  const RouteResolver& current) const;
    // Under the fence's lock: when `current()` still yields the ticket's route and neither the
    // epoch nor the route's revision moved since the ticket, runs `apply` and answers true;
    // otherwise false without running it.
    bool with_current_route_checked(const RouteTicket& ticket, const RouteResolver& current,
                                    const std::function<void()>& apply) const;

    // Under the fence's lock: bumps the global epoch (saturating), clears the per-route revisions
    // and the lease scopes (and the adapter revision table when asked), then runs `step`.
    void advance_all(bool reset_adapter_revisions, const std::function<void()>& step);
    // Under the fence's lock: when `decide` answers true, bumps the global epoch (saturating) and
    // clears the per-route revisions and the lease scopes; then runs `step` either way.
    void advance_all_when(const std::function<bool()>& decide, const std::function<void()>& step);

private:
    std::uint64_t revision_of(const std::string& connection_id) const;  // the lock held

    mutable std::mutex mutex_;
    std::uint64_t epoch_ = 0;
    std::map<std::string, std::uint64_t> route_revisions_;
    ozmira_runtime_safety::ScopeRegistry lease_scopes_;
    std::map<std::string, std::uint64_t> adapter_revisions_;
};

// The logout's route advance: the session's broker sessions are cleared under the fence's lock.
void advance_all_routes_for_logout(MetadataRouteFenceState& fence,
                                   auth_state::SessionState& session);
// The route advance that also forgets the adapter revision table.
void advance_all_routes_with_revisions(MetadataRouteFenceState& fence);
// The route advance with a step of the caller's under the fence's lock.
void advance_all_routes(MetadataRouteFenceState& fence, const std::function<void()>& step);

}  // namespace ozmira_halvo::state::broker_state
