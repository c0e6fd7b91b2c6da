// The implied-volatility solver: up to four stages, each a fallback for the one before, all
// measuring success by the same price tolerance.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "pricing_detail.hpp"

namespace ozmira_options_engine_math::engine::pricing_engine {

namespace {

using ozmira_shared::Err;

constexpr double kVolMin = 1e-6;
constexpr double kVolMax = 5.0;
constexpr double kNearExpiry = 1e-5;
constexpr int kNewtonSteps = 100;
constexpr int kBrentPoints = 100;
constexpr int kHalvings = 64;
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kTwoPi = 6.283185307179586;

// -1 for negative values and -0.0, +1 for positive values and +0.0, NaN for NaN; two signs
// agree when equal, so NaN agrees with nothing.
double signum(double x) noexcept {
    if (std::isnan(x)) return x;
    return std::signbit(x) ? -1.0 : 1.0;
}

bool same_sign(double a, double b) noexcept {
    return signum(a) == signum(b);
}

// Iterations are 16-bit and saturate instead of wrapping (the stage limits keep them below 265).
std::uint16_t add_iterations(std::uint16_t total, int more) noexcept {
    const int sum = int{total} + more;
    return static_cast<std::uint16_t>(
        std::min(sum, int{std::numeric_limits<std::uint16_t>::max()}));
}

constexpr double kIvInvSqrt2 = 1.0 / 1.4142135623730951;
constexpr double kIvInvSqrt2Pi = 0.3989422804014327;

// The standard normal distribution at x and at -x, exactly as the kernel's norm_cdf gives them
// (the Abramowitz-Stegun erf).
struct NormalAt {
    double at_x;
    double at_minus_x;
};
[[gnu::always_inline]] inline NormalAt normal_at(double x) noexcept {
    const double z = std::fabs(x) * kIvInvSqrt2;
    const double u = 1.0 / (1.0 + 0.3275911 * z);
    const double poly =
        u * (0.254829592 +
             u * (-0.284496736 + u * (1.421413741 + u * (-1.453152027 + u * 1.061405429))));
    // exp rounds everything below -745.14 to 0 (and reports the underflow through errno, the
    // slow way): the deep tails of a chain skip the call.
    const double exponent = -z * z;
    const double e = exponent < -746.0 ? 0.0 : std::exp(exponent);
    const double erf = 1.0 - poly * e;
    const double upper = 0.5 * (1.0 + erf);
    const double lower = 0.5 * (1.0 - erf);
    // x >= 0 (-0.0 too) takes the upper half and -x the other, so the two add up to exactly 1.
    if (x >= 0.0) return {upper, -x >= 0.0 ? upper : lower};
    return {lower, upper};
}

// A price at one volatility, with what its vega is made of.
struct PricePoint {
    double price;
    double d1;
    bool floored;  // below the kernel's volatility floor: the intrinsic value, vega 0
};

// The Black-76 price and vega of one option at any volatility, to the bit as black76_kernel
// computes them, with everything that does not depend on the volatility worked out once per
// solve: the logarithm of the moneyness, the discount and carry factors, the intrinsic value
// below the kernel's volatility floor. A price takes the two exponentials of the distribution at
// d1 and d2; vega, the density's own, is taken only where a Newton step needs it.
class Solver {
public:
    Solver(OptionKind kind, double s, double k, double r, double q, double t, double price,
           double forward, double discount) noexcept
        : call_(kind == OptionKind::Call),
          t_(t),
          price_(price),
          sqrt_t_(std::sqrt(t)),
          carry_(r - q),
          log_moneyness_(std::log(s / k)),
          s_dq_(s * std::exp(-q * t)),
          k_dr_(k * discount),
          intrinsic_(discount * std::max(call_ ? forward - k : k - forward, 0.0)) {}

    [[gnu::always_inline]] PricePoint price_at(double sigma) const noexcept {
        const double v = sigma * sqrt_t_;
        // The kernel's floor: at a vanishing deviation the discounted forward intrinsic value.
        if (v <= 1e-8) return {intrinsic_, 0.0, true};
        const double d1 = ((carry_ + 0.5 * sigma * sigma) * t_ + log_moneyness_) / v;
        const double d2 = d1 - v;
        const NormalAt n1 = normal_at(d1);
        const NormalAt n2 = normal_at(d2);
        if (call_) return {s_dq_ * n1.at_x - k_dr_ * n2.at_x, d1, false};
        return {k_dr_ * n2.at_minus_x - s_dq_ * n1.at_minus_x, d1, false};
    }

    [[gnu::always_inline]] double vega_at(const PricePoint& at) const noexcept {
        if (at.floored) return 0.0;
        const double density = kIvInvSqrt2Pi * std::exp(-0.5 * at.d1 * at.d1);
        return s_dq_ * density * sqrt_t_;
    }

    // f(sigma): the model price at sigma minus the market price.
    [[gnu::always_inline]] double f(double sigma) const noexcept {
        return price_at(sigma).price - price_;
    }

private:
    bool call_;
    double t_, price_, sqrt_t_, carry_, log_moneyness_, s_dq_, k_dr_, intrinsic_;
};

PricingResult<ImpliedVolatility> finish(double point, std::uint32_t flags, std::uint16_t iterations,
                                        bool converged) {
    if (!std::isfinite(point)) return Err(errors::kNonFiniteIv);
    return ImpliedVolatility{std::clamp(point, kVolMin, kVolMax),
                             Diagnostics{flags, iterations, converged}};
}

}  // namespace

PricingResult<ImpliedVolatility> solve_implied_vol(OptionKind kind, double s, double k, double r,
                                                   double q, double t, double p,
                                                   std::optional<double> start) {
    // NaN is no positive price either.
    if (!(p > 0.0)) return Err(errors::kPriceNotPositive);
    if (t <= kNearExpiry)
        return ImpliedVolatility{kVolMin, Diagnostics{NEAR_EXP | INTRINSIC, 0, false}};

    const double forward = s * std::exp((r - q) * t);
    const double discount = std::exp(-r * t);
    const Solver solver(kind, s, k, r, q, t, p, forward, discount);
    const double intrinsic =
        discount * std::max(kind == OptionKind::Call ? forward - k : k - forward, 0.0);
    const double tol = std::max(1e-6 * std::max({std::fabs(p), std::fabs(intrinsic), 1.0}), 1e-8);

    const double p_lo = solver.price_at(kVolMin).price;
    const double p_hi = solver.price_at(kVolMax).price;
    // f at the ends of the range, and below at every point the stages hold, is kept rather than
    // priced again: the same pricing call gives the same value.
    const double f_min = p_lo - p;
    const double f_max = p_hi - p;
    if (intrinsic > p + tol) return Err(errors::kBelowIntrinsic);
    // An infinite price lies above every price the model can reach.
    if (p_lo > p + tol || p - tol > p_hi || std::isinf(p)) return Err(errors::kOutOfBounds);

    std::uint32_t flags = 0;
    double sigma0 = kVolMin;
    if (start) {
        sigma0 = *start;
        if (*start < kVolMin) {
            sigma0 = kVolMin;
            flags |= VOL_CLAMP;
        } else if (*start > kVolMax) {
            sigma0 = kVolMax;
            flags |= VOL_CLAMP;
        }
    } else {
        const double time_value = std::max(p - intrinsic, 0.0);
        if (time_value > 0.0) {
            sigma0 =
                std::max(kVolMin, time_value / std::max(forward, 1e-12) * std::sqrt(kTwoPi / t));
            sigma0 = std::min(sigma0, kVolMax);
        }
    }

    // Newton stage, keeping the bracket [lo, hi] that its steps have shown.
    double sigma = sigma0;
    double lo = kVolMin;
    double hi = kVolMax;
    double f_lo = f_min;
    double f_hi = f_max;
    int n = 0;
    const double vega_floor = 1e-4 * std::max(std::sqrt(t), 1e-4);
    while (n < kNewtonSteps) {
        const PricePoint out = solver.price_at(sigma);
        const double delta = out.price - p;
        if (std::fabs(delta) < tol) return finish(sigma, flags, add_iterations(0, n + 1), true);
        if (delta > 0.0) {
            hi = sigma;
            f_hi = delta;
        } else {
            lo = sigma;
            f_lo = delta;
        }
        const double vega = solver.vega_at(out);
        if (std::fabs(vega) < vega_floor) {
            flags |= LOW_VEGA;
            ++n;
            break;
        }
        sigma -= delta / vega;
        ++n;
        if (sigma <= lo || sigma >= hi) break;
    }
    std::uint16_t iterations = add_iterations(0, n);

    const auto solved_at_an_end = [&](double a, double fa, double b,
                                      double fb) -> std::optional<double> {
        if (std::fabs(fa) < tol) return a;
        if (std::fabs(fb) < tol) return b;
        return std::nullopt;
    };
    if (same_sign(f_lo, f_hi)) {
        lo = kVolMin;
        hi = kVolMax;
        f_lo = f_min;
        f_hi = f_max;
        if (same_sign(f_lo, f_hi)) {
            // A price within the tolerance of the price at an end of the range is solved there,
            // although lying just beyond that end it brackets no root.
            if (auto end = solved_at_an_end(lo, f_lo, hi, f_hi))
                return finish(*end, flags, iterations, true);
            return Err(errors::kNoBracket);
        }
    }
    if (auto end = solved_at_an_end(lo, f_lo, hi, f_hi))
        return finish(*end, flags, iterations, true);

    // Brent stage on [lo, hi].
    double a = lo;
    double b = hi;
    double fa = f_lo;
    double fb = f_hi;
    double c = a;
    double fc = fa;
    double d = b - a;
    double e = d;
    int count = 1;
    bool brent_converged = false;
    while (true) {
        if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
            c = a;
            fc = fa;
            d = e = b - a;
        }
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        const double tol1 = 2.0 * kEpsilon * std::fabs(b) + 0.5 * tol;
        const double m = 0.5 * (c - b);
        if (std::fabs(fb) < tol) {
            brent_converged = true;
            break;
        }
        if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
            const double s_ratio = fb / fa;
            double x;
            double y;
            if (std::fabs(a - c) < kEpsilon) {
                x = 2.0 * m * s_ratio;
                y = 1.0 - s_ratio;
            } else {
                const double u = fa / fc;
                const double w = fb / fc;
                x = s_ratio * (2.0 * m * u * (u - w) - (b - a) * (w - 1.0));
                y = (u - 1.0) * (w - 1.0) * (s_ratio - 1.0);
            }
            if (x > 0.0) y = -y;
            x = std::fabs(x);
            const double first = 3.0 * m * y - std::fabs(tol1 * y);
            const double second = std::fabs(e * y);
            const double bound = std::isnan(first) ? second : std::min(first, second);
            if (2.0 * x < bound) {
                e = d;
                d = x / y;
            } else {
                d = e = m;
            }
        } else {
            d = e = m;
        }
        a = b;
        fa = fb;
        if (std::fabs(d) > tol1) {
            b += d;
        } else {
            b += m > 0.0 ? tol1 : -tol1;
        }
        fb = solver.f(b);
        if (++count == kBrentPoints + 1) {
            count = kBrentPoints;
            break;
        }
    }
    iterations = add_iterations(iterations, count);
    if (brent_converged) return finish(b, flags, iterations, true);

    // Bisection of the whole range.
    double bisect_lo = kVolMin;
    double bisect_hi = kVolMax;
    double f_bisect_lo = f_min;
    if (same_sign(f_bisect_lo, f_max)) {
        if (auto end = solved_at_an_end(kVolMin, f_min, kVolMax, f_max))
            return finish(*end, flags, iterations, true);
        return Err(errors::kNoBisectionBracket);
    }
    for (int i = 0; i < kHalvings; ++i) {
        const double mid = 0.5 * (bisect_hi + bisect_lo);
        iterations = add_iterations(iterations, 1);
        const double f_mid = solver.f(mid);
        if (std::fabs(f_mid) < tol) return finish(mid, flags, iterations, true);
        if (same_sign(f_bisect_lo, f_mid)) {
            bisect_lo = mid;
            f_bisect_lo = f_mid;
        } else {
            bisect_hi = mid;
        }
    }

    // Nothing met the tolerance: the last Brent point (fb is its f) is the best answer there is.
    if (std::fabs(fb) < tol) return finish(b, flags, iterations, true);
    return finish(b, flags | MAX_ITER, iterations, false);
}

PricingResult<ImpliedVolatility> implied_vol(const PriceRequest& request, double market_price,
                                             std::optional<double> start) {
    if (auto invalid = detail::validate(request)) return Err(*invalid);
    const MarketSnapshot& m = request.market;
    auto solved =
        solve_implied_vol(request.option.kind, m.underlying, request.option.strike, m.rate,
                          m.dividend_yield, year_fraction(m), market_price, start);
    if (solved && (request.flags & WANT_DIAGNOSTICS) == 0) solved->diagnostics = Diagnostics{};
    return solved;
}

}  // namespace ozmira_options_engine_math::engine::pricing_engine
