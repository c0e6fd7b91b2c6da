// The implied-volatility solver against the way it priced before it kept its per-solve terms and
// priced each point with only what that point needs: the previous solver is kept here, word for
// word on the full pricing kernel, and both solve the benchmark's grid and the ends of the input
// range. Every outcome must match: the same error, the same flags and iteration counts, the same
// volatility.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_options_engine_math/engine/pricing_engine.hpp"

namespace {

using namespace ozmira_options_engine_math::engine::pricing_engine;
using ozmira_shared::Err;

// ---- the previous solver ----------------------------------------------------------------------

constexpr double kPrevVolMin = 1e-6;
constexpr double kPrevVolMax = 5.0;
constexpr double kNearExpiry = 1e-5;
constexpr int kNewtonSteps = 100;
constexpr int kBrentPoints = 100;
constexpr int kHalvings = 64;
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kTwoPi = 6.283185307179586;

double previous_signum(double x) noexcept {
    if (std::isnan(x)) return x;
    return std::signbit(x) ? -1.0 : 1.0;
}

bool previous_same_sign(double a, double b) noexcept {
    return previous_signum(a) == previous_signum(b);
}

std::uint16_t previous_add_iterations(std::uint16_t total, int more) noexcept {
    const int sum = int{total} + more;
    return static_cast<std::uint16_t>(
        std::min(sum, int{std::numeric_limits<std::uint16_t>::max()}));
}

class PreviousSolver {
public:
    PreviousSolver(OptionKind kind, double s, double k, double r, double q, double t, double price)
        : kind_(kind), s_(s), k_(k), r_(r), q_(q), t_(t), price_(price) {}
    double f(double sigma) const noexcept {
        return black76_kernel(kind_, s_, k_, r_, q_, sigma, t_).price - price_;
    }
    KernelOutput kernel(double sigma) const noexcept {
        return black76_kernel(kind_, s_, k_, r_, q_, sigma, t_);
    }

private:
    OptionKind kind_;
    double s_, k_, r_, q_, t_, price_;
};

PricingResult<ImpliedVolatility> previous_finish(double point, std::uint32_t flags,
                                                 std::uint16_t iterations, bool converged) {
    if (!std::isfinite(point)) return Err(errors::kNonFiniteIv);
    return ImpliedVolatility{std::clamp(point, kPrevVolMin, kPrevVolMax),
                             Diagnostics{flags, iterations, converged}};
}

PricingResult<ImpliedVolatility> previous_solve(OptionKind kind, double s, double k, double r,
                                                double q, double t, double p,
                                                std::optional<double> start) {
    // NaN is no positive price either.
    if (!(p > 0.0)) return Err(errors::kPriceNotPositive);
    if (t <= kNearExpiry)
        return ImpliedVolatility{kPrevVolMin, Diagnostics{NEAR_EXP | INTRINSIC, 0, false}};

    const PreviousSolver solver(kind, s, k, r, q, t, p);
    const double forward = s * std::exp((r - q) * t);
    const double discount = std::exp(-r * t);
    const double intrinsic =
        discount * std::max(kind == OptionKind::Call ? forward - k : k - forward, 0.0);
    const double tol = std::max(1e-6 * std::max({std::fabs(p), std::fabs(intrinsic), 1.0}), 1e-8);

    const double p_lo = solver.kernel(kPrevVolMin).price;
    const double p_hi = solver.kernel(kPrevVolMax).price;
    if (intrinsic > p + tol) return Err(errors::kBelowIntrinsic);
    // An infinite price lies above every price the model can reach.
    if (p_lo > p + tol || p - tol > p_hi || std::isinf(p)) return Err(errors::kOutOfBounds);

    std::uint32_t flags = 0;
    double sigma0 = kPrevVolMin;
    if (start) {
        sigma0 = *start;
        if (*start < kPrevVolMin) {
            sigma0 = kPrevVolMin;
            flags |= VOL_CLAMP;
        } else if (*start > kPrevVolMax) {
            sigma0 = kPrevVolMax;
            flags |= VOL_CLAMP;
        }
    } else {
        const double time_value = std::max(p - intrinsic, 0.0);
        if (time_value > 0.0) {
            sigma0 = std::max(kPrevVolMin,
                              time_value / std::max(forward, 1e-12) * std::sqrt(kTwoPi / t));
            sigma0 = std::min(sigma0, kPrevVolMax);
        }
    }

    // Newton stage, keeping the bracket [lo, hi] that its steps have shown.
    double sigma = sigma0;
    double lo = kPrevVolMin;
    double hi = kPrevVolMax;
    int n = 0;
    const double vega_floor = 1e-4 * std::max(std::sqrt(t), 1e-4);
    while (n < kNewtonSteps) {
        const KernelOutput out = solver.kernel(sigma);
        const double delta = out.price - p;
        if (std::fabs(delta) < tol)
            return previous_finish(sigma, flags, previous_add_iterations(0, n + 1), true);
        if (delta > 0.0) {
            hi = sigma;
        } else {
            lo = sigma;
        }
        if (std::fabs(out.vega) < vega_floor) {
            flags |= LOW_VEGA;
            ++n;
            break;
        }
        sigma -= delta / out.vega;
        ++n;
        if (sigma <= lo || sigma >= hi) break;
    }
    std::uint16_t iterations = previous_add_iterations(0, n);

    const auto solved_at_an_end = [&](double a, double b) -> std::optional<double> {
        if (std::fabs(solver.f(a)) < tol) return a;
        if (std::fabs(solver.f(b)) < tol) return b;
        return std::nullopt;
    };
    if (previous_same_sign(solver.f(lo), solver.f(hi))) {
        lo = kPrevVolMin;
        hi = kPrevVolMax;
        if (previous_same_sign(solver.f(lo), solver.f(hi))) {
            // A price within the tolerance of the price at an end of the range is solved there,
            // although lying just beyond that end it brackets no root.
            if (auto end = solved_at_an_end(lo, hi))
                return previous_finish(*end, flags, iterations, true);
            return Err(errors::kNoBracket);
        }
    }
    if (auto end = solved_at_an_end(lo, hi)) return previous_finish(*end, flags, iterations, true);

    // Brent stage on [lo, hi].
    double a = lo;
    double b = hi;
    double fa = solver.f(a);
    double fb = solver.f(b);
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
    iterations = previous_add_iterations(iterations, count);
    if (brent_converged) return previous_finish(b, flags, iterations, true);

    // Bisection of the whole range.
    double bisect_lo = kPrevVolMin;
    double bisect_hi = kPrevVolMax;
    double f_lo = solver.f(bisect_lo);
    if (previous_same_sign(f_lo, solver.f(bisect_hi))) {
        if (auto end = solved_at_an_end(kPrevVolMin, kPrevVolMax))
            return previous_finish(*end, flags, iterations, true);
        return Err(errors::kNoBisectionBracket);
    }
    for (int i = 0; i < kHalvings; ++i) {
        const double mid = 0.5 * (bisect_hi + bisect_lo);
        iterations = previous_add_iterations(iterations, 1);
        const double f_mid = solver.f(mid);
        if (std::fabs(f_mid) < tol) return previous_finish(mid, flags, iterations, true);
        if (previous_same_sign(f_lo, f_mid)) {
            bisect_lo = mid;
            f_lo = f_mid;
        } else {
            bisect_hi = mid;
        }
    }

    // Nothing met the tolerance: the last Brent point is the best answer there is.
    if (std::fabs(solver.f(b)) < tol) return previous_finish(b, flags, iterations, true);
    return previous_finish(b, flags | MAX_ITER, iterations, false);
}

// ---- the comparison ---------------------------------------------------------------------------

struct PinnedSolve {
    OptionKind kind;
    double s, k, r, q, t, price;
    std::optional<double> start;
};

std::string pinned_name(const PinnedSolve& c) {
    char text[200];
    std::snprintf(text, sizeof text, "%s s %.17g k %.17g r %g q %g t %.17g price %.17g start %s",
                  c.kind == OptionKind::Call ? "call" : "put", c.s, c.k, c.r, c.q, c.t, c.price,
                  c.start ? std::to_string(*c.start).c_str() : "none");
    return text;
}

// The benchmark's grid (moneyness 0.6 .. 1.5, one week .. two years, 5 % .. 200 %, start 0.4),
// and the same options solved from the solver's own start and with a carry.
std::vector<PinnedSolve> pinned_grid() {
    std::vector<PinnedSolve> out;
    for (OptionKind kind : {OptionKind::Call, OptionKind::Put}) {
        for (double m : {0.6, 0.7, 0.8, 0.9, 0.95, 1.0, 1.05, 1.1, 1.2, 1.35, 1.5}) {
            for (int days : {7, 30, 91, 182, 365, 730}) {
                for (double sigma : {0.05, 0.1, 0.2, 0.3, 0.5, 0.8, 1.2, 2.0}) {
                    const double t = days / 365.0;
                    const double k = 100.0 * m;
                    const double p = black76_kernel(kind, 100.0, k, 0.03, 0.03, sigma, t).price;
                    out.push_back({kind, 100.0, k, 0.03, 0.03, t, p, 0.4});
                    out.push_back({kind, 100.0, k, 0.03, 0.03, t, p, std::nullopt});
                    const double carried =
                        black76_kernel(kind, 100.0, k, 0.05, 0.01, sigma, t).price;
                    out.push_back({kind, 100.0, k, 0.05, 0.01, t, carried, 0.4});
                }
            }
        }
    }
    return out;
}

// The ends: prices off the model's reach, near the ends of the volatility range, decades to
// expiry at the highest volatility (where exp(-d1^2 / 2) leaves the doubles), tiny and huge
// moneyness, starts that are clamped, and prices the solver refuses.
std::vector<PinnedSolve> pinned_edges() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<PinnedSolve> out;
    for (OptionKind kind : {OptionKind::Call, OptionKind::Put}) {
        for (double t : {2e-5, 1e-4, 0.01, 0.5, 10.0, 40.0, 100.0, 400.0}) {
            for (double k : {1e-3, 1.0, 50.0, 100.0, 200.0, 1e4, 1e7}) {
                for (double sigma : {1e-6, 1e-4, 0.01, 0.3, 3.0, 4.999, 5.0}) {
                    const double p = black76_kernel(kind, 100.0, k, 0.02, 0.0, sigma, t).price;
                    for (std::optional<double> start :
                         {std::optional<double>(0.4), std::optional<double>(), {-1.0}, {9.0}}) {
                        out.push_back({kind, 100.0, k, 0.02, 0.0, t, p, start});
                    }
                    out.push_back({kind, 100.0, k, 0.02, 0.0, t, p * (1 + 1e-3), 0.4});
                    out.push_back({kind, 100.0, k, 0.02, 0.0, t, p * (1 - 1e-3), 0.4});
                }
            }
        }
        for (double p : {0.0, -1.0, nan, inf, 1e-12, 1e-3, 99.0, 150.0}) {
            out.push_back({kind, 100.0, 100.0, 0.0, 0.0, 0.5, p, 0.4});
        }
        // Near expiry, and rates that put the forward far from the spot.
        out.push_back({kind, 100.0, 100.0, 0.0, 0.0, 1e-5, 1.0, 0.4});
        out.push_back({kind, 100.0, 100.0, 3.0, -2.0, 20.0, 1.0, 0.4});
        out.push_back({kind, 100.0, 100.0, -0.5, 0.5, 2.0, 1.0, 0.4});
    }
    return out;
}

double pinned_tolerance(const PinnedSolve& c) {
    const double forward = c.s * std::exp((c.r - c.q) * c.t);
    const double intrinsic =
        std::exp(-c.r * c.t) *
        std::max(c.kind == OptionKind::Call ? forward - c.k : c.k - forward, 0.0);
    return std::max(1e-6 * std::max({std::fabs(c.price), intrinsic, 1.0}), 1e-8);
}

// The solver prices every point to the bit as the kernel does, so the whole path is the same and
// so is the answer, bit for bit. (A last-bit change anywhere, even in vega alone, moves the
// answers of the options whose price barely carries a volatility by up to a few 1e-9: there the
// price is flat, and Newton's steps from the same start land elsewhere on it.)
void expect_same_solve(const PinnedSolve& c) {
    SCOPED_TRACE(pinned_name(c));
    const auto now = solve_implied_vol(c.kind, c.s, c.k, c.r, c.q, c.t, c.price, c.start);
    const auto before = previous_solve(c.kind, c.s, c.k, c.r, c.q, c.t, c.price, c.start);
    ASSERT_EQ(now.has_value(), before.has_value());
    if (!before) {
        EXPECT_EQ(now.error(), before.error());
        return;
    }
    EXPECT_EQ(now->diagnostics, before->diagnostics);
    EXPECT_EQ(now->vol, before->vol);
}

TEST(ImpliedVolPinned, TheGridSolvesAsBefore) {
    const auto cases = pinned_grid();
    ASSERT_EQ(cases.size(), 3u * 1056u);
    for (const auto& c : cases) expect_same_solve(c);
}

TEST(ImpliedVolPinned, TheEndsOfTheInputRangeSolveAsBefore) {
    for (const auto& c : pinned_edges()) expect_same_solve(c);
}

// The solver's own pricing is the kernel's: the volatility it answers reprices, through the
// kernel, within the tolerance it claims.
TEST(ImpliedVolPinned, AnsweredVolatilitiesRepriceThroughTheKernel) {
    for (const auto& c : pinned_grid()) {
        SCOPED_TRACE(pinned_name(c));
        const auto iv = solve_implied_vol(c.kind, c.s, c.k, c.r, c.q, c.t, c.price, c.start);
        if (!iv || !iv->diagnostics.converged) continue;
        const double tol = pinned_tolerance(c);
        EXPECT_LT(
            std::fabs(black76_kernel(c.kind, c.s, c.k, c.r, c.q, iv->vol, c.t).price - c.price),
            tol);
    }
}

}  // namespace
