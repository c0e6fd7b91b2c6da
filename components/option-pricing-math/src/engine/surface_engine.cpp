/*
 * Stores implied volatilities by expiry and strike and answers lookups with a stored point or one
 * interpolated between two neighbours. Quotes live in store_, while by_expiry_ and by_strike_ hold
 * their ids so that a search can run along either axis. upsert_point and remove_point have to keep
 * both indexes and the store in step, because lookups rely on that agreement. lookup picks the
 * axis, search_row finds the points and checks their age, and interpolate blends a pair of
 * neighbours.
 */
#include "ozmira_options_engine_math/engine/surface_engine.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_options_engine_math::engine::surface_engine {

namespace {

constexpr std::string_view kLogTarget = "ozmira_options_engine_math::engine::surface_engine";

// Saturates instead of wrapping: a difference of 2^63 becomes the largest int64, not a negative
// number.
std::int64_t clamp_to_int64(__int128 value) noexcept {
    constexpr __int128 lo = std::numeric_limits<std::int64_t>::min();
    constexpr __int128 hi = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp(value, lo, hi));
}

// The fields are filled by position, so this list must follow the declaration order of
// SurfaceLookup. The final false marks the result as not interpolated.
SurfaceLookup as_stored(const SurfaceQuote& quote) {
    return {quote.aux_value, quote.diagnostics, quote.iv, quote.updated_ms, false};
}

// The entry of `key` in `index`, if any.
template <class Index, class Key>
std::optional<QuoteId> entry(const Index& index, const Key& key) {
    const auto it = index.find(key);
    return it == index.end() ? std::nullopt : std::optional(it->second);
}

// Removes `inner_key` from `outer[outer_key]`, dropping the inner map once it is empty; the id it
// held, if any.
template <class Outer, class OuterKey, class InnerKey>
std::optional<QuoteId> take_entry(Outer& outer, const OuterKey& outer_key,
                                  const InnerKey& inner_key) {
    const auto inner = outer.find(outer_key);
    if (inner == outer.end()) return std::nullopt;
    const auto it = inner->second.find(inner_key);
    if (it == inner->second.end()) return std::nullopt;
    const QuoteId id = it->second;
    inner->second.erase(it);
    // Dropping the empty row lets the lookups treat a missing row and a row without points alike.
    if (inner->second.empty()) outer.erase(inner);
    return id;
}

}  // namespace

std::string_view to_string(SurfaceSource source) noexcept {
    return source == SurfaceSource::Interpolated ? "Interpolated" : "Direct";
}

// Looks the point up in both indexes first, because the ids found decide whether its quote is
// overwritten in place, a one-sided entry is completed, or the point is rebuilt under a new id.
void IvSurface::upsert_point(std::int64_t expiry, double strike, double iv,
                             std::optional<double> aux_value, std::int64_t updated_ms,
                             const Diagnostics& diagnostics) {
    std::optional<QuoteId> id1;
    if (const auto it = by_expiry_.find(expiry); it != by_expiry_.end())
        id1 = entry(it->second, strike);
    std::optional<QuoteId> id2;
    if (const auto it = by_strike_.find(strike); it != by_strike_.end())
        id2 = entry(it->second, expiry);

    if (id1 && id2 && *id1 == *id2) {
        // The point is there under both indexes: only its quote changes (a held option's every
        // new price comes this way).
        store_.put(*id1, SurfaceQuote{aux_value, diagnostics, iv, updated_ms, false});
        return;
    }
    QuoteId id;
    // The indexes disagree about this point. Both entries and both quotes go, so that neither old
    // id is left behind, and the point starts again under a fresh id.
    if (id1 && id2) {
        take_entry(by_expiry_, expiry, strike);
        take_entry(by_strike_, strike, expiry);
        store_.erase(*id1);
        store_.erase(*id2);
        id = store_.take_id();
    } else if (id2) {
        id = *id2;
    } else if (id1) {
        id = *id1;
    } else {
        id = store_.take_id();
    }
    store_.put(id, SurfaceQuote{aux_value, diagnostics, iv, updated_ms, false});

    std::vector<QuoteId> replaced;
    const auto insert = [&](auto& inner, const auto& key) {
        auto [it, inserted] = inner.try_emplace(key, id);
        if (!inserted && it->second != id) {
            if (std::find(replaced.begin(), replaced.end(), it->second) == replaced.end()) {
                replaced.push_back(it->second);
            }
            it->second = id;
        }
    };
    // The subscript creates the row or column when this is its first point. Both indexes must end
    // up with the same id, or the next update takes the divergent branch above.
    insert(by_expiry_[expiry], strike);
    insert(by_strike_[strike], expiry);
    for (const QuoteId old : replaced) store_.erase(old);
}

// Removing a point that does not exist does nothing. Entries leave the indexes before their quotes
// leave the store, so no index entry for this point is left with an id that has no quote.
void IvSurface::remove_point(std::int64_t expiry, double strike) {
    const std::optional<QuoteId> by_expiry_id = take_entry(by_expiry_, expiry, strike);
    const std::optional<QuoteId> by_strike_id = take_entry(by_strike_, strike, expiry);
    std::vector<QuoteId> taken;
    if (by_expiry_id) taken.push_back(*by_expiry_id);
    // Normally both indexes give the same id, which must be listed once. An id found only by
    // strike still counts, since it differs from an empty optional. Two ids in the list therefore
    // mean the indexes disagreed.
    if (by_strike_id && by_strike_id != by_expiry_id) taken.push_back(*by_strike_id);
    if (taken.size() == 2) {
        OZ_LOG_WARN(
            kLogTarget,
            "[IvSurface] remove_point detected divergent ids for (expiry={}, strike={}): [{}]",
            expiry, strike, fmt::join(taken, ", "));
    }
    for (const QuoteId id : taken) store_.erase(id);
}

// A quote dated after now is judged by the future tolerance alone, any other by its age, and both
// limits are inclusive. With now 10000 and a maximum age of 5000, a quote from 5000 is fresh and
// one from 4999 is not.
bool IvSurface::fresh(const SurfaceQuote& quote, std::int64_t now_ms,
                      std::int64_t max_age_ms) const {
    // The 128-bit difference cannot overflow, even for timestamps at opposite ends of the int64
    // range.
    const __int128 ahead = static_cast<__int128>(quote.updated_ms) - now_ms;
    if (ahead > 0) return ahead <= options_.future_tolerance_ms;
    return clamp_to_int64(static_cast<__int128>(now_ms) - quote.updated_ms) <= max_age_ms;
}

// Here w is the share of the upper quote: volatilities 0.20 and 0.30 with w = 0.25 give 0.225. The
// warnings of both quotes carry over, with SURFACE added. The caller has already checked that both
// quotes are fresh.
SurfaceLookup IvSurface::interpolate(const SurfaceQuote& lower, const SurfaceQuote& upper,
                                     double w) const {
    SurfaceLookup out;
    out.iv = lower.iv + (upper.iv - lower.iv) * w;
    out.diagnostics = Diagnostics{
        lower.diagnostics.warning_flags | upper.diagnostics.warning_flags | pricing_engine::SURFACE,
        0, true};
    // The result carries the newer of the two times, so the older neighbour's age cannot be read
    // from it.
    out.updated_ms = std::max(lower.updated_ms, upper.updated_ms);
    out.interpolated = true;
    if (lower.aux_value && upper.aux_value) {
        const double a = *lower.aux_value;
        const double b = *upper.aux_value;
        // NaN is sorted out first because std::max and std::min would give an answer that depends
        // on argument order. If one value is NaN the other wins; if both are, the result is NaN.
        if (std::isnan(a)) {
            out.aux_value = b;
        } else if (std::isnan(b)) {
            out.aux_value = a;
        } else {
            out.aux_value = options_.aux_combine_max ? std::max(a, b) : std::min(a, b);
        }
    } else {
        out.aux_value = lower.aux_value ? lower.aux_value : upper.aux_value;
    }
    return out;
}

namespace {

// The result of searching one row of an index for a key: the fresh exact point, or the two fresh
// neighbours around a missing key, or nothing.
template <class Key>
struct RowSearch {
    const SurfaceQuote* exact = nullptr;
    const SurfaceQuote* lower = nullptr;
    const SurfaceQuote* upper = nullptr;
    Key lower_key{};
    Key upper_key{};
};

template <class Row, class Key, class Fresh>
std::optional<RowSearch<Key>> search_row(const Row& row, const Key& key, const QuoteStore& store,
                                         Fresh fresh) {
    RowSearch<Key> out;
    if (const auto exact = row.find(key); exact != row.end()) {
        // A stale exact point is never replaced by interpolation.
        const SurfaceQuote* quote = store.find(exact->second);
        // An id without a quote in the store is treated like a stale point.
        if (!quote || !fresh(*quote)) return std::nullopt;
        out.exact = quote;
        return out;
    }
    const auto upper = row.upper_bound(key);
    // Both neighbours must exist, so nothing is extrapolated. With keys 90, 100 and 110, a search
    // for 95 finds 90 and 100, while 85 and 115 find nothing. A stale neighbour ends the search;
    // the next one out is not tried.
    if (upper == row.end() || upper == row.begin()) return std::nullopt;
    const auto lower = std::prev(upper);
    out.lower = store.find(lower->second);
    out.upper = store.find(upper->second);
    if (!out.lower || !out.upper || !fresh(*out.lower) || !fresh(*out.upper)) return std::nullopt;
    out.lower_key = lower->first;
    out.upper_key = upper->first;
    return out;
}

}  // namespace

std::optional<SurfaceLookup> IvSurface::along_strikes(std::int64_t expiry, double strike,
                                                      std::int64_t now_ms,
                                                      std::int64_t max_age_ms) const {
    const auto row = by_expiry_.find(expiry);
    if (row == by_expiry_.end()) return std::nullopt;
    const auto found = search_row(row->second, strike, store_, [&](const SurfaceQuote& q) {
        return fresh(q, now_ms, max_age_ms);
    });
    if (!found) return std::nullopt;
    // An exact hit returns before the strike checks below, which matter only for interpolation.
    if (found->exact) return as_stored(*found->exact);
    const double k_lo = found->lower_key;
    const double k_hi = found->upper_key;
    // Log-strike interpolation needs positive strikes that are apart.
    if (!(std::fabs(k_hi - k_lo) >= 1e-12) || !(strike > 0 && k_lo > 0 && k_hi > 0)) {
        return std::nullopt;
    }
    // Strikes 100 and 121 with a target of 110 give log(1.1) / log(1.21) = 0.5, the midpoint in
    // log terms.
    const double w = (std::log(strike) - std::log(k_lo)) / (std::log(k_hi) - std::log(k_lo));
    return interpolate(*found->lower, *found->upper, w);
}

std::optional<SurfaceLookup> IvSurface::along_expiries(std::int64_t expiry, double strike,
                                                       std::int64_t now_ms,
                                                       std::int64_t max_age_ms) const {
    const auto column = by_strike_.find(strike);
    if (column == by_strike_.end()) return std::nullopt;
    const auto found = search_row(column->second, expiry, store_, [&](const SurfaceQuote& q) {
        return fresh(q, now_ms, max_age_ms);
    });
    if (!found) return std::nullopt;
    if (found->exact) return as_stored(*found->exact);
    const double e_lo = static_cast<double>(found->lower_key);
    const double e_hi = static_cast<double>(found->upper_key);
    // Time is weighted linearly: expiries 1000 and 3000 with a target of 1500 give 0.25.
    const double w = (static_cast<double>(expiry) - e_lo) / (e_hi - e_lo);
    return interpolate(*found->lower, *found->upper, w);
}

std::optional<SurfaceLookup> IvSurface::lookup(std::int64_t expiry, double strike,
                                               std::int64_t now_ms, std::int64_t max_age_ms,
                                               SurfaceLookupMode mode) const {
    switch (mode) {
        case SurfaceLookupMode::StrikeOnly:
            return along_strikes(expiry, strike, now_ms, max_age_ms);
        case SurfaceLookupMode::ExpiryOnly:
            return along_expiries(expiry, strike, now_ms, max_age_ms);
        case SurfaceLookupMode::StrikeThenExpiry:
            // Any empty result leads to the second axis, whatever the cause. A stale exact point
            // still blocks an answer there, because the other index leads to the same quote.
            if (auto found = along_strikes(expiry, strike, now_ms, max_age_ms)) return found;
            return along_expiries(expiry, strike, now_ms, max_age_ms);
        case SurfaceLookupMode::ExpiryThenStrike:
            if (auto found = along_expiries(expiry, strike, now_ms, max_age_ms)) return found;
            return along_strikes(expiry, strike, now_ms, max_age_ms);
    }
    // Reached only if mode holds a value outside the enumerators above.
    return std::nullopt;
}

}  // namespace ozmira_options_engine_math::engine::surface_engine
