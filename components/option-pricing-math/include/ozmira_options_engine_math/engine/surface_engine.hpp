// IvSurface: the implied volatilities last computed for the options of one product and option
// kind, as points keyed by (expiry, strike), and the volatility at a requested point, also where
// that point is missing, by interpolating between fresh neighbours.
//
// The Greeks task stores the volatility it used for an option tick and asks for a stored or
// interpolated one in place of a fresh solve. The surface does no input or output, reads no clock
// (callers pass the current time) and takes no locks: its owner guards it (lookups under a read
// lock, changes under the write lock).
//
// Strikes are ordered numerically, NaN equal to NaN and above every number; keys compare exactly.
// Inputs are not validated: a NaN or negative strike is stored like any other, and interpolation
// along strikes refuses strikes that are not positive.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_options_engine_math/surface/quote_store.hpp"

namespace ozmira_options_engine_math::engine::surface_engine {

using pricing_engine::Diagnostics;
using surface::quote_store::QuoteId;
using surface::quote_store::QuoteStore;
using surface::quote_store::SurfaceQuote;

enum class SurfaceLookupMode : std::uint8_t {
    StrikeOnly,        // along the strikes of the requested expiry
    ExpiryOnly,        // along the expiries of the requested strike
    StrikeThenExpiry,  // along strikes; if that gives nothing, along expiries
    ExpiryThenStrike,  // along expiries; if that gives nothing, along strikes
};

// How a looked-up volatility was obtained: a stored point, or interpolated between two.
enum class SurfaceSource : std::uint8_t { Direct, Interpolated };

// "Direct", "Interpolated".
std::string_view to_string(SurfaceSource source) noexcept;

struct SurfaceLookup {
    std::optional<double> aux_value;
    Diagnostics diagnostics;
    double iv = 0.0;
    std::int64_t updated_ms = 0;
    bool interpolated = false;

    SurfaceSource source() const noexcept {
        return interpolated ? SurfaceSource::Interpolated : SurfaceSource::Direct;
    }
};

// Numeric order with NaN equal to NaN and greater than every number.
struct StrikeLess {
    bool operator()(double a, double b) const noexcept {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    }
};

struct SurfaceOptions {
    // How far a point's time may lie ahead of the caller's clock and still count as fresh.
    std::int64_t future_tolerance_ms = 5000;
    // Two neighbours' aux values combine to the larger (true) or the smaller (false).
    bool aux_combine_max = false;
};

class IvSurface {
public:
    IvSurface() = default;
    explicit IvSurface(SurfaceOptions options) : options_(options) {}

    // Stores the point; a point that keeps its (expiry, strike) keeps its id. Indexes found to
    // disagree about the pair are healed: both entries and both quotes give way to one new id.
    void upsert_point(std::int64_t expiry, double strike, double iv,
                      std::optional<double> aux_value, std::int64_t updated_ms,
                      const Diagnostics& diagnostics);

    // Removes the pair; an absent pair changes nothing. Disagreeing index entries are both
    // removed, with their quotes, and reported as a warning.
    void remove_point(std::int64_t expiry, double strike);

    // The fresh point at (expiry, strike), or a value interpolated between fresh neighbours,
    // searching in the mode's order; none when nothing fresh is found. A stale exact point is
    // never replaced by interpolation.
    std::optional<SurfaceLookup> lookup(std::int64_t expiry, double strike, std::int64_t now_ms,
                                        std::int64_t max_age_ms, SurfaceLookupMode mode) const;

    // True once every point is gone: the owner then drops the surface.
    bool empty() const noexcept {
        return store_.empty() && by_expiry_.empty() && by_strike_.empty();
    }
    std::size_t size() const noexcept { return store_.size(); }

private:
    friend struct IvSurfaceTestAccess;

    using StrikeIndex = std::map<double, QuoteId, StrikeLess>;
    using ExpiryIndex = std::map<std::int64_t, QuoteId>;

    bool fresh(const SurfaceQuote& quote, std::int64_t now_ms, std::int64_t max_age_ms) const;
    std::optional<SurfaceLookup> along_strikes(std::int64_t expiry, double strike,
                                               std::int64_t now_ms, std::int64_t max_age_ms) const;
    std::optional<SurfaceLookup> along_expiries(std::int64_t expiry, double strike,
                                                std::int64_t now_ms, std::int64_t max_age_ms) const;
    SurfaceLookup interpolate(const SurfaceQuote& lower, const SurfaceQuote& upper, double w) const;

    QuoteStore store_;
    SurfaceOptions options_;
    std::map<std::int64_t, StrikeIndex> by_expiry_;
    std::map<double, ExpiryIndex, StrikeLess> by_strike_;
};

}  // namespace ozmira_options_engine_math::engine::surface_engine
