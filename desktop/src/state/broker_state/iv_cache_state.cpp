/*
 * Stores the latest result per option contract together with the volatility surfaces those results
 * feed. Upserts and removals change both maps under both locks, while each read takes the one lock
 * it needs.
 */
#include "state/broker_state/iv_cache_state.hpp"

#include <mutex>

namespace ozmira_halvo::state::broker_state {

void IvCacheState::iv_cache_upsert(std::string_view contract_id, const IvSurfaceQuote& quote,
                                   IvCacheEntry entry) {
    std::unique_lock entries_lock(entries_mutex_);
    std::unique_lock surfaces_lock(surfaces_mutex_);
    auto surface = surfaces_.find(std::string_view(entry.product_kind_key));
    // The key is copied because the entry still needs it when it is moved into the map below; the
    // surface has to be updated before that move.
    if (surface == surfaces_.end()) surface = surfaces_.try_emplace(entry.product_kind_key).first;
    surface->second.upsert_point(entry.expiry_epoch_ms, quote.strike, quote.iv, quote.aux_value,
                                 quote.updated_ms, quote.diagnostics);
    if (auto stored = entries_.find(contract_id); stored != entries_.end())
        stored->second = std::move(entry);
    else
        entries_.emplace(std::string(contract_id), std::move(entry));
}

void IvCacheState::iv_cache_remove(std::string_view contract_id, std::int64_t expiry_epoch_ms,
                                   double strike) {
    std::unique_lock entries_lock(entries_mutex_);
    std::unique_lock surfaces_lock(surfaces_mutex_);
    auto stored = entries_.find(contract_id);
    if (stored == entries_.end()) return;
    // Moved out first, since erasing the entry destroys the string that leads to its surface. The
    // point itself is chosen by the caller's expiry and strike, not by the entry's.
    const std::string key = std::move(stored->second.product_kind_key);
    entries_.erase(stored);
    auto surface = surfaces_.find(std::string_view(key));
    if (surface == surfaces_.end()) return;
    surface->second.remove_point(expiry_epoch_ms, strike);
    if (surface->second.empty()) surfaces_.erase(surface);
}

std::optional<IvCacheEntry> IvCacheState::iv_cache_entry(std::string_view contract_id) const {
    std::shared_lock lock(entries_mutex_);
    const auto stored = entries_.find(contract_id);
    if (stored == entries_.end()) return std::nullopt;
    return stored->second;
}

// Goes by the surface alone, so it can answer for a strike that no stored contract has.
std::optional<SurfaceLookup> IvCacheState::iv_cache_surface_lookup(
    std::string_view product_kind_key, std::int64_t expiry_epoch_ms, double strike,
    std::int64_t now_ms, std::int64_t max_age_ms, SurfaceLookupMode mode) const {
    std::shared_lock lock(surfaces_mutex_);
    const auto surface = surfaces_.find(product_kind_key);
    if (surface == surfaces_.end()) return std::nullopt;
    return surface->second.lookup(expiry_epoch_ms, strike, now_ms, max_age_ms, mode);
}

}  // namespace ozmira_halvo::state::broker_state
