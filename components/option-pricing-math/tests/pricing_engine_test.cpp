// Black-76 prices, Greeks, flags and scaling against values worked out by hand from the formulas.
#include "ozmira_options_engine_math/engine/pricing_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"
#include "pricing_test_values.hpp"

namespace {

using namespace ozmira_options_engine_math::engine::pricing_engine;
using ozmira_options_engine_math::types::defs::DayCount;

using namespace pricing_test_values;

// Asks for Greeks and diagnostics by default, so that a test sees the full response unless it
// passes its own flags. The expiry is millis after kAsof, and a negative value gives an expired
// request.
PriceRequest request(OptionKind kind, double s, double k, double r, double q, double vol,
                     std::int64_t millis, std::uint32_t flags = WANT_GREEKS | WANT_DIAGNOSTICS) {
    PriceRequest req;
    req.option = {kind, k};
    req.market = {s, r, q, kAsof, kAsof + millis, DayCount::Act365F};
    req.vol = vol;
    req.flags = flags;
    return req;
}

// Bits 0 to 6 have names and any higher bit is dropped silently. For example, 0x12 has bits 1 and
// 4 set, giving NEAR_EXP and INTRINSIC, while 0xFFFFFF21 keeps only bits 0 and 5.
TEST(WarningFlagNames, NamesTheSetBitsInAscendingOrder) {
    using Names = std::vector<std::string_view>;
    EXPECT_EQ(warning_flag_names(0), Names{});
    EXPECT_EQ(warning_flag_names(0x7F), (Names{"LOW_VEGA", "NEAR_EXP", "VOL_CLAMP", "MAX_ITER",
                                               "INTRINSIC", "SURFACE", "STALE"}));
    EXPECT_EQ(warning_flag_names(0x80), Names{});
    EXPECT_EQ(warning_flag_names(0x12), (Names{"NEAR_EXP", "INTRINSIC"}));
    EXPECT_EQ(warning_flag_names(0xFFFFFF21u), (Names{"LOW_VEGA", "SURFACE"}));
}

// The written text is compared exactly, so renaming an enumerator or swapping the two fields fails
// here. The default units are per year and per whole unit of volatility.
TEST(GreekUnits, WriteTheirNames) {
    namespace codec = ozmira_shared::codec;
    EXPECT_EQ(*codec::write_text(GreekUnits{ThetaUnit::PerDay252, VegaUnit::Per1Pct}),
              R"({"theta":"PerDay252","vega":"Per1Pct"})");
    EXPECT_EQ(*codec::write_text(GreekUnits{}), R"({"theta":"PerYear","vega":"Per1Vol"})");
    EXPECT_EQ(*codec::write_text(GreekUnits{ThetaUnit::PerDay365, VegaUnit::Per1Vol}),
              R"({"theta":"PerDay365","vega":"Per1Vol"})");
}

TEST(YearFraction, IsTheExactMillisecondDifferenceOverTheConventionsYear) {
    MarketSnapshot m{100, 0, 0, kAsof, kAsof, DayCount::Act365F};
    EXPECT_EQ(year_fraction(m), 0.0);
    m.expiry_epoch_ms = kAsof + 86'400'000;
    // 86,400,000 ms is one day, so the two conventions differ only in the divisor, 365 or 360.
    EXPECT_DOUBLE_EQ(year_fraction(m), 1.0 / 365.0);
    m.day_count = DayCount::Act360;
    EXPECT_DOUBLE_EQ(year_fraction(m), 1.0 / 360.0);
    // Extreme times do not overflow the difference.
    m.asof_epoch_ms = std::numeric_limits<std::int64_t>::min();
    m.expiry_epoch_ms = std::numeric_limits<std::int64_t>::max();
    // The span is 2^64 - 1 ms, which no signed 64-bit integer can hold, so the difference can't be
    // taken as a plain int64 subtraction. Over a 360-day year of 3.1104e10 ms it comes to about
    // 5.93e8 years. The bound is loose because only the sign and the size matter.
    EXPECT_GT(year_fraction(m), 5e8);
}

// With zero rates and the strike at the underlying, d1 = 0.2 * sqrt(0.5) / 2 = 0.0707107 and d2 =
// -d1. The call's delta is N(d1) = 0.528186, and its price is 100 * (2 * 0.528186 - 1) = 5.6372.
// Each tolerance is half a unit in the last digit of its reference value or wider.
TEST(PriceOption, AtTheMoneyCallAndPutMatchTheReferenceValues) {
    auto call = price_option(request(OptionKind::Call, 100, 100, 0, 0, 0.2, kHalfYear));
    ASSERT_TRUE(call);
    EXPECT_NEAR(call->price, 5.637212, 5e-7);
    EXPECT_NEAR(call->greeks.delta, 0.528186, 5e-7);
    EXPECT_NEAR(call->greeks.gamma, 0.0281390, 5e-8);
    EXPECT_NEAR(call->greeks.vega, 28.13904, 5e-6);
    EXPECT_NEAR(call->greeks.theta, -5.627809, 5e-7);
    EXPECT_NEAR(call->greeks.rho, 23.59070, 5e-6);
    EXPECT_EQ(call->used_vol, 0.2);
    EXPECT_EQ(call->greek_units, (GreekUnits{ThetaUnit::PerYear, VegaUnit::Per1Vol}));
    // A closed-form price needs no iterations and is reported as converged.
    EXPECT_EQ(call->diagnostics, (Diagnostics{0, 0, true}));

    auto put = price_option(request(OptionKind::Put, 100, 100, 0, 0, 0.2, kHalfYear));
    ASSERT_TRUE(put);
    // Put-call parity makes the two prices equal here, because the underlying equals the strike
    // and nothing is discounted. The deltas then differ by exactly 1, and the rhos by strike times
    // time, 100 * 0.5 = 50.
    EXPECT_NEAR(put->price, call->price, 1e-12);
    EXPECT_NEAR(put->greeks.delta, -0.471814, 5e-7);
    EXPECT_DOUBLE_EQ(put->greeks.gamma, call->greeks.gamma);
    EXPECT_DOUBLE_EQ(put->greeks.vega, call->greeks.vega);
    EXPECT_NEAR(put->greeks.theta, call->greeks.theta, 1e-12);
    EXPECT_NEAR(put->greeks.rho, -26.40930, 5e-6);
}

TEST(PriceOption, CarryAndRatesKeepPutCallParity) {
    auto call = price_option(request(OptionKind::Call, 100, 110, 0.03, 0.01, 0.25, kYear));
    auto put = price_option(request(OptionKind::Put, 100, 110, 0.03, 0.01, 0.25, kYear));
    ASSERT_TRUE(call && put);
    EXPECT_NEAR(call->price, 6.820016, 5e-7);
    EXPECT_NEAR(put->price, 14.564042, 5e-7);
    // The discounted forward less the discounted strike is 99.004983 - 106.749009 = -7.744026, the
    // same as 6.820016 - 14.564042. Parity holds almost to rounding, so it gets 1e-12, whereas the
    // reference prices are rounded to six decimals.
    EXPECT_NEAR(call->price - put->price, 100 * std::exp(-0.01) - 110 * std::exp(-0.03), 1e-12);
}

// With no time or no positive volatility left, the call pays what exercise gives: an underlying of
// 110 against the strike of 100 is worth 10. Delta becomes a step of 1 or 0, with 0.5 exactly at
// the strike. A negative volatility is handled like zero and not refused.
TEST(PriceOption, DegenerateTimeAndVolatilityGiveTheDiscountedIntrinsicValue) {
    const struct {
        const char* name;
        double s, vol;
        std::int64_t millis;
        double price, delta;
        // The whole flag word is compared. LOW_VEGA appears in every row because vega is zero,
        // while NEAR_EXP needs the short time and so is absent from the rows with a full year.
        std::uint32_t flags;
    } cases[] = {
        {"expiry now, in the money", 110, 0.2, 0, 10, 1, NEAR_EXP | LOW_VEGA},
        {"expiry now, out of the money", 90, 0.2, 0, 0, 0, NEAR_EXP | LOW_VEGA},
        {"expiry now, at the money", 100, 0.2, 0, 0, 0.5, NEAR_EXP | LOW_VEGA},
        {"zero volatility", 110, 0.0, kYear, 10, 1, LOW_VEGA},
        {"negative volatility", 90, -0.3, kYear, 0, 0, LOW_VEGA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = price_option(request(OptionKind::Call, c.s, 100, 0, 0, c.vol, c.millis));
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->price, c.price);
        EXPECT_DOUBLE_EQ(r->greeks.delta, c.delta);
        EXPECT_EQ(r->greeks.gamma, 0.0);
        EXPECT_EQ(r->greeks.vega, 0.0);
        EXPECT_EQ(r->greeks.theta, 0.0);
        EXPECT_EQ(r->greeks.rho, 0.0);
        EXPECT_EQ(r->diagnostics.warning_flags, c.flags);
    }
}

// The erf approximation can leave a model price a hair under what exercise is worth: in the
// money at low volatility, and even below zero far out of the money.
TEST(PriceOption, ShortfallBelowIntrinsicIsFloored) {
    const struct {
        const char* name;
        double k, vol;
        std::int64_t millis;
        double intrinsic, delta;
    } cases[] = {
        {"in the money", 75, 0.05, kHalfYear, 25, 1},
        {"far out of the money", 130, 0.1, kYear / 10, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = price_option(request(OptionKind::Call, 100, c.k, 0, 0, c.vol, c.millis));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->price, c.intrinsic);
        // Once the price is floored, the model's Greeks no longer describe it, so they are
        // replaced by those of exercise: delta 1 or 0 and zero for the rest.
        EXPECT_EQ(r->greeks, (Greeks{c.delta, 0, 0, 0, 0}));
        // Only this bit is tested, since other warnings may be set along with it.
        EXPECT_TRUE(r->diagnostics.warning_flags & INTRINSIC);

        // The same option with no flags shows that the floor applies to the price whether or not
        // Greeks or diagnostics were asked for.
        auto bare = price_option(request(OptionKind::Call, 100, c.k, 0, 0, c.vol, c.millis, 0));
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->price, c.intrinsic);
        EXPECT_EQ(bare->greeks, Greeks{});
        EXPECT_EQ(bare->diagnostics, Diagnostics{});
    }
}

TEST(PriceOption, ShortfallOfOneEpsilonOrLessKeepsTheModelPrice) {
    // This far out-of-the-money put comes out half an epsilon below zero.
    auto r = price_option(request(OptionKind::Put, 100, 78, 0, 0, 0.1, kYear / 10));
    ASSERT_TRUE(r);
    // The strike of 78 is below the underlying of 100, so the put's intrinsic value is zero and
    // the shortfall is simply the negated price. A shortfall of up to 2.22e-16 counts as rounding,
    // so callers can receive a price that is slightly negative.
    EXPECT_LT(r->price, 0.0);
    EXPECT_GE(r->price, -2.220446049250313e-16);
    EXPECT_FALSE(r->diagnostics.warning_flags & INTRINSIC);
    // A vega other than zero shows that the model's Greeks were kept and not replaced by the
    // exercise ones.
    EXPECT_NE(r->greeks.vega, 0.0);
}

TEST(PriceOption, FlagsAndGreeksOnlyWhenAskedFor) {
    // Near expiry with a tiny vega: both warnings apply, but nobody asked.
    auto r = price_option(request(OptionKind::Call, 100, 100, 0, 0, 0.2, 1000, WANT_GREEKS));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->diagnostics, Diagnostics{});
    auto g =
        price_option(request(OptionKind::Call, 100, 100, 0, 0, 0.2, kHalfYear, WANT_DIAGNOSTICS));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->greeks, Greeks{});
    EXPECT_EQ(g->diagnostics, (Diagnostics{0, 0, true}));
    // Unknown flag bits change nothing.
    auto x = price_option(request(OptionKind::Call, 100, 100, 0, 0, 0.2, kHalfYear, 0xFFFFFFFC));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->greeks, Greeks{});
    EXPECT_EQ(x->diagnostics, Diagnostics{});
}

// The row with both underlying and strike negative pins that the underlying is checked first. A
// NaN or infinite volatility is not caught as an input but reported through the non-finite output
// error, so these rows change if volatility gets a check of its own.
TEST(PriceOption, RefusesTheFirstInvalidInput) {
    const struct {
        const char* name;
        double s, k, r, q, vol;
        std::int64_t millis;
        PricingError error;
    } cases[] = {
        {"zero underlying", 0, 100, 0, 0, 0.2, kYear, errors::kUnderlying},
        {"negative underlying before a bad strike", -1, -1, 0, 0, 0.2, kYear, errors::kUnderlying},
        {"NaN underlying", kNaN, 100, 0, 0, 0.2, kYear, errors::kUnderlying},
        {"infinite underlying", kInf, 100, 0, 0, 0.2, kYear, errors::kUnderlying},
        {"zero strike", 100, 0, 0, 0, 0.2, kYear, errors::kStrike},
        {"infinite strike", 100, kInf, 0, 0, 0.2, kYear, errors::kStrike},
        {"NaN rate", 100, 100, kNaN, 0, 0.2, kYear, errors::kRates},
        {"infinite yield", 100, 100, 0, -kInf, 0.2, kYear, errors::kRates},
        {"expiry before asof", 100, 100, 0, 0, 0.2, -1, errors::kExpiry},
        {"NaN volatility", 100, 100, 0, 0, kNaN, kYear, errors::kNonFiniteOutput},
        {"infinite volatility", 100, 100, 0, 0, kInf, kYear, errors::kNonFiniteOutput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = price_option(request(OptionKind::Call, c.s, c.k, c.r, c.q, c.vol, c.millis));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(ScaleGreeks, DividesAndLabelsThetaAndVega) {
    const PriceRequest req = request(OptionKind::Call, 100, 100, 0, 0, 0.2, kHalfYear);
    // The unscaled response to the same request is the baseline, which makes the test independent
    // of the reference prices.
    const PriceResponse raw = *price_option(req);
    const struct {
        double days, divisor;
        GreekUnits units;
    } cases[] = {
        {252, 100, {ThetaUnit::PerDay252, VegaUnit::Per1Pct}},
        {365, 1, {ThetaUnit::PerDay365, VegaUnit::Per1Vol}},
        {360, 100, {ThetaUnit::PerYear, VegaUnit::Per1Pct}},
        {252.0000001, 99.9999999, {ThetaUnit::PerDay252, VegaUnit::Per1Pct}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        auto scaled = scale_greeks(req, {c.days, c.divisor});
        ASSERT_TRUE(scaled);
        EXPECT_DOUBLE_EQ(scaled->greeks.theta, raw.greeks.theta / c.days);
        EXPECT_DOUBLE_EQ(scaled->greeks.vega, raw.greeks.vega / c.divisor);
        // Delta, gamma, rho and the price are compared exactly, because scaling must leave them
        // untouched.
        EXPECT_EQ(scaled->greeks.delta, raw.greeks.delta);
        EXPECT_EQ(scaled->greeks.gamma, raw.greeks.gamma);
        EXPECT_EQ(scaled->greeks.rho, raw.greeks.rho);
        EXPECT_EQ(scaled->price, raw.price);
        EXPECT_EQ(scaled->greek_units, c.units);
    }
    // An invalid request is refused with the same error that pricing gives, so no scaled result
    // comes back.
    auto refused = scale_greeks(request(OptionKind::Call, 0, 100, 0, 0, 0.2, kYear), {252, 100});
    EXPECT_EQ(refused.error(), errors::kUnderlying);
}

}  // namespace
