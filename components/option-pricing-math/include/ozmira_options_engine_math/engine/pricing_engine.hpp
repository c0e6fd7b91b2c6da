// Black-76 pricing of European options with Greeks, and the implied-volatility solver.
//
// Pure computation on 64-bit floats: no state, no allocation on the pricing path, no locks and no
// logging, so the Greeks task calls it once per option tick from any thread. Failures are
// `PricingError` values (no catalogue code: callers decide what to show; the Greeks task falls
// back to the implied-volatility surface).
//
// Units: prices in the option's quote currency, volatilities as annualised fractions (0.2 is
// 20 %), rates and yields continuously compounded annual fractions, times in milliseconds since
// the Unix epoch, year fractions in years. The forward is underlying x e^((rate - yield) T), so
// with yield equal to rate (the Greeks task passes 0 for both) this is Black-76 on a futures
// price.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ozmira_options_engine_math/instruments/option.hpp"
#include "ozmira_options_engine_math/types/defs.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_options_engine_math::engine::pricing_engine {

using instruments::option::OptionKind;
using instruments::option::OptionSpec;
using types::defs::DayCount;
using types::defs::PricingModel;

struct MarketSnapshot {
    double underlying = 0.0;      // underlying (a futures price for futures options)
    double rate = 0.0;            // discount rate r
    double dividend_yield = 0.0;  // carry yield q
    std::int64_t asof_epoch_ms = 0;
    std::int64_t expiry_epoch_ms = 0;
    DayCount day_count = DayCount::Act365F;
};

// Request flag bits; other bits are ignored.
inline constexpr std::uint32_t WANT_GREEKS = 0x01;
inline constexpr std::uint32_t WANT_DIAGNOSTICS = 0x02;

struct PriceRequest {
    PricingModel model = PricingModel::Black76;
    OptionSpec option;
    MarketSnapshot market;
    double vol = 0.0;  // the volatility to price with; the implied-volatility solver ignores it
    std::uint32_t flags = 0;
};

// Unscaled: delta per unit of underlying, gamma per unit squared, vega per 1.0 of volatility,
// theta per year (calendar time), rho per 1.0 of rate.
struct Greeks {
    double delta = 0.0;
    double gamma = 0.0;
    double vega = 0.0;
    double theta = 0.0;
    double rho = 0.0;
    friend bool operator==(const Greeks&, const Greeks&) = default;
};

// Warning flag bits.
inline constexpr std::uint32_t LOW_VEGA = 0x01;
inline constexpr std::uint32_t NEAR_EXP = 0x02;
inline constexpr std::uint32_t VOL_CLAMP = 0x04;
inline constexpr std::uint32_t MAX_ITER = 0x08;
inline constexpr std::uint32_t INTRINSIC = 0x10;
inline constexpr std::uint32_t SURFACE = 0x20;
inline constexpr std::uint32_t STALE = 0x40;

struct Diagnostics {
    std::uint32_t warning_flags = 0;
    std::uint16_t iterations = 0;  // solver iterations summed over its stages; 0 for pricing
    bool converged = false;
    friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};

enum class ThetaUnit : std::uint8_t { PerYear, PerDay252, PerDay365 };
enum class VegaUnit : std::uint8_t { Per1Vol, Per1Pct };

struct GreekUnits {
    ThetaUnit theta = ThetaUnit::PerYear;
    VegaUnit vega = VegaUnit::Per1Vol;
    friend bool operator==(const GreekUnits&, const GreekUnits&) = default;
};

struct PriceResponse {
    double price = 0.0;
    Greeks greeks;  // all 0 unless WANT_GREEKS
    double used_vol = 0.0;
    GreekUnits greek_units;
    Diagnostics diagnostics;  // {0, 0, false} unless WANT_DIAGNOSTICS
};

struct GreekScales {
    double theta_days_per_year = 365.0;
    double vega_divisor = 100.0;
};

enum class PricingErrorKind : std::uint8_t { InvalidInput, NumericalFailure };

// A kind and one of the fixed messages below; nothing is interpolated.
struct PricingError {
    PricingErrorKind kind;
    std::string_view message;
    friend bool operator==(const PricingError&, const PricingError&) = default;
};

namespace errors {
inline constexpr PricingError kUnderlying{PricingErrorKind::InvalidInput,
                                          "underlying must be positive"};
inline constexpr PricingError kStrike{PricingErrorKind::InvalidInput, "strike must be positive"};
inline constexpr PricingError kRates{PricingErrorKind::InvalidInput,
                                     "rate and dividend must be finite"};
inline constexpr PricingError kExpiry{PricingErrorKind::InvalidInput,
                                      "expiry must be on or after asof"};
inline constexpr PricingError kNonFiniteOutput{PricingErrorKind::NumericalFailure,
                                               "non-finite output"};
inline constexpr PricingError kPriceNotPositive{PricingErrorKind::InvalidInput,
                                                "market price must be positive"};
inline constexpr PricingError kBelowIntrinsic{PricingErrorKind::InvalidInput,
                                              "market price below intrinsic"};
inline constexpr PricingError kOutOfBounds{PricingErrorKind::InvalidInput,
                                           "market price out of bounds"};
inline constexpr PricingError kNoBracket{PricingErrorKind::NumericalFailure,
                                         "could not bracket root"};
inline constexpr PricingError kNoBisectionBracket{PricingErrorKind::NumericalFailure,
                                                  "could not bracket root (bisection)"};
inline constexpr PricingError kNonFiniteIv{PricingErrorKind::NumericalFailure, "non-finite iv"};
}  // namespace errors

template <class T>
using PricingResult = ozmira_shared::Result<T, PricingError>;

// The names of the set warning bits in ascending order, LOW_VEGA (0x01) to STALE (0x40); higher
// bits are ignored. The Greeks task shows them as its warning labels.
std::vector<std::string_view> warning_flag_names(std::uint32_t flags);

// (expiry - asof) in exact milliseconds over the day count's year; negative when expiry < asof.
double year_fraction(const MarketSnapshot& market) noexcept;

// The standard normal distribution by the Abramowitz-Stegun approximation of erf (7.1.26), the
// one the whole system uses: N(x) + N(-x) is exactly 1, so put-call parity holds.
double norm_cdf(double x) noexcept;

struct KernelOutput {
    double price = 0.0;
    double delta = 0.0;
    double gamma = 0.0;
    double vega = 0.0;
    double theta = 0.0;
    double rho = 0.0;
};

struct IntrinsicValue {
    double value = 0.0;
    double delta = 0.0;
};

// Black-76 price and unscaled Greeks. At T <= 1e-5 or sigma sqrt(T) <= 1e-8 (a volatility of 0
// or below lands here) the discounted forward intrinsic value and its digital delta, other Greeks
// 0. Allocation-free: one logarithm and at most five exponentials.
KernelOutput black76_kernel(OptionKind kind, double underlying, double strike, double rate,
                            double dividend_yield, double sigma, double t) noexcept;

// Discounted forward intrinsic value at any T, with its digital delta (half the carry discount
// factor at the money).
IntrinsicValue discounted_intrinsic(OptionKind kind, double underlying, double strike, double rate,
                                    double dividend_yield, double t) noexcept;

// Prices the request: validation (underlying, strike, rate and yield, expiry not before asof; the
// first failure), the kernel, a floor at the discounted intrinsic value (a shortfall of more than
// one machine epsilon replaces price and Greeks and flags INTRINSIC), and the flags asked for.
PricingResult<PriceResponse> price_option(const PriceRequest& request);

// `price_option`, then vega / vega_divisor and theta / theta_days_per_year, labelled Per1Pct for
// a divisor of 100 and PerDay252 / PerDay365 for 252 / 365 (within 1e-6), else Per1Vol / PerYear.
PricingResult<PriceResponse> scale_greeks(const PriceRequest& request, const GreekScales& scales);

// --- implied volatility --------------------------------------------------------------------

struct ImpliedVolatility {
    double vol = 0.0;  // always within [1e-6, 5.0]
    Diagnostics diagnostics;
};

// Validates the request as pricing does, then `solve_implied_vol`; the diagnostics are returned
// only under WANT_DIAGNOSTICS ({0, 0, false} otherwise). The request's `vol` is not read.
PricingResult<ImpliedVolatility> implied_vol(const PriceRequest& request, double market_price,
                                             std::optional<double> start);

// The volatility at which the kernel reproduces `market_price` within the tolerance
// max(1e-6 x max(|P|, |intrinsic|, 1), 1e-8): a guarded Newton iteration, then Brent's method on
// a bracket, then bisection of [1e-6, 5.0], then the best Brent point. A solve that reaches no
// tolerance is not an error: it returns its best point with MAX_ITER and `converged` false.
PricingResult<ImpliedVolatility> solve_implied_vol(OptionKind kind, double underlying,
                                                   double strike, double rate,
                                                   double dividend_yield, double t,
                                                   double market_price,
                                                   std::optional<double> start);

}  // namespace ozmira_options_engine_math::engine::pricing_engine

// --- record declarations (type descriptions for the front end; GreekUnits is also written) ----

namespace ozmira_shared::codec {

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::MarketSnapshot> {
    using R = ozmira_options_engine_math::engine::pricing_engine::MarketSnapshot;
    static constexpr auto decl =
        record<R>("MarketSnapshot")
            .doc(
                " Market inputs for pricing/IV: underlying (or forward), rates, carry, and timing.")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine")
            .members(field("underlying", &R::underlying), field("rate", &R::rate),
                     field("dividend_yield", &R::dividend_yield),
                     field("asof_epoch_ms", &R::asof_epoch_ms),
                     field("expiry_epoch_ms", &R::expiry_epoch_ms),
                     field("day_count", &R::day_count));
};

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::PriceRequest> {
    using R = ozmira_options_engine_math::engine::pricing_engine::PriceRequest;
    static constexpr auto decl =
        record<R>("PriceRequest")
            .doc(
                " Full pricing request: model, contract, market snapshot, vol, and requested "
                "outputs.")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine")
            .members(field("model", &R::model), field("option", &R::option),
                     field("market", &R::market), field("vol", &R::vol), field("flags", &R::flags));
};

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::Greeks> {
    using R = ozmira_options_engine_math::engine::pricing_engine::Greeks;
    static constexpr auto decl =
        record<R>("Greeks")
            .doc(" Model-consistent Greeks (unscaled).")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine")
            .members(field("delta", &R::delta), field("gamma", &R::gamma), field("vega", &R::vega),
                     field("theta", &R::theta), field("rho", &R::rho));
};

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::Diagnostics> {
    using R = ozmira_options_engine_math::engine::pricing_engine::Diagnostics;
    static constexpr auto decl =
        record<R>("Diagnostics")
            .doc(" Diagnostics for pricing/IV operations.")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine")
            .members(field("warning_flags", &R::warning_flags), field("iterations", &R::iterations),
                     field("converged", &R::converged));
};

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::ThetaUnit> {
    using E = ozmira_options_engine_math::engine::pricing_engine::ThetaUnit;
    static constexpr auto decl =
        enumeration<E>(
            "ThetaUnit",
            {{E::PerYear, "PerYear"}, {E::PerDay252, "PerDay252"}, {E::PerDay365, "PerDay365"}})
            .doc(" Theta unit labeling used in `GreekUnits`.")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine");
};

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::VegaUnit> {
    using E = ozmira_options_engine_math::engine::pricing_engine::VegaUnit;
    static constexpr auto decl =
        enumeration<E>("VegaUnit", {{E::Per1Vol, "Per1Vol"}, {E::Per1Pct, "Per1Pct"}})
            .doc(" Vega unit labeling used in `GreekUnits`.")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine");
};

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::GreekUnits> {
    using R = ozmira_options_engine_math::engine::pricing_engine::GreekUnits;
    static constexpr auto decl =
        record<R>("GreekUnits")
            .doc(" Declares the units associated with returned Greeks.")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine")
            .members(field("theta", &R::theta), field("vega", &R::vega));
};

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::PriceResponse> {
    using R = ozmira_options_engine_math::engine::pricing_engine::PriceResponse;
    static constexpr auto decl =
        record<R>("PriceResponse")
            .doc(" Pricing response with optional Greeks and diagnostics.")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine")
            .members(
                field("price", &R::price), field("greeks", &R::greeks),
                field("used_vol", &R::used_vol)
                    .doc(" Volatility actually used for this pricing call (could be implied or "
                         "user-supplied)."),
                field("greek_units", &R::greek_units), field("diagnostics", &R::diagnostics));
};

template <>
struct Describe<ozmira_options_engine_math::engine::pricing_engine::GreekScales> {
    using R = ozmira_options_engine_math::engine::pricing_engine::GreekScales;
    static constexpr auto decl =
        record<R>("GreekScales")
            .doc(" How to present Greeks to callers.")
            .declared_in("ozmira_options_engine_math::engine::pricing_engine")
            .members(
                field("theta_days_per_year", &R::theta_days_per_year)
                    .doc(" Theta denominator: typically 365.0 (calendar) or 252.0 (trading days)."),
                field("vega_divisor", &R::vega_divisor)
                    .doc(" Vega divisor: 100.0 converts from per-1.0 vol to per 1% vol."));
};

}  // namespace ozmira_shared::codec
