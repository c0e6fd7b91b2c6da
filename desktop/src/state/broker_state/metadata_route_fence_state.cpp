#include "state/broker_state/metadata_route_fence_state.hpp"

#include <limits>

namespace ozmira_halvo::state::broker_state {

namespace {
void route_fence_saturating_bump(std::uint64_t& value) {
    if (value != std::numeric_limits<std::uint64_t>::max()) ++value;
}
}  // namespace

std::string route_fence_key(std::string_view connection_id) {
    std::string key(connection_id);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::string route_lease_scope(const RouteIdentity& route) {
    std::string scope = route.adapter_kind;
    scope.push_back('\0');
    scope += route_fence_key(route.connection_id);
    return scope;
}

std::uint64_t MetadataRouteFenceState::global_epoch() const {
    std::lock_guard lock(mutex_);
    return epoch_;
}

std::uint64_t MetadataRouteFenceState::route_revision(std::string_view connection_id) const {
    std::lock_guard lock(mutex_);
    return revision_of(connection_id);
}

std::uint64_t MetadataRouteFenceState::revision_of(std::string_view connection_id) const {
    const auto it = route_revisions_.find(route_fence_key(connection_id));
    return it == route_revisions_.end() ? 0 : it->second;
}

void MetadataRouteFenceState::bump_route(std::string_view connection_id) {
    route_fence_saturating_bump(route_revisions_[route_fence_key(connection_id)]);
}

void MetadataRouteFenceState::clear_all_routes() {
    route_fence_saturating_bump(epoch_);
    route_revisions_.clear();
    lease_scopes_.clear_scopes();
}

RouteLease MetadataRouteFenceState::route_revision_is_current(const RouteTicket& ticket) noexcept {
    std::lock_guard lock(mutex_);
    if (epoch_ != ticket.epoch || revision_of(ticket.route.connection_id) != ticket.revision)
        return {};
    const auto token = lease_scopes_.register_scope(route_lease_scope(ticket.route));
    if (!token) return {};
    return {true, *token};
}

}  // namespace ozmira_halvo::state::broker_state
