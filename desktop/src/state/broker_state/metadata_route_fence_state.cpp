/*
 * Holds the non-template half of the route fence: the key helpers, the revision map's hashing and
 * the locked bookkeeping. The public methods take mutex_ themselves, while revision_of, bump_route
 * and clear_all_routes expect it to be held already. Calling a public method from under the lock
 * would therefore lock the same std::mutex twice.
 */
#include "state/broker_state/metadata_route_fence_state.hpp"

#include <limits>

namespace ozmira_halvo::state::broker_state {

namespace {
// Stops at the maximum, since wrapping would give 0, the revision that stands for a route never
// advanced.
void route_fence_saturating_bump(std::uint64_t& value) {
    if (value != std::numeric_limits<std::uint64_t>::max()) ++value;
}
char route_fence_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string route_fence_key(std::string_view connection_id) {
    std::string key(connection_id);
    for (char& c : key) c = route_fence_lower(c);
    return key;
}

std::string route_lease_scope(const RouteIdentity& route) {
    std::string scope = route.adapter_kind;
    // The separator keeps the two parts distinct: without it "ab" with "c" and "a" with "bc" would
    // give the same scope.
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

// Must fold case exactly as RouteKeyEqual does, or "Conn1" and "conn1" would compare equal yet
// hash apart and the look-up would miss.
std::size_t MetadataRouteFenceState::RouteKeyHash::operator()(std::string_view id) const noexcept {
    // FNV-1a over the lower-cased bytes.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : id) {
        hash ^= static_cast<unsigned char>(route_fence_lower(c));
        hash *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}

bool MetadataRouteFenceState::RouteKeyEqual::operator()(std::string_view a,
                                                        std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (route_fence_lower(a[i]) != route_fence_lower(b[i])) return false;
    return true;
}

std::uint64_t MetadataRouteFenceState::revision_of(std::string_view connection_id) const {
    const auto it = route_revisions_.find(connection_id);
    return it == route_revisions_.end() ? 0 : it->second;
}

void MetadataRouteFenceState::bump_route(std::string_view connection_id) {
    auto it = route_revisions_.find(connection_id);
    // A new route is stored at 0 and bumped below, so its first advance yields 1.
    if (it == route_revisions_.end())
        it = route_revisions_.emplace(route_fence_key(connection_id), 0).first;
    route_fence_saturating_bump(it->second);
}

// Revisions restart at 0 here, so the epoch is what tells old tickets apart: one taken at epoch 3,
// revision 2 stays stale at epoch 4 even after two new advances bring the revision back to 2.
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
    // Without a token the lease is refused, although the ticket itself was current.
    if (!token) return {};
    return {true, *token};
}

}  // namespace ozmira_halvo::state::broker_state
