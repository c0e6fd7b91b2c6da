// The implied-volatility solver: its stages, counts and flags on the reference option, its
// refusals, the ends of the volatility range, and round trips over a grid of options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "pricing_test_values.hpp"

namespace {

using namespace ozmira_options_engine_math::engine::pricing_engine;
using ozmira_options_engine_math::types::defs::DayCount;

using namespace pricing_test_values;

// The expiry is kAsof plus millis, so 0 means expiry now and a negative value puts the expiry
// before the valuation time. With r and q left at zero, the forward equals the underlying and
// nothing is discounted.
PriceRequest request(OptionKind kind, double s, double k, std::int64_t millis,
                     std::uint32_t flags = WANT_DIAGNOSTICS, double r = 0, double q = 0) {
    PriceRequest req;
    req.option = {kind, k};
    req.market = {s, r, q, kAsof, kAsof + millis, DayCount::Act365F};
    req.vol = 0.77;
    req.flags = flags;
    return req;
}

// The accepted price error is one millionth of the largest of price, intrinsic value and 1. A
// price of 5.637212 with no intrinsic value allows 5.637212e-6, while a price of 0.01 still allows
// 1e-6 because of the 1.0.
double tolerance(double price, double intrinsic) {
    return std::max(1e-6 * std::max({std::fabs(price), std::fabs(intrinsic), 1.0}), 1e-8);
}

const PriceRequest kAtTheMoney = request(OptionKind::Call, 100, 100, kHalfYear);
constexpr double kAtTheMoneyPrice = 5.637212;  // the price at 0.2

// Every start has to reach the same volatility, since the start may change only the path, the
// count and the flags. VOL_CLAMP marks a start strictly outside 1e-6 to 5, so the two rows that
// start exactly on a bound expect no flag.
TEST(ImpliedVol, ReferenceOptionFromTheCallersStartAndFromItsOwn) {
    const struct {
        const char* name;
        std::optional<double> start;
        // Zero here means that the count is not checked for this row, not that the solver takes no
        // steps.
        std::uint16_t iterations;
        std::uint32_t flags;
    } cases[] = {
        {"start 0.4", 0.4, 3, 0},
        {"automatic start", std::nullopt, 2, 0},
        {"start 0 is clamped", 0.0, 0, VOL_CLAMP},
        {"start below the range is clamped", -3.0, 0, VOL_CLAMP},
        {"start above the range is clamped", 9.0, 0, VOL_CLAMP},
        {"start at the lower end", 1e-6, 0, 0},
        {"start at the upper end", 5.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto iv = implied_vol(kAtTheMoney, kAtTheMoneyPrice, c.start);
        ASSERT_TRUE(iv);
        // The price tolerance of about 5.6e-6 divided by a vega of about 28.1 is 2e-7 in
        // volatility. Rounding the reference price to six decimals adds roughly 2e-8, so 1e-6
        // leaves room for both.
        EXPECT_NEAR(iv->vol, 0.2, 1e-6);
        EXPECT_EQ(iv->diagnostics.warning_flags, c.flags);
        EXPECT_TRUE(iv->diagnostics.converged);
        if (c.iterations) {
            EXPECT_EQ(iv->diagnostics.iterations, c.iterations);
        }
        const double repriced =
            black76_kernel(OptionKind::Call, 100, 100, 0, 0, iv->vol, 0.5).price;
        EXPECT_LT(std::fabs(repriced - kAtTheMoneyPrice), tolerance(kAtTheMoneyPrice, 0));
    }
}

// The request's volatility is set to NaN so that any use of it would spoil the answer. The exact
// comparison at the end also shows that leaving out the diagnostics does not change the solving
// itself.
TEST(ImpliedVol, DiagnosticsOnlyWhenAskedForAndTheRequestsVolIgnored) {
    PriceRequest bare = kAtTheMoney;
    bare.flags = WANT_GREEKS;
    bare.vol = kNaN;
    auto iv = implied_vol(bare, kAtTheMoneyPrice, 0.4);
    ASSERT_TRUE(iv);
    EXPECT_EQ(iv->diagnostics, Diagnostics{});
    EXPECT_EQ(iv->vol, implied_vol(kAtTheMoney, kAtTheMoneyPrice, 0.4)->vol);
}

TEST(ImpliedVol, AtExpiryAnswersTheLowerEndWhateverThePrice) {
    // An Act365F year has 31,536,000,000 ms, so 315,000 ms is about 9.99e-6 years. That is just
    // inside the 1e-5 years up to which an option counts as expiring, so both this and zero time
    // take the shortcut.
    for (std::int64_t millis : {std::int64_t{0}, std::int64_t{315'000}}) {
        // A put struck at 100 can't be worth 1000, yet that price is answered too, because the
        // shortcut comes before the checks against the model's bounds.
        for (double price : {0.01, 5.0, 1000.0}) {
            auto iv = implied_vol(request(OptionKind::Put, 100, 100, millis), price, 0.4);
            ASSERT_TRUE(iv);
            EXPECT_EQ(iv->vol, 1e-6);
            // No iterations and converged false tell the caller that the lower end is a
            // placeholder answer and not a solved volatility.
            EXPECT_EQ(iv->diagnostics, (Diagnostics{NEAR_EXP | INTRINSIC, 0, false}));
        }
    }
}

// Some rows break two rules at once to pin the order of the checks. A zero underlying with a zero
// price reports the underlying, so the request is validated before the price, and a negative price
// at expiry is refused before the expiry shortcut can answer it. The put struck at 120 has an
// intrinsic value of 20, so 19 is far more than the tolerance below it.
TEST(ImpliedVol, RefusesPricesItCannotSolve) {
    const struct {
        const char* name;
        PriceRequest req;
        double price;
        PricingError error;
    } cases[] = {
        {"zero price", kAtTheMoney, 0.0, errors::kPriceNotPositive},
        {"negative price at expiry", request(OptionKind::Call, 100, 100, 0), -1.0,
         errors::kPriceNotPositive},
        {"NaN price", kAtTheMoney, kNaN, errors::kPriceNotPositive},
        {"infinite price", kAtTheMoney, kInf, errors::kOutOfBounds},
        {"below intrinsic", request(OptionKind::Put, 100, 120, kHalfYear), 19.0,
         errors::kBelowIntrinsic},
        {"above the price at the top volatility", kAtTheMoney, 120.0, errors::kOutOfBounds},
        {"invalid underlying first", request(OptionKind::Call, 0, 100, kHalfYear), 0.0,
         errors::kUnderlying},
        {"expiry before asof", request(OptionKind::Call, 100, 100, -1), 5.0, errors::kExpiry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto iv = implied_vol(c.req, c.price, 0.4);
        ASSERT_FALSE(iv);
        EXPECT_EQ(iv.error(), c.error);
    }
}

// A price within the tolerance of the price at either end of the volatility range is solved, also
// when it lies just beyond that end and so brackets no root (only the end itself, or for a price
// curve this flat any volatility near it, reprices within the tolerance).
TEST(ImpliedVol, PricesWithinTheToleranceOfAnEndAreSolvedThere) {
    const struct {
        const char* name;
        PriceRequest req;
        double sigma_end;
        double offset;  // in tolerances
        // Empty when many volatilities near the end reprice within the tolerance, so that only the
        // repricing can be checked.
        std::optional<double> expected;
    } cases[] = {
        {"just above the top", kAtTheMoney, 5.0, +0.5, 5.0},
        {"just below the top", kAtTheMoney, 5.0, -0.5, std::nullopt},
        {"just below the bottom, in the money", request(OptionKind::Call, 100, 80, kHalfYear), 1e-6,
         -0.5, std::nullopt},
        {"just above the bottom, in the money", request(OptionKind::Put, 100, 125, kHalfYear), 1e-6,
         +0.5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MarketSnapshot& m = c.req.market;
        const double t = year_fraction(m);
        const double end_price = black76_kernel(c.req.option.kind, m.underlying,
                                                c.req.option.strike, 0, 0, c.sigma_end, t)
                                     .price;
        const double intrinsic =
            discounted_intrinsic(c.req.option.kind, m.underlying, c.req.option.strike, 0, 0, t)
                .value;
        const double price = end_price + c.offset * tolerance(end_price, intrinsic);
        // Both kinds of start are tried, since they can reach the end of the range by different
        // steps.
        for (std::optional<double> start : {std::optional<double>(0.4), std::optional<double>()}) {
            auto iv = implied_vol(c.req, price, start);
            ASSERT_TRUE(iv) << iv.error().message;
            if (c.expected) {
                EXPECT_EQ(iv->vol, *c.expected);
            }
            EXPECT_TRUE(iv->diagnostics.converged);
            const double repriced = black76_kernel(c.req.option.kind, m.underlying,
                                                   c.req.option.strike, 0, 0, iv->vol, t)
                                        .price;
            // The tolerance is taken from the shifted price, because that is the price the solver
            // was given.
            EXPECT_LT(std::fabs(repriced - price), tolerance(price, intrinsic));
        }
    }
}

// Price at a volatility, solve back: the answer reprices within the tolerance, stays in range,
// and reports convergence honestly.
TEST(ImpliedVol, RoundTripsOverAGridOfOptions) {
    // Counts the answered cases. The grid has 2 * 7 * 6 * 6 * 2 = 1008 combinations, and without
    // the check on this count the test would also pass if nearly all of them were skipped or
    // refused.
    int solved = 0;
    for (OptionKind kind : {OptionKind::Call, OptionKind::Put}) {
        for (double k : {50.0, 80.0, 95.0, 100.0, 105.0, 125.0, 200.0}) {
            for (std::int64_t days : {1, 7, 30, 182, 365, 1095}) {
                for (double sigma : {0.03, 0.1, 0.25, 0.6, 1.5, 3.5}) {
                    for (double rate : {0.0, 0.05}) {
                        const std::int64_t millis = days * 86'400'000;
                        // The same rate is passed as r and as q, so the forward stays at 100 and a
                        // rate of 0.05 acts through discounting alone.
                        PriceRequest req =
                            request(kind, 100, k, millis, WANT_DIAGNOSTICS, rate, rate);
                        // The time comes from the request itself, so the kernel prices with the
                        // same year fraction as the solver.
                        const double t = year_fraction(req.market);
                        const double price =
                            black76_kernel(kind, 100, k, rate, rate, sigma, t).price;
                        const double intrinsic =
                            discounted_intrinsic(kind, 100, k, rate, rate, t).value;
                        // Far out of the money the kernel's price can be zero or slightly
                        // negative, which the solver refuses by design. The negated comparison
                        // skips NaN as well.
                        if (!(price > 0)) continue;
                        auto iv = implied_vol(req, price, 0.4);
                        if (!iv) {
                            // Only prices the model cannot tell from intrinsic may be refused.
                            EXPECT_LT(price - intrinsic, 1e-6 * std::max(price, 1.0))
                                << iv.error().message << " K=" << k << " days=" << days
                                << " sigma=" << sigma;
                            continue;
                        }
                        ++solved;
                        EXPECT_GE(iv->vol, 1e-6);
                        EXPECT_LE(iv->vol, 5.0);
                        const double repriced =
                            black76_kernel(kind, 100, k, rate, rate, iv->vol, t).price;
                        const bool within =
                            std::fabs(repriced - price) < tolerance(price, intrinsic);
                        // Checked in both directions: an answer that reprices within the tolerance
                        // must say it converged, and one that does not must not claim it.
                        EXPECT_EQ(within, iv->diagnostics.converged)
                            << "K=" << k << " days=" << days << " sigma=" << sigma;
                        EXPECT_EQ(iv->diagnostics.converged,
                                  (iv->diagnostics.warning_flags & MAX_ITER) == 0);
                    }
                }
            }
        }
    }
    EXPECT_GT(solved, 900);
}

}  // namespace
