/*
 * Prices European options in closed form and reports their sensitivities. price_option checks the
 * request, turns its two timestamps into a year fraction, runs black76_kernel, and then raises the
 * price to the discounted intrinsic value if the kernel came out lower. scale_greeks builds on
 * that result and changes only the size and unit labels of vega and theta. The functions keep no
 * state between calls, so a result depends on the arguments alone.
 */
#include "ozmira_options_engine_math/engine/pricing_engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "pricing_detail.hpp"

namespace ozmira_options_engine_math::engine::pricing_engine {

namespace {

constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr double kInvSqrt2 = 1.0 / 1.4142135623730951;
constexpr double kInvSqrt2Pi = 0.3989422804014327;

// The position of a name is the number of its flag bit, so the order here must follow the flag
// values that callers pass to warning_flag_names.
constexpr std::array<std::string_view, 7> kWarningNames{
    "LOW_VEGA", "NEAR_EXP", "VOL_CLAMP", "MAX_ITER", "INTRINSIC", "SURFACE", "STALE"};

double norm_pdf(double d) noexcept {
    return kInvSqrt2Pi * std::exp(-0.5 * d * d);
}

bool finite(const KernelOutput& k) noexcept {
    return std::isfinite(k.price) && std::isfinite(k.delta) && std::isfinite(k.gamma) &&
           std::isfinite(k.vega) && std::isfinite(k.theta) && std::isfinite(k.rho);
}

}  // namespace

namespace detail {

// The positive checks are negated as a whole so that NaN fails them too. Expiry equal to the as-of
// time passes and is priced at t = 0. The volatility is not checked here.
std::optional<PricingError> validate(const PriceRequest& request) noexcept {
    const MarketSnapshot& m = request.market;
    if (!(std::isfinite(m.underlying) && m.underlying > 0.0)) return errors::kUnderlying;
    if (!(std::isfinite(request.option.strike) && request.option.strike > 0.0)) {
        return errors::kStrike;
    }
    if (!std::isfinite(m.rate) || !std::isfinite(m.dividend_yield)) return errors::kRates;
    if (m.expiry_epoch_ms < m.asof_epoch_ms) return errors::kExpiry;
    return std::nullopt;
}

}  // namespace detail

// Names come out in bit order, and bits past the table are ignored. For example, flags 17 (bits 0
// and 4) gives LOW_VEGA and INTRINSIC. The views point at string literals, so they outlive the
// call.
std::vector<std::string_view> warning_flag_names(std::uint32_t flags) {
    std::vector<std::string_view> names;
    for (std::size_t bit = 0; bit < kWarningNames.size(); ++bit) {
        if (flags & (1u << bit)) names.push_back(kWarningNames[bit]);
    }
    return names;
}

double year_fraction(const MarketSnapshot& market) noexcept {
    // The difference of two signed 64-bit times always fits an unsigned 64-bit magnitude, so it
    // is taken without overflow whatever the inputs.
    const auto expiry = static_cast<std::uint64_t>(market.expiry_epoch_ms);
    const auto asof = static_cast<std::uint64_t>(market.asof_epoch_ms);
    // The larger time is the one subtracted from, and the sign is put back afterwards: expiry 5
    // and as-of -3 wrap as unsigned values but still differ by 8.
    const double millis = market.expiry_epoch_ms >= market.asof_epoch_ms
                              ? static_cast<double>(expiry - asof)
                              : -static_cast<double>(asof - expiry);
    return millis / types::defs::millis_per_year(market.day_count);
}

// Evaluates a polynomial approximation of erf on |x| / sqrt(2) and gets negative x by symmetry, so
// the values for x and -x add up to 1 apart from rounding. At x = 0 the coefficients sum to
// 0.999999999, which gives 0.5 to within about 1e-9.
double norm_cdf(double x) noexcept {
    const double z = std::fabs(x) * kInvSqrt2;
    const double t = 1.0 / (1.0 + 0.3275911 * z);
    const double poly =
        t * (0.254829592 +
             t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
    const double erf = 1.0 - poly * std::exp(-z * z);
    return x >= 0.0 ? 0.5 * (1.0 + erf) : 0.5 * (1.0 - erf);
}

// Compares the strike with the forward, not with the spot, and discounts the difference. At t = 0
// the exponentials are 1, so a call at 110 struck at 100 is worth 10 with delta 1. Exactly at the
// forward, delta is half its in-the-money value.
IntrinsicValue discounted_intrinsic(OptionKind kind, double underlying, double strike, double rate,
                                    double dividend_yield, double t) noexcept {
    const double forward = underlying * std::exp((rate - dividend_yield) * t);
    const double dr = std::exp(-rate * t);
    const double dq = std::exp(-dividend_yield * t);
    if (kind == OptionKind::Call) {
        const double delta = forward > strike ? dq : forward < strike ? 0.0 : 0.5 * dq;
        return {dr * std::max(forward - strike, 0.0), delta};
    }
    const double delta = forward < strike ? -dq : forward > strike ? 0.0 : -0.5 * dq;
    return {dr * std::max(strike - forward, 0.0), delta};
}

KernelOutput black76_kernel(OptionKind kind, double s, double k, double r, double q, double sigma,
                            double t) noexcept {
    const double sqrt_t = std::sqrt(t);
    // Below these limits the formula would divide by a vanishing sqrt_t or v, so the option is
    // worth its intrinsic value and the other Greeks are zero. The test on t also catches zero and
    // negative times. On a 365-day year 1e-5 is a little over five minutes.
    if (t <= 1e-5 || sigma * sqrt_t <= 1e-8) {
        const IntrinsicValue intrinsic = discounted_intrinsic(kind, s, k, r, q, t);
        return {intrinsic.value, intrinsic.delta, 0.0, 0.0, 0.0, 0.0};
    }
    const double v = sigma * sqrt_t;
    // With s = k = 100, zero rates, sigma 0.2 and t = 1, v is 0.2, d1 is 0.1 and d2 is -0.1, which
    // prices the call at about 7.97.
    const double d1 = ((r - q + 0.5 * sigma * sigma) * t + std::log(s / k)) / v;
    const double d2 = d1 - v;
    const double dr = std::exp(-r * t);
    const double dq = std::exp(-q * t);
    const double density = norm_pdf(d1);
    const double decay = -sigma * s * dq * density / (2.0 * sqrt_t);

    KernelOutput out;
    out.gamma = dq * density / (s * v);
    out.vega = s * dq * density * sqrt_t;
    if (kind == OptionKind::Call) {
        const double n_d1 = norm_cdf(d1);
        const double n_d2 = norm_cdf(d2);
        out.price = s * dq * n_d1 - k * dr * n_d2;
        out.delta = dq * n_d1;
        out.theta = decay - r * k * dr * n_d2 + q * s * dq * n_d1;
        out.rho = k * t * dr * n_d2;
    } else {
        const double n_minus_d1 = norm_cdf(-d1);
        const double n_minus_d2 = norm_cdf(-d2);
        out.price = k * dr * n_minus_d2 - s * dq * n_minus_d1;
        out.delta = -dq * n_minus_d1;
        out.theta = r * k * dr * n_minus_d2 + decay - q * s * dq * n_minus_d1;
        out.rho = -k * t * dr * n_minus_d2;
    }
    return out;
}

PricingResult<PriceResponse> price_option(const PriceRequest& request) {
    if (auto invalid = detail::validate(request)) return ozmira_shared::Err(*invalid);
    const MarketSnapshot& m = request.market;
    const double t = year_fraction(m);
    const OptionKind kind = request.option.kind;
    const double strike = request.option.strike;
    const KernelOutput k =
        black76_kernel(kind, m.underlying, strike, m.rate, m.dividend_yield, request.vol, t);
    // A NaN or infinite volatility passes validate and, unless t is short enough for the intrinsic
    // branch, shows up here as a non-finite output.
    if (!finite(k)) return ozmira_shared::Err(errors::kNonFiniteOutput);

    const bool want_greeks = (request.flags & WANT_GREEKS) != 0;
    const bool want_diagnostics = (request.flags & WANT_DIAGNOSTICS) != 0;
    std::uint32_t flags = 0;
    if (want_diagnostics) {
        // When the kernel takes its intrinsic branch vega is 0, so an option at t <= 1e-5 gets
        // both flags.
        if (std::fabs(k.vega) < 1e-8) flags |= LOW_VEGA;
        if (t <= 1e-5) flags |= NEAR_EXP;
    }

    PriceResponse response;
    response.price = k.price;
    const IntrinsicValue intrinsic =
        discounted_intrinsic(kind, m.underlying, strike, m.rate, m.dividend_yield, t);
    if (intrinsic.value > k.price + kMachineEpsilon) {
        // The approximation can put a deep in-the-money price a hair under what exercise is
        // worth; no quote may show less than that.
        response.price = intrinsic.value;
        response.greeks.delta = want_greeks ? intrinsic.delta : 0.0;
        if (want_diagnostics) flags |= INTRINSIC;
    } else if (want_greeks) {
        response.greeks = {k.delta, std::max(k.gamma, 0.0), std::max(k.vega, 0.0), k.theta, k.rho};
    }
    response.used_vol = request.vol;
    response.greek_units = {ThetaUnit::PerYear, VegaUnit::Per1Vol};
    response.diagnostics = want_diagnostics ? Diagnostics{flags, 0, true} : Diagnostics{};
    return response;
}

PricingResult<PriceResponse> scale_greeks(const PriceRequest& request, const GreekScales& scales) {
    auto priced = price_option(request);
    if (!priced) return priced;
    PriceResponse response = priced.value();
    // price_option gives vega per 1.00 of volatility and theta per year. A vega of 39.7 with
    // divisor 100 becomes 0.397 per volatility point.
    response.greeks.vega /= scales.vega_divisor;
    response.greeks.theta /= scales.theta_days_per_year;
    response.greek_units.vega =
        std::fabs(scales.vega_divisor - 100.0) < 1e-6 ? VegaUnit::Per1Pct : VegaUnit::Per1Vol;
    if (std::fabs(scales.theta_days_per_year - 252.0) < 1e-6) {
        response.greek_units.theta = ThetaUnit::PerDay252;
    } else if (std::fabs(scales.theta_days_per_year - 365.0) < 1e-6) {
        response.greek_units.theta = ThetaUnit::PerDay365;
    } else {
        response.greek_units.theta = ThetaUnit::PerYear;
    }
    return response;
}

}  // namespace ozmira_options_engine_math::engine::pricing_engine
