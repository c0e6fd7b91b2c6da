#include "state/broker_state/metadata_route_fence_state.hpp"

#include <limits>

#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::state::broker_state {

namespace {
void bump(std::uint64_t& value) {
    if (value != std::numeric_limits<std::uint64_t>::max()) ++value;
}
}  // namespace

std::uint64_t MetadataRouteFenceState::global_epoch() const {
    std::lock_guard lock(mutex_);
    return epoch_;
}

std::uint64_t MetadataRouteFenceState::revision_of(const std::string& connection_id) const {
    const auto it = route_revisions_.find(connection_id);
    return it == route_revisions_.end() ? 0 : it->second;
}

std::uint64_t MetadataRouteFenceState::route_revision(const std::string& route) const {
    std::lock_guard lock(mutex_);
    return revision_of(route);
}

std::uint64_t MetadataRouteFenceState::advance_route(const std::string& route) {
    std::lock_guard lock(mutex_);
    auto& revision = route_revisions_[route];
    bump(revision);
    return revision;
}

void MetadataRouteFenceState::advance_route_with(const std::string& route,
                                                 const std::function<void()>& step) {
    std::lock_guard lock(mutex_);
    bump(route_revisions_[route]);
    if (step) step();
}

bool MetadataRouteFenceState::advance_route_if(const std::string& route,
                                               const std::function<bool()>& check,
                                               const std::function<void()>& step) {
    std::lock_guard lock(mutex_);
    if (check && !check()) return false;
    bump(route_revisions_[route]);
    if (step) step();
    return true;
}

bool MetadataRouteFenceState::advance_routes_if(const std::vector<std::string>& routes,
                                                const std::function<bool()>& check,
                                                const std::function<void()>& step) {
    std::lock_guard lock(mutex_);
    if (check && !check()) return false;
    for (const auto& route : routes) bump(route_revisions_[route]);
    if (step) step();
    return true;
}

bool MetadataRouteFenceState::advance_route_for_status(const std::string& connection_id,
                                                       const std::function<bool()>& step) {
    std::lock_guard lock(mutex_);
    if (!step()) return false;
    bump(route_revisions_[connection_id]);
    return true;
}

void MetadataRouteFenceState::run_fenced(const std::function<void()>& step) const {
    std::lock_guard lock(mutex_);
    if (step) step();
}

std::optional<RouteTicket> MetadataRouteFenceState::with_current_route(
    const RouteIdentity& expected, const RouteResolver& current) const {
    std::lock_guard lock(mutex_);
    if (current() != expected) return std::nullopt;
    RouteTicket ticket{expected, epoch_, std::nullopt};
    if (auto it = route_revisions_.find(expected.connection_id); it != route_revisions_.end())
        ticket.revision = it->second;
    return ticket;
}

bool MetadataRouteFenceState::with_current_route_checked(const RouteTicket& ticket,
                                                         const RouteResolver& current,
                                                         const std::function<void()>& apply) const {
    std::lock_guard lock(mutex_);
    if (epoch_ != ticket.epoch) return false;
    std::optional<std::uint64_t> revision;
    if (auto it = route_revisions_.find(ticket.route.connection_id); it != route_revisions_.end())
        revision = it->second;
    if (revision != ticket.revision) return false;
    if (current() != ticket.route) return false;
    if (apply) apply();
    return true;
}

void MetadataRouteFenceState::advance_all(bool reset_adapter_revisions,
                                          const std::function<void()>& step) {
    std::lock_guard lock(mutex_);
    bump(epoch_);
    route_revisions_.clear();
    lease_scopes_.clear_scopes();
    if (reset_adapter_revisions) adapter_revisions_.clear();
    if (step) step();
}

void MetadataRouteFenceState::advance_all_when(const std::function<bool()>& decide,
                                               const std::function<void()>& step) {
    std::lock_guard lock(mutex_);
    if (decide && decide()) {
        bump(epoch_);
        route_revisions_.clear();
        lease_scopes_.clear_scopes();
    }
    if (step) step();
}

void advance_all_routes_for_logout(MetadataRouteFenceState& fence,
                                   auth_state::SessionState& session) {
    fence.advance_all(false, [&] { session.clear_adapter_sessions(); });
}

void advance_all_routes_with_revisions(MetadataRouteFenceState& fence) {
    fence.advance_all(true, {});
}

void advance_all_routes(MetadataRouteFenceState& fence, const std::function<void()>& step) {
    fence.advance_all(false, step);
}

}  // namespace ozmira_halvo::state::broker_state
