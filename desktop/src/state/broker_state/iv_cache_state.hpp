// The implied volatilities the Greeks computation arrived at: the last result of every option
// contract it priced, and one surface per product and option kind ("SHFE\ag\call") fed with the
// same results. The computation reuses a result while its inputs stand still and falls back to
// the surface where no volatility can be implied from the option's own price; the surface batches
// read the results back. Nothing is kept on disk, and a logout keeps it all: the batches skip what
// is no longer subscribed.
//
// Two reader-writer locks, one over the results and one over the surfaces. A writer holds both,
// the results' first, so that a result and its surface point change together and no two writers
// can deadlock; a reader takes one, so it may see a result whose point is being replaced.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_options_engine_math/engine/surface_engine.hpp"
#include "state/broker_state/contract_key_hash.hpp"

namespace ozmira_halvo::state::broker_state {

using ozmira_options_engine_math::engine::surface_engine::IvSurface;
using ozmira_options_engine_math::engine::surface_engine::SurfaceLookup;
using ozmira_options_engine_math::engine::surface_engine::SurfaceLookupMode;

// One option contract's last result. Only `product_kind_key` (its surface) and `expiry_epoch_ms`
// mean anything to the cache; the rest is handed back as stored.
struct IvCacheEntry {
    std::string product_kind_key;
    std::string underlying_contract_id;
    std::string source;  // "Direct" or "Interpolated": how the volatility was obtained
    std::int64_t expiry_epoch_ms = 0;
    double strike = 0.0;
    double iv = 0.0;
    std::int64_t last_update_ms = 0;
    double delta = 0.0;
    double gamma = 0.0;
    double vega = 0.0;
    double theta = 0.0;
    double rho = 0.0;
    double underlying_price = 0.0;
    double option_price = 0.0;
    std::uint32_t warning_flags = 0;
    ozmira_options_engine_math::engine::pricing_engine::GreekUnits greek_units;
    bool converged = false;

    friend bool operator==(const IvCacheEntry&, const IvCacheEntry&) = default;
};

// The point a result puts on its surface, at the entry's expiry.
struct IvSurfaceQuote {
    double strike = 0.0;
    double iv = 0.0;
    std::optional<double> aux_value;
    std::int64_t updated_ms = 0;
    ozmira_options_engine_math::engine::pricing_engine::Diagnostics diagnostics;
};

class IvCacheState {
public:
    // Stores the entry (replacing the contract's previous one) and its point on the entry's
    // surface, made when missing.
    void iv_cache_upsert(std::string_view contract_id, const IvSurfaceQuote& quote,
                         IvCacheEntry entry);

    // Removes the contract's entry and the point (expiry, strike) of its surface; a surface left
    // without points goes too. A contract without an entry changes nothing.
    void iv_cache_remove(std::string_view contract_id, std::int64_t expiry_epoch_ms, double strike);

    std::optional<IvCacheEntry> iv_cache_entry(std::string_view contract_id) const;
    // What `read` makes of the contract's entry (null when there is none), read in place under the
    // entries' lock: a caller that mostly compares the entry's prices copies it only on a match.
    template <class Read>
    decltype(auto) iv_cache_read_entry(std::string_view contract_id, Read&& read) const {
        std::shared_lock lock(entries_mutex_);
        const auto stored = entries_.find(contract_id);
        return read(stored == entries_.end() ? nullptr : &stored->second);
    }

    // What `read` makes of each contract's entry (null when there is none), in the order given,
    // all under one taking of the entries' lock: a flush of hundreds of contracts would otherwise
    // queue behind the Greeks workers' updates once per contract.
    template <class Read>
    void iv_cache_read_entries(std::span<const std::string> contract_ids, Read&& read) const {
        std::shared_lock lock(entries_mutex_);
        for (const auto& id : contract_ids) {
            const auto stored = entries_.find(std::string_view(id));
            read(id, stored == entries_.end() ? nullptr : &stored->second);
        }
    }

    // The surface's fresh or interpolated volatility at (expiry, strike); none without such a
    // surface (the key compared byte by byte) or without a fresh point to go by.
    std::optional<SurfaceLookup> iv_cache_surface_lookup(std::string_view product_kind_key,
                                                         std::int64_t expiry_epoch_ms,
                                                         double strike, std::int64_t now_ms,
                                                         std::int64_t max_age_ms,
                                                         SurfaceLookupMode mode) const;

private:
    mutable std::shared_mutex entries_mutex_;  // always taken before `surfaces_mutex_`
    ContractMap<IvCacheEntry> entries_;
    mutable std::shared_mutex surfaces_mutex_;
    std::map<std::string, IvSurface, std::less<>> surfaces_;
};

}  // namespace ozmira_halvo::state::broker_state
