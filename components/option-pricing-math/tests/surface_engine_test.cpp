// The implied-volatility surface: freshness, exact points, interpolation along strikes and
// expiries in every mode, the ids of the quote store, and healing of disagreeing indexes.
#include "ozmira_options_engine_math/engine/surface_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_options_engine_math::engine::surface_engine {

// Makes the two indexes disagree about a pair, as a fault elsewhere might.
struct IvSurfaceTestAccess {
    // Writes the strike index and the store but leaves by_expiry_ alone. After an ordinary upsert
    // of the same pair the two indexes then hold different ids, and both ids have a quote in the
    // store.
    static void point_strike_index_at(IvSurface& s, std::int64_t expiry, double strike, QuoteId id,
                                      double iv) {
        s.by_strike_[strike][expiry] = id;
        s.store_.put(id, SurfaceQuote{std::nullopt, {}, iv, 0, false});
    }
    static const QuoteStore& store(const IvSurface& s) { return s.store_; }
    // Looks up with find at both levels, so a missing expiry and a missing strike both give
    // nullopt and asking never adds an empty row.
    static std::optional<QuoteId> id_by_expiry(const IvSurface& s, std::int64_t e, double k) {
        const auto row = s.by_expiry_.find(e);
        if (row == s.by_expiry_.end()) return std::nullopt;
        const auto it = row->second.find(k);
        // The id is wrapped in an optional because nullopt and a bare integer have no common type
        // for the conditional operator.
        return it == row->second.end() ? std::nullopt : std::optional(it->second);
    }
    // The same pair read through the other index, strike first and then expiry. Comparing its
    // answer with that of id_by_expiry shows whether the two indexes agree.
    static std::optional<QuoteId> id_by_strike(const IvSurface& s, std::int64_t e, double k) {
        const auto column = s.by_strike_.find(k);
        if (column == s.by_strike_.end()) return std::nullopt;
        const auto it = column->second.find(e);
        return it == column->second.end() ? std::nullopt : std::optional(it->second);
    }
};

}  // namespace ozmira_options_engine_math::engine::surface_engine

namespace {

using namespace ozmira_options_engine_math::engine::surface_engine;
using ozmira_options_engine_math::engine::pricing_engine::LOW_VEGA;
using ozmira_options_engine_math::engine::pricing_engine::MAX_ITER;
using ozmira_options_engine_math::engine::pricing_engine::SURFACE;
using Access = IvSurfaceTestAccess;

constexpr std::int64_t kNow = 1'700'000'000'000;
// Ten seconds, deliberately different from the five seconds allowed ahead of now, so the two
// limits cannot be mistaken for each other in the freshness cases.
constexpr std::int64_t kMaxAge = 10'000;
// The three expiries are 10,000,000,000 ms apart, which puts kE2 exactly halfway between kE1 and
// kE3. The expected value of 0.30 in the tests along expiries depends on this spacing.
constexpr std::int64_t kE1 = 1'710'000'000'000;
constexpr std::int64_t kE2 = 1'720'000'000'000;
constexpr std::int64_t kE3 = 1'730'000'000'000;
constexpr SurfaceLookupMode kAllModes[] = {
    SurfaceLookupMode::StrikeOnly, SurfaceLookupMode::ExpiryOnly,
    SurfaceLookupMode::StrikeThenExpiry, SurfaceLookupMode::ExpiryThenStrike};

// The 4 iterations mark a quote that was solved for and stored. An interpolated quote is expected
// to report 0, so the two can be told apart.
Diagnostics solved(std::uint32_t flags = 0) {
    return Diagnostics{flags, 4, true};
}

TEST(IvSurface, FreshExactPointComesBackAsStoredInEveryMode) {
    IvSurface s;
    // The flag, the auxiliary value and the time offset all differ from empty or zero, so a field
    // lost on the way through the store shows up below.
    s.upsert_point(kE1, 100, 0.25, 0.5, kNow - 100, solved(LOW_VEGA));
    for (SurfaceLookupMode mode : kAllModes) {
        auto found = s.lookup(kE1, 100, kNow, kMaxAge, mode);
        ASSERT_TRUE(found);
        // Exact equality is intended: a stored volatility is handed back without arithmetic,
        // whereas interpolated ones are compared with a tolerance.
        EXPECT_EQ(found->iv, 0.25);
        EXPECT_FALSE(found->interpolated);
        EXPECT_EQ(found->source(), SurfaceSource::Direct);
        EXPECT_EQ(found->diagnostics, solved(LOW_VEGA));
        EXPECT_EQ(found->aux_value, 0.5);
        EXPECT_EQ(found->updated_ms, kNow - 100);
    }
    EXPECT_EQ(to_string(SurfaceSource::Direct), "Direct");
    EXPECT_EQ(to_string(SurfaceSource::Interpolated), "Interpolated");
}

// Both limits are inclusive. With a maximum age of 10,000 ms an age of 10,000 is fresh and 10,001
// is not; 5,000 ms ahead is fresh and 5,001 is not, however large the maximum age.
TEST(IvSurface, FreshnessLooksBackByTheMaximumAgeAndAheadByFiveSeconds) {
    // The distant-past case subtracts the smallest 64-bit value from now, a difference too large
    // for a signed 64-bit integer, so the age has to be computed without overflow to come out
    // fresh. In the last case even an age of 0 exceeds the limit of -1.
    const struct {
        const char* name;
        std::int64_t updated;
        std::int64_t max_age;
        bool fresh;
    } cases[] = {
        {"just within the age", kNow - kMaxAge, kMaxAge, true},
        {"just too old", kNow - kMaxAge - 1, kMaxAge, false},
        {"5000 ms ahead", kNow + 5000, kMaxAge, true},
        {"5001 ms ahead", kNow + 5001, kMaxAge, false},
        {"5001 ms ahead with any age", kNow + 5001, std::numeric_limits<std::int64_t>::max(),
         false},
        {"the distant past with the largest age", std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::max(), true},
        {"a negative age", kNow, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IvSurface s;
        s.upsert_point(kE1, 100, 0.2, std::nullopt, c.updated, solved());
        EXPECT_EQ(s.lookup(kE1, 100, kNow, c.max_age, SurfaceLookupMode::StrikeOnly).has_value(),
                  c.fresh);
    }
}

// The point at kE2 and 100 is one millisecond too old, while its neighbours on both sides, along
// strikes and along expiries, are fresh. Either search would succeed if it were tried, so an empty
// answer in every mode shows that the stale exact point ends the lookup.
TEST(IvSurface, StaleExactPointIsNeverReplacedByInterpolation) {
    IvSurface s;
    s.upsert_point(kE2, 100, 0.2, std::nullopt, kNow - kMaxAge - 1, solved());
    s.upsert_point(kE2, 90, 0.3, std::nullopt, kNow, solved());
    s.upsert_point(kE2, 110, 0.1, std::nullopt, kNow, solved());
    s.upsert_point(kE1, 100, 0.3, std::nullopt, kNow, solved());
    s.upsert_point(kE3, 100, 0.1, std::nullopt, kNow, solved());
    for (SurfaceLookupMode mode : kAllModes) {
        EXPECT_FALSE(s.lookup(kE2, 100, kNow, kMaxAge, mode)) << static_cast<int>(mode);
    }
}

TEST(IvSurface, InterpolatesInTheLogarithmOfTheStrike) {
    IvSurface s;
    s.upsert_point(kE1, 90, 0.30, 1.5, kNow - 50, solved(LOW_VEGA));
    s.upsert_point(kE1, 110, 0.20, 2.0, kNow - 20, solved(MAX_ITER));
    auto found = s.lookup(kE1, 100, kNow, kMaxAge, SurfaceLookupMode::StrikeOnly);
    ASSERT_TRUE(found);
    // The weight is ln(100/90) / ln(110/90) = 0.10536 / 0.20067, about 0.525, which gives 0.30 -
    // 0.0525 = 0.2475. Interpolating in the strike itself would give 0.25, well outside the
    // tolerance of the second check.
    const double w = std::log(100.0 / 90.0) / std::log(110.0 / 90.0);
    EXPECT_NEAR(found->iv, 0.30 - 0.10 * w, 1e-15);
    EXPECT_NEAR(found->iv, 0.2475, 1e-4);
    EXPECT_TRUE(found->interpolated);
    EXPECT_EQ(found->source(), SurfaceSource::Interpolated);
    // The flags of both neighbours are joined and SURFACE is added.
    EXPECT_EQ(found->diagnostics, (Diagnostics{LOW_VEGA | MAX_ITER | SURFACE, 0, true}));
    // The time is that of the newer neighbour, 20 ms ago and not 50. The auxiliary value is the
    // smaller of 1.5 and 2.0 under the default options.
    EXPECT_EQ(found->updated_ms, kNow - 20);
    EXPECT_EQ(found->aux_value, 1.5);
}

TEST(IvSurface, InterpolatesLinearlyInTime) {
    IvSurface s;
    s.upsert_point(kE1, 100, 0.40, std::nullopt, kNow, solved());
    s.upsert_point(kE3, 100, 0.20, std::nullopt, kNow, solved());
    auto found = s.lookup(kE2, 100, kNow, kMaxAge, SurfaceLookupMode::ExpiryOnly);
    ASSERT_TRUE(found);
    // kE2 is the midpoint, so the weight is one half: 0.40 - 0.5 * 0.20 = 0.30. Averaging the
    // squared volatilities instead would give about 0.316.
    EXPECT_NEAR(found->iv, 0.30, 1e-12);
    // No strike is stored at kE2, so a search along strikes has nothing to work with.
    EXPECT_FALSE(s.lookup(kE2, 100, kNow, kMaxAge, SurfaceLookupMode::StrikeOnly));
}

TEST(IvSurface, ModesTryTheirSecondSearchOnlyWhenTheFirstFindsNothing) {
    IvSurface s;
    // Strikes at kE2: only a lower neighbour of 100. Expiries at strike 100: both sides.
    s.upsert_point(kE2, 90, 0.9, std::nullopt, kNow, solved());
    s.upsert_point(kE1, 100, 0.40, std::nullopt, kNow, solved());
    s.upsert_point(kE3, 100, 0.20, std::nullopt, kNow, solved());
    // A single neighbour is not enough: the value at 90 is neither copied nor extrapolated to 100.
    EXPECT_FALSE(s.lookup(kE2, 100, kNow, kMaxAge, SurfaceLookupMode::StrikeOnly));
    auto then_expiry = s.lookup(kE2, 100, kNow, kMaxAge, SurfaceLookupMode::StrikeThenExpiry);
    ASSERT_TRUE(then_expiry);
    EXPECT_NEAR(then_expiry->iv, 0.30, 1e-12);

    // With both strikes present the strike search answers first; the expiry search is not asked.
    s.upsert_point(kE2, 110, 0.7, std::nullopt, kNow, solved());
    auto strikes_first = s.lookup(kE2, 100, kNow, kMaxAge, SurfaceLookupMode::StrikeThenExpiry);
    ASSERT_TRUE(strikes_first);
    // Between 0.9 and 0.7 the strike search yields about 0.795, while the expiry search would
    // yield 0.30, so this bound is enough to tell which one answered.
    EXPECT_GT(strikes_first->iv, 0.7);
    // The same points asked in the opposite order give the expiry result, although the strike
    // search could now answer as well.
    auto expiries_first = s.lookup(kE2, 100, kNow, kMaxAge, SurfaceLookupMode::ExpiryThenStrike);
    ASSERT_TRUE(expiries_first);
    EXPECT_NEAR(expiries_first->iv, 0.30, 1e-12);
}

// The formula takes logarithms of the strikes and divides by their difference. Nearly equal
// neighbours make that divisor almost zero, and a strike of zero or below has no finite real
// logarithm. Doubles near 100 are about 1.4e-14 apart, so the three strikes of the first case are
// still distinct keys.
TEST(IvSurface, StrikeSearchRefusesCloseOrNonPositiveStrikes) {
    const struct {
        const char* name;
        double lower, upper, asked;
    } cases[] = {
        {"neighbours closer than 1e-12", 100.0, 100.0 + 5e-13, 100.0 + 2e-13},
        {"a requested strike of 0", -10.0, 10.0, 0.0},
        {"a negative lower neighbour", -10.0, 10.0, 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IvSurface s;
        s.upsert_point(kE1, c.lower, 0.3, std::nullopt, kNow, solved());
        s.upsert_point(kE1, c.upper, 0.2, std::nullopt, kNow, solved());
        EXPECT_FALSE(s.lookup(kE1, c.asked, kNow, kMaxAge, SurfaceLookupMode::StrikeOnly));
    }
}

// Under plain < a NaN is neither below nor above any number, so an ordered index would take it for
// equal to 100. The indexes therefore need an ordering that places NaN explicitly.
TEST(IvSurface, NanStrikesAreKeysOfTheirOwnAboveEveryNumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    IvSurface s;
    s.upsert_point(kE1, nan, 0.5, std::nullopt, kNow, solved());
    s.upsert_point(kE1, nan, 0.6, std::nullopt, kNow, solved());
    s.upsert_point(kE1, 100, 0.2, std::nullopt, kNow, solved());
    // The second NaN upsert replaced the first, which is why three upserts leave two points and
    // the lookup finds 0.6.
    EXPECT_EQ(s.size(), 2u);
    auto found = s.lookup(kE1, nan, kNow, kMaxAge, SurfaceLookupMode::StrikeOnly);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->iv, 0.6);
    // 120 lies between 100 and NaN, which is no neighbour to interpolate with.
    EXPECT_FALSE(s.lookup(kE1, 120, kNow, kMaxAge, SurfaceLookupMode::StrikeOnly));
}

// A missing value or a NaN gives way to the number on the other side. Two numbers yield the
// smaller one, or the larger one with combine_max, and two missing values stay missing. Since NaN
// never equals itself, a NaN that leaked into the result would fail the comparison.
TEST(IvSurface, AuxValuesCombine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::optional<double> lower, upper;
        bool combine_max;
        std::optional<double> combined;
    } cases[] = {
        {1.5, nan, false, 1.5},
        {nan, 1.5, true, 1.5},
        {1.5, 2.0, false, 1.5},
        {1.5, 2.0, true, 2.0},
        {std::nullopt, 2.0, false, 2.0},
        {1.5, std::nullopt, true, 1.5},
        {std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        IvSurface s(SurfaceOptions{5000, c.combine_max});
        s.upsert_point(kE1, 90, 0.3, c.lower, kNow, solved());
        s.upsert_point(kE1, 110, 0.2, c.upper, kNow, solved());
        auto found = s.lookup(kE1, 100, kNow, kMaxAge, SurfaceLookupMode::StrikeOnly);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->aux_value, c.combined);
    }
}

TEST(IvSurface, APointKeepsItsIdAndIdsAreNeverReused) {
    IvSurface s;
    s.upsert_point(kE1, 100, 0.2, std::nullopt, kNow, solved());
    const auto first = Access::id_by_expiry(s, kE1, 100);
    s.upsert_point(kE1, 100, 0.3, std::nullopt, kNow, solved());
    EXPECT_EQ(Access::id_by_expiry(s, kE1, 100), first);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.lookup(kE1, 100, kNow, kMaxAge, SurfaceLookupMode::StrikeOnly)->iv, 0.3);

    s.remove_point(kE1, 100);
    EXPECT_TRUE(s.empty());
    s.remove_point(kE1, 100);  // absent: nothing happens
    s.upsert_point(kE1, 100, 0.3, std::nullopt, kNow, solved());
    // The id is exactly one higher: the update of the existing point used up no id, and removing
    // the point did not give its id back.
    EXPECT_EQ(Access::id_by_expiry(s, kE1, 100), *first + 1);
}

// Before the second upsert the expiry index says 1 and the strike index says 77. The upsert is
// expected to drop both quotes, take the next id, 2, and write it to both indexes. Keeping either
// old id would leave the other quote in the store with nothing pointing to it.
TEST(IvSurface, UpsertHealsDisagreeingIndexesWithOneNewId) {
    IvSurface s;
    s.upsert_point(kE1, 100, 0.2, std::nullopt, kNow, solved());  // id 1
    Access::point_strike_index_at(s, kE1, 100, 77, 0.9);          // a stray id 77
    s.upsert_point(kE1, 100, 0.25, std::nullopt, kNow, solved());
    const auto id = Access::id_by_expiry(s, kE1, 100);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(Access::id_by_strike(s, kE1, 100), id);
    EXPECT_EQ(Access::store(s).size(), 1u);  // neither 1 nor 77 is left behind
    EXPECT_EQ(s.lookup(kE1, 100, kNow, kMaxAge, SurfaceLookupMode::ExpiryOnly)->iv, 0.25);
}

TEST(IvSurface, RemoveOfDisagreeingEntriesDropsBothAndWarnsOnce) {
    // Logging is installed once per process: the warning is caught in a process of its own.
    ozmira_shared::testing::in_fresh_process([] {
        IvSurface s;
        s.upsert_point(kE1, 100, 0.2, std::nullopt, kNow, solved());
        Access::point_strike_index_at(s, kE1, 100, 77, 0.9);
        // The capture starts before logging is set up, so whatever logging writes to standard
        // output from its first line on is caught.
        testing::internal::CaptureStdout();
        {
            // The guard is destroyed at the end of this block, before the capture is read, so
            // output written while it shuts down is included.
            auto guard = ozmira_shared::utils::logging::init_logging("warn");
            s.remove_point(kE1, 100);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(s.empty());
        // The ids are the one from the expiry index, 1, and the stray one from the strike index,
        // 77.
        const std::string line =
            "[IvSurface] remove_point detected divergent ids for (expiry=1710000000000, "
            "strike=100): [1, 77]";
        // This must stop the test when the line is absent: find and rfind would then both return
        // npos, and the check for a single occurrence below would pass.
        ASSERT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(out.find(line), out.rfind(line));
    });
}

}  // namespace
