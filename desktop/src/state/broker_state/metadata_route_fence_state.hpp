// The route fence: one global epoch and one revision per route, bumped so that late worker
// replies and events of an earlier route (or session) are recognised and dropped; also the lease
// scopes of the routes. Everything under one lock, held once for the whole of each operation,
// guard, resolver and action included, so every fence operation is ordered against every other.
//
// The closures callers hand in do in-memory work only and never call back into the fence (the
// lock is not re-entrant). They cannot fail by throwing: the operations are noexcept, so an
// exception escaping a closure is a broken invariant and ends the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "ozmira_runtime_safety/scope_registry.hpp"

namespace ozmira_halvo::state::broker_state {

// Which connection a route reaches: its id and its adapter kind's name ("vkm", "cqg", "ctp",
// "tt"). Two identities are the same route only when both texts are equal byte for byte.
struct RouteIdentity {
    std::string connection_id;
    std::string adapter_kind;

    friend bool operator==(const RouteIdentity&, const RouteIdentity&) = default;
};

// What a fenced piece of work holds from its start: the route (owned copies), the global epoch
// and the route's revision (0 when the route was never advanced since the last epoch). The
// work's result may be applied only while all of them are unchanged.
struct RouteTicket {
    RouteIdentity route;
    std::uint64_t epoch = 0;
    std::uint64_t revision = 0;
};

// The answer of taking a lease: whether the ticket was still current, and then the lease token
// (meaningful only when current).
struct RouteLease {
    bool current = false;
    std::uint64_t token = 0;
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

// The key of a route's revision and lease: the connection id lower-cased in ASCII, as the
// workers' subjects carry it, so that "Conn1" and "conn1" are one route.
std::string route_fence_key(std::string_view connection_id);
// The lease scope of a route: the adapter kind name, one NUL byte, the route's key.
std::string route_lease_scope(const RouteIdentity& route);

// What a checked commit answers: the action's result when it ran, nothing otherwise; true or
// false for an action that returns nothing.
template <class T>
using RouteCommitResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// What a worker route's publish step answers, handed what its apply step returned (nothing when
// that returns nothing).
template <class Publish, class Applied>
struct WorkerRoutePublished {
    using type = std::invoke_result_t<Publish&, Applied>;
};
template <class Publish>
struct WorkerRoutePublished<Publish, void> {
    using type = std::invoke_result_t<Publish&>;
};
template <class Publish, class Apply, class Event>
using worker_route_published_t =
    typename WorkerRoutePublished<Publish, std::invoke_result_t<Apply&, Event&&>>::type;

class MetadataRouteFenceState {
public:
    std::uint64_t global_epoch() const;
    // The route's revision; 0 for a route never advanced (or cleared since).
    std::uint64_t route_revision(std::string_view connection_id) const;

    // Runs `step` under the fence's lock, changing nothing of the fence; what it returns is
    // returned.
    template <class F>
    decltype(auto) with_route_fence(F&& step) const noexcept {
        std::lock_guard lock(mutex_);
        return std::forward<F>(step)();
    }

    // Under the fence's lock: `read` is handed the global epoch and the connection's route
    // revision; what it returns is returned.
    template <class F>
    decltype(auto) with_current_route(std::string_view connection_id, F&& read) const noexcept {
        std::lock_guard lock(mutex_);
        return std::forward<F>(read)(epoch_, revision_of(connection_id));
    }

    // Under the fence's lock: a ticket for `expected` when `resolve()` (an optional or a result
    // of a `RouteIdentity`) yields exactly it; none otherwise (a resolver's error is dropped).
    template <class R>
    std::optional<RouteTicket> with_current_route(const RouteIdentity& expected,
                                                  R&& resolve) const noexcept {
        std::lock_guard lock(mutex_);
        const auto current = std::forward<R>(resolve)();
        if (!current || *current != expected) return std::nullopt;
        return RouteTicket{expected, epoch_, revision_of(expected.connection_id)};
    }

    // Under the fence's lock: when the ticket is still current, takes the route's lease (a newer
    // lease of the same route makes this one stale).
    RouteLease route_revision_is_current(const RouteTicket& ticket) noexcept;

    // The checked commit. Under the fence's lock, in this order: `resolve()` must yield the
    // ticket's route byte for byte (an error counts as nothing and is dropped), the epoch and the
    // route's revision must equal the ticket's, and, when a lease token is given, the route's
    // lease must still be that token. Then `apply` runs and its result is returned; otherwise
    // `apply` (and whatever it carries) is dropped and nothing is returned.
    template <class R, class A>
    RouteCommitResult<std::invoke_result_t<A&>> with_current_route_checked(
        RouteTicket&& ticket, std::optional<std::uint64_t> lease, R&& resolve,
        A&& apply) const noexcept {
        std::lock_guard lock(mutex_);
        const bool current = ticket_is_current(ticket, lease, std::forward<R>(resolve));
        if constexpr (std::is_void_v<std::invoke_result_t<A&>>) {
            if (current) apply();
            return current;
        } else {
            if (!current) return std::nullopt;
            return apply();
        }
    }

    // Under the fence's lock: bumps the route's revision (saturating; a route without one gets
    // 1), then runs `action`; the bump stays whatever the action does. What it returns is
    // returned.
    template <class A>
    decltype(auto) advance_route(std::string_view connection_id, A&& action) noexcept {
        std::lock_guard lock(mutex_);
        bump_route(connection_id);
        return std::forward<A>(action)();
    }
    // The same over several routes, bumped in the given order (an id given twice is bumped
    // twice) before the action.
    template <class A>
    decltype(auto) advance_route(std::span<const std::string> connection_ids, A&& action) noexcept {
        std::lock_guard lock(mutex_);
        for (const auto& id : connection_ids) bump_route(id);
        return std::forward<A>(action)();
    }

    // Under the fence's lock: when `check()` holds, bumps the route and runs `retire` (true);
    // otherwise changes nothing (false). The retirement of a connection whose worker session
    // ended: the checks and the clearing are one step.
    template <class C, class A>
    bool advance_route_for_account(std::string_view connection_id, C&& check, A&& retire) noexcept {
        std::lock_guard lock(mutex_);
        if (!std::forward<C>(check)()) return false;
        bump_route(connection_id);
        std::forward<A>(retire)();
        return true;
    }

    // Under the fence's lock: when `guard()` holds, raises the epoch (saturating) and drops every
    // route revision and every lease; then runs `action` either way and returns its result. The
    // advance stays done whatever the action answers.
    template <class G, class A>
    decltype(auto) advance_all_routes(G&& guard, A&& action) noexcept {
        std::lock_guard lock(mutex_);
        if (std::forward<G>(guard)()) clear_all_routes();
        return std::forward<A>(action)();
    }

    // A worker event's route: under the fence's lock `authorize()` yields the route it authorizes
    // (an optional or a pointer of a `RouteIdentity`); only when that is `route` byte for byte
    // does `apply(event)` run, still under the lock. Then, with the lock released, `publish` is
    // handed what `apply` returned (nothing when it returns nothing): emission, logging and
    // follow-ups that may take the fence again. Its answer is returned; an event not authorized is
    // dropped with `apply` and `publish` unrun and nothing is returned (false for a `publish` that
    // returns nothing).
    template <class Auth, class Apply, class Publish, class Event>
    auto with_authorized_worker_route(const RouteIdentity& route, Auth&& authorize, Apply&& apply,
                                      Publish&& publish, Event&& event) noexcept
        -> RouteCommitResult<worker_route_published_t<Publish, Apply, Event>> {
        using Applied = std::invoke_result_t<Apply&, Event&&>;
        using Published = worker_route_published_t<Publish, Apply, Event>;
        constexpr bool kApplyReturnsNothing = std::is_void_v<Applied>;
        std::optional<std::conditional_t<kApplyReturnsNothing, bool, Applied>> applied;
        {
            std::lock_guard lock(mutex_);
            const auto authorized = std::forward<Auth>(authorize)();
            if (authorized && *authorized == route) {
                if constexpr (kApplyReturnsNothing) {
                    apply(std::forward<Event>(event));
                    applied.emplace(true);
                } else {
                    applied.emplace(apply(std::forward<Event>(event)));
                }
            }
        }
        if (!applied) {
            if constexpr (std::is_void_v<Published>)
                return false;
            else
                return std::nullopt;
        }
        if constexpr (std::is_void_v<Published>) {
            if constexpr (kApplyReturnsNothing)
                publish();
            else
                publish(std::move(*applied));
            return true;
        } else if constexpr (kApplyReturnsNothing) {
            return publish();
        } else {
            return publish(std::move(*applied));
        }
    }

private:
    friend struct MetadataRouteFenceTestPeer;

    template <class R>
    bool ticket_is_current(const RouteTicket& ticket, std::optional<std::uint64_t> lease,
                           R&& resolve) const {
        const auto current = std::forward<R>(resolve)();
        if (!current || *current != ticket.route) return false;
        if (epoch_ != ticket.epoch) return false;
        if (revision_of(ticket.route.connection_id) != ticket.revision) return false;
        return !lease || lease_scopes_.scope_token_matches(route_lease_scope(ticket.route), *lease);
    }
    // The lock held.
    std::uint64_t revision_of(std::string_view connection_id) const;
    void bump_route(std::string_view connection_id);
    void clear_all_routes();

    // Route keys hashed and compared without regard to ASCII case, so that a look-up by the id as
    // given finds its route without building a lower-cased copy first.
    struct RouteKeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept;
    };
    struct RouteKeyEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };

    mutable std::mutex mutex_;
    std::uint64_t epoch_ = 0;
    std::unordered_map<std::string, std::uint64_t, RouteKeyHash, RouteKeyEqual> route_revisions_;
    ozmira_runtime_safety::ScopeRegistry lease_scopes_;
};

// Every route advance of the callers that may run without a fence (tests, early start-up): with
// `fence` absent the action simply runs.
template <class A>
decltype(auto) advance_all_routes_or_run(MetadataRouteFenceState* fence, A&& action) {
    if (!fence) return std::forward<A>(action)();
    return fence->advance_all_routes([] { return true; }, std::forward<A>(action));
}
// One route when the caller knows its connection id, all routes when it does not.
template <class A>
decltype(auto) advance_route_or_all(MetadataRouteFenceState* fence,
                                    const std::optional<std::string>& connection_id, A&& action) {
    if (!fence) return std::forward<A>(action)();
    if (connection_id) return fence->advance_route(*connection_id, std::forward<A>(action));
    return fence->advance_all_routes([] { return true; }, std::forward<A>(action));
}

}  // namespace ozmira_halvo::state::broker_state
