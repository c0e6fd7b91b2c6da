// Options analytics side by side with QuantLib 1.29 in one process:
// - implied volatility: our solver (start 0.4, the Greeks task's call) against QuantLib's Black
//   formula and two of its implied standard deviation solvers, the generic one (Newton from the
//   same start) and the rational-guess one (Li's iteration from Radoicic and Stefanica's rational
//   approximation), over the whole grid of moneyness, maturity and volatility, with the
//   distribution of our iteration counts, each solver's failures and the worst |price(iv) - P| /
//   tolerance of both (ours must stay below 1), apart for the options whose time value is at most
//   0.01 (listed one by one: their price barely carries a volatility);
// - Greeks of a 200-strike chain: our scaled Greeks against QuantLib's BlackCalculator;
// - implied-volatility surface look-ups (200 strikes x 8 expiries, half at stored points, half
//   between them, in each of the four modes) beside a binary search over a sorted array of the
//   same points that interpolates along the strikes;
// - bars from 1,000,000 ticks (every interval, as the program keeps them) beside a bare loop
//   keeping open, high, low and close per 1-second bucket of each contract, and beside a bare loop
//   keeping the six intervals' bars, 800 of each, with their volumes.
// Run by hand: build/bench/bench/options/bench_options
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <ql/pricingengines/blackcalculator.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "../support/ns_per_item.hpp"
#include "ozmira_options_engine_math/bars/bar_aggregator.hpp"
#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_options_engine_math/engine/surface_engine.hpp"

namespace {

namespace pe = ozmira_options_engine_math::engine::pricing_engine;
namespace bars = ozmira_options_engine_math::bars::bar_aggregator;
namespace surface = ozmira_options_engine_math::engine::surface_engine;
using ozmira_options_engine_math::types::defs::DayCount;

constexpr double kForward = 100.0;
constexpr double kRate = 0.03;
constexpr std::int64_t kAsof = 1'700'000'000'000;
constexpr double kStart = 0.4;

// At most this much time value (a hundredth of the forward's 0.01 %), a price barely carries a
// volatility: such options are solved like the others but reported apart.
constexpr double kThinTimeValue = 1e-4 * kForward;

struct GridCase {
    pe::OptionKind kind;
    double strike;
    std::int64_t days;
    double t;
    double sigma;
    double our_price;  // each library solves the price of its own formula
    double ql_price;
    double time_value;  // our price less the discounted intrinsic value
    bool thin() const { return time_value <= kThinTimeValue; }
};

double tolerance(double price, double intrinsic) {
    return std::max(1e-6 * std::max({std::fabs(price), std::fabs(intrinsic), 1.0}), 1e-8);
}

double intrinsic(const GridCase& c) {
    return pe::discounted_intrinsic(c.kind, kForward, c.strike, kRate, kRate, c.t).value;
}

QuantLib::Option::Type ql_type(pe::OptionKind kind) {
    return kind == pe::OptionKind::Call ? QuantLib::Option::Call : QuantLib::Option::Put;
}

// Moneyness 0.6 .. 1.5, maturities one week .. two years, volatilities 5 % .. 200 %, calls and
// puts: 1,056 options, all of them solved.
const std::vector<GridCase>& grid() {
    static const std::vector<GridCase> cases = [] {
        std::vector<GridCase> out;
        for (pe::OptionKind kind : {pe::OptionKind::Call, pe::OptionKind::Put}) {
            for (double m : {0.6, 0.7, 0.8, 0.9, 0.95, 1.0, 1.05, 1.1, 1.2, 1.35, 1.5}) {
                for (std::int64_t days : {7, 30, 91, 182, 365, 730}) {
                    for (double sigma : {0.05, 0.1, 0.2, 0.3, 0.5, 0.8, 1.2, 2.0}) {
                        GridCase c{kind, kForward * m, days, days / 365.0, sigma, 0, 0, 0};
                        c.our_price =
                            pe::black76_kernel(kind, kForward, c.strike, kRate, kRate, sigma, c.t)
                                .price;
                        c.ql_price =
                            QuantLib::blackFormula(ql_type(kind), c.strike, kForward,
                                                   sigma * std::sqrt(c.t), std::exp(-kRate * c.t));
                        c.time_value = c.our_price - intrinsic(c);
                        out.push_back(c);
                    }
                }
            }
        }
        return out;
    }();
    return cases;
}

pe::PriceRequest request(const GridCase& c) {
    pe::PriceRequest req;
    req.option = {c.kind, c.strike};
    req.market = {kForward, kRate, kRate, kAsof, kAsof + c.days * 86'400'000, DayCount::Act365F};
    req.flags = pe::WANT_DIAGNOSTICS;
    return req;
}

void BM_ImpliedVol_Ozmira(benchmark::State& state) {
    const auto& cases = grid();
    std::vector<pe::PriceRequest> requests;
    for (const auto& c : cases) requests.push_back(request(c));
    for (auto _ : state) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto iv = pe::implied_vol(requests[i], cases[i].our_price, kStart);
            benchmark::DoNotOptimize(iv);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
}

double ql_solve(const GridCase& c) {
    const double sqrt_t = std::sqrt(c.t);
    return QuantLib::blackFormulaImpliedStdDev(ql_type(c.kind), c.strike, kForward, c.ql_price,
                                               std::exp(-kRate * c.t), 0.0, kStart * sqrt_t, 1e-8,
                                               100) /
           sqrt_t;
}

// The rational-guess solver: no start of ours, the same accuracy and iteration limit.
double ql_solve_rational(const GridCase& c) {
    const double sqrt_t = std::sqrt(c.t);
    return QuantLib::blackFormulaImpliedStdDevLiRS(
               ql_type(c.kind), c.strike, kForward, c.ql_price, std::exp(-kRate * c.t), 0.0,
               QuantLib::Null<QuantLib::Real>(), 1.0, 1e-8, 100) /
           sqrt_t;
}

template <double (*Solve)(const GridCase&)>
void ql_solve_grid(benchmark::State& state) {
    const auto& cases = grid();
    for (auto _ : state) {
        for (const auto& c : cases) {
            double sigma = 0;
            try {
                sigma = Solve(c);
            } catch (const std::exception&) {
                sigma = -1;
            }
            benchmark::DoNotOptimize(sigma);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
}

void BM_ImpliedVol_QuantLib(benchmark::State& state) {
    ql_solve_grid<&ql_solve>(state);
}

void BM_ImpliedVol_QuantLibRational(benchmark::State& state) {
    ql_solve_grid<&ql_solve_rational>(state);
}

constexpr int kChain = 200;

void BM_GreeksChain_Ozmira(benchmark::State& state) {
    std::vector<pe::PriceRequest> chain;
    for (int i = 0; i < kChain; ++i) {
        pe::PriceRequest req;
        req.option = {i % 2 ? pe::OptionKind::Put : pe::OptionKind::Call, 50.0 + i * 0.5};
        req.market = {kForward, 0, 0, kAsof, kAsof + 91LL * 86'400'000, DayCount::Act365F};
        req.vol = 0.25;
        req.flags = pe::WANT_GREEKS | pe::WANT_DIAGNOSTICS;
        chain.push_back(req);
    }
    for (auto _ : state) {
        for (const auto& req : chain) {
            auto greeks = pe::scale_greeks(req, {252.0, 100.0});
            benchmark::DoNotOptimize(greeks);
        }
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}

void BM_GreeksChain_QuantLib(benchmark::State& state) {
    const double t = 91.0 / 365.0;
    const double sd = 0.25 * std::sqrt(t);
    for (auto _ : state) {
        for (int i = 0; i < kChain; ++i) {
            const QuantLib::BlackCalculator calc(
                i % 2 ? QuantLib::Option::Put : QuantLib::Option::Call, 50.0 + i * 0.5, kForward,
                sd, 1.0);
            double out[6] = {calc.value(),
                             calc.delta(kForward),
                             calc.gamma(kForward),
                             calc.vega(t) / 100.0,
                             calc.theta(kForward, t) / 252.0,
                             calc.rho(t)};
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}

constexpr int kBarTicks = 1'000'000;

const std::vector<bars::BarTick>& bar_ticks() {
    static const std::vector<bars::BarTick> ticks = [] {
        std::vector<bars::BarTick> out;
        out.reserve(kBarTicks);
        double price = 5000.0;
        for (int i = 0; i < kBarTicks; ++i) {
            price += ((i * 7919LL) % 11 - 5) * 0.25;
            out.push_back({i % 4 == 0 ? "NQZ5" : "ESZ5", 1'700'000'000'000 + i * 37LL,
                           static_cast<std::uint64_t>(i + 1), price, 1.0 + i % 3,
                           bars::PriceBasis::LastTrade});
        }
        return out;
    }();
    return ticks;
}

void BM_BarsFromTicks_Ozmira(benchmark::State& state) {
    const auto& ticks = bar_ticks();
    for (auto _ : state) {
        auto aggregator = *bars::BarAggregator::create(800);
        for (const auto& tick : ticks) {
            auto changed = aggregator.ingest(tick);
            benchmark::DoNotOptimize(changed);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBarTicks);
}

// The bare loop: per contract the 1-second bars, open, high, low and close, appended as each
// bucket opens.
void BM_BarsFromTicks_BareLoop(benchmark::State& state) {
    struct BareBar {
        std::int64_t start_ms;
        double open, high, low, close;
    };
    const auto& ticks = bar_ticks();
    for (auto _ : state) {
        std::unordered_map<std::string, std::vector<BareBar>> series;
        for (const auto& tick : ticks) {
            std::vector<BareBar>& bars_of = series[tick.contract_id];
            const std::int64_t start = tick.event_timestamp_ms - tick.event_timestamp_ms % 1000;
            if (bars_of.empty() || bars_of.back().start_ms != start) {
                bars_of.push_back({start, tick.price, tick.price, tick.price, tick.price});
            } else {
                BareBar& bar = bars_of.back();
                bar.high = std::max(bar.high, tick.price);
                bar.low = std::min(bar.low, tick.price);
                bar.close = tick.price;
            }
            benchmark::DoNotOptimize(bars_of.back());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBarTicks);
}

// The bare loop over every interval the program keeps: per contract the six series of bars
// (open, high, low, close and volume per bucket), each holding its newest 800 as the price cache
// does, a bar appended as its bucket opens.
void BM_BarsFromTicks_BareSixIntervals(benchmark::State& state) {
    struct BareBar {
        std::int64_t start_ms;
        double open, high, low, close, volume;
    };
    constexpr std::size_t kKept = 800;
    const auto& ticks = bar_ticks();
    for (auto _ : state) {
        std::unordered_map<std::string, std::array<std::deque<BareBar>, bars::kBarIntervals.size()>>
            series;
        for (const auto& tick : ticks) {
            auto& of_contract = series[tick.contract_id];
            const double volume = tick.volume.value_or(0);
            for (std::size_t i = 0; i < of_contract.size(); ++i) {
                std::deque<BareBar>& bars_of = of_contract[i];
                const std::int64_t length = bars::interval_millis(bars::kBarIntervals[i]);
                const std::int64_t start = tick.event_timestamp_ms / length * length;
                if (bars_of.empty() || bars_of.back().start_ms != start) {
                    bars_of.push_back(
                        {start, tick.price, tick.price, tick.price, tick.price, volume});
                    if (bars_of.size() > kKept) bars_of.pop_front();
                } else {
                    BareBar& bar = bars_of.back();
                    bar.high = std::max(bar.high, tick.price);
                    bar.low = std::min(bar.low, tick.price);
                    bar.close = tick.price;
                    bar.volume += volume;
                }
                benchmark::DoNotOptimize(bars_of.back());
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBarTicks);
}

// The surface: 8 expiries a month apart, 200 strikes from 50 to 149.5, every point fresh.
constexpr int kSurfaceExpiries = 8;
constexpr int kSurfaceStrikes = 200;
constexpr std::int64_t kSurfaceNow = kAsof;

std::int64_t surface_expiry(int e) {
    return kAsof + (e + 1) * 30LL * 86'400'000;
}
double surface_strike(int k) {
    return 50.0 + 0.5 * k;
}
double surface_iv(int e, int k) {
    return 0.2 + 0.001 * k + 0.01 * e;
}

// The look-ups: every point once, and once halfway to the next strike (interpolated).
struct SurfaceQuery {
    std::int64_t expiry;
    double strike;
};
const std::vector<SurfaceQuery>& surface_queries() {
    static const std::vector<SurfaceQuery> queries = [] {
        std::vector<SurfaceQuery> out;
        for (int e = 0; e < kSurfaceExpiries; ++e) {
            for (int k = 0; k < kSurfaceStrikes; ++k) {
                out.push_back({surface_expiry(e), surface_strike(k)});
                if (k + 1 < kSurfaceStrikes)
                    out.push_back({surface_expiry(e), surface_strike(k) + 0.25});
            }
        }
        return out;
    }();
    return queries;
}

void BM_SurfaceLookup_Ozmira(benchmark::State& state) {
    const auto mode = static_cast<surface::SurfaceLookupMode>(state.range(0));
    surface::IvSurface iv_surface;
    for (int e = 0; e < kSurfaceExpiries; ++e) {
        for (int k = 0; k < kSurfaceStrikes; ++k) {
            iv_surface.upsert_point(surface_expiry(e), surface_strike(k), surface_iv(e, k),
                                    std::nullopt, kSurfaceNow, {});
        }
    }
    const auto& queries = surface_queries();
    for (auto _ : state) {
        for (const SurfaceQuery& q : queries) {
            auto found = iv_surface.lookup(q.expiry, q.strike, kSurfaceNow, 60'000, mode);
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
}

// The bare search: the same points sorted by (expiry, strike) in one array; an exact hit gives
// its volatility, else the two strikes around it within the expiry are interpolated linearly.
void BM_SurfaceLookup_BareSearch(benchmark::State& state) {
    struct Point {
        std::int64_t expiry;
        double strike;
        double iv;
    };
    std::vector<Point> points;
    for (int e = 0; e < kSurfaceExpiries; ++e) {
        for (int k = 0; k < kSurfaceStrikes; ++k)
            points.push_back({surface_expiry(e), surface_strike(k), surface_iv(e, k)});
    }
    const auto less = [](const Point& p, const SurfaceQuery& q) {
        return p.expiry < q.expiry || (p.expiry == q.expiry && p.strike < q.strike);
    };
    const auto& queries = surface_queries();
    for (auto _ : state) {
        for (const SurfaceQuery& q : queries) {
            std::optional<double> iv;
            const auto at = std::lower_bound(points.begin(), points.end(), q, less);
            if (at != points.end() && at->expiry == q.expiry && at->strike == q.strike) {
                iv = at->iv;
            } else if (at != points.begin() && at != points.end() && at->expiry == q.expiry &&
                       std::prev(at)->expiry == q.expiry) {
                const Point& lower = *std::prev(at);
                const double w = (q.strike - lower.strike) / (at->strike - lower.strike);
                iv = lower.iv + w * (at->iv - lower.iv);
            }
            benchmark::DoNotOptimize(iv);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
}

BENCHMARK(BM_ImpliedVol_Ozmira)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImpliedVol_QuantLib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImpliedVol_QuantLibRational)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreeksChain_Ozmira)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreeksChain_QuantLib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SurfaceLookup_Ozmira)
    ->ArgName("mode")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SurfaceLookup_BareSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarsFromTicks_Ozmira)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BarsFromTicks_BareLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BarsFromTicks_BareSixIntervals)->Unit(benchmark::kMillisecond)->Iterations(3);

// One solve of one grid option: the volatility and |price(iv) - P| / tolerance, or why it failed.
struct SolveOutcome {
    bool solved = false;
    double sigma = 0;
    double error_ratio = 0;
    int iterations = 0;
    std::string failure;
};

SolveOutcome solve_ours(const GridCase& c) {
    SolveOutcome out;
    auto iv = pe::implied_vol(request(c), c.our_price, kStart);
    if (!iv) {
        out.failure = std::string(iv.error().message);
        return out;
    }
    out.solved = true;
    out.sigma = iv->vol;
    out.iterations = static_cast<int>(iv->diagnostics.iterations);
    const double repriced =
        pe::black76_kernel(c.kind, kForward, c.strike, kRate, kRate, iv->vol, c.t).price;
    out.error_ratio = std::fabs(repriced - c.our_price) / tolerance(c.our_price, intrinsic(c));
    return out;
}

SolveOutcome solve_ql(const GridCase& c, double (*solve)(const GridCase&)) {
    SolveOutcome out;
    try {
        out.sigma = solve(c);
    } catch (const std::exception& e) {
        // QuantLib's first sentence says what failed; the rest and the number in brackets would
        // part failures of one kind.
        out.failure = e.what();
        out.failure =
            out.failure.substr(0, std::min(out.failure.find('\n'), out.failure.find(". ")));
        if (const auto open = out.failure.find(" ("); open != std::string::npos) {
            const auto close = out.failure.find(')', open);
            out.failure.erase(open, close == std::string::npos ? close : close + 1 - open);
        }
        return out;
    }
    out.solved = true;
    const double repriced = QuantLib::blackFormula(
        ql_type(c.kind), c.strike, kForward, out.sigma * std::sqrt(c.t), std::exp(-kRate * c.t));
    out.error_ratio = std::fabs(repriced - c.ql_price) / tolerance(c.ql_price, intrinsic(c));
    return out;
}

// One solver's results over one part of the grid.
struct SolverTally {
    int failed = 0;
    double worst = 0;
    std::map<std::string, int> failures;  // by message

    void add(const SolveOutcome& o) {
        if (o.solved) {
            worst = std::max(worst, o.error_ratio);
        } else {
            ++failed;
            ++failures[o.failure];
        }
    }
};

const char* kind_name(pe::OptionKind kind) {
    return kind == pe::OptionKind::Call ? "call" : "put";
}

std::string outcome_text(const SolveOutcome& o) {
    char text[96];
    if (o.solved) {
        std::snprintf(text, sizeof text, "iv %.4f, error %.3g", o.sigma, o.error_ratio);
    } else {
        std::snprintf(text, sizeof text, "failed: %s", o.failure.c_str());
    }
    return text;
}

// Accuracy and failures of both solvers over the whole grid, the options of at most
// kThinTimeValue time value apart and listed, and how many iterations ours needed.
void print_accuracy() {
    const auto& cases = grid();
    std::map<int, int> iterations;
    SolverTally ours[2];  // [thin]
    SolverTally ql[2];
    SolverTally rational[2];
    int count[2] = {0, 0};
    std::vector<std::string> thin_rows;
    for (const auto& c : cases) {
        const SolveOutcome a = solve_ours(c);
        const SolveOutcome b = solve_ql(c, &ql_solve);
        const SolveOutcome r = solve_ql(c, &ql_solve_rational);
        if (a.solved) ++iterations[a.iterations];
        ++count[c.thin()];
        ours[c.thin()].add(a);
        ql[c.thin()].add(b);
        rational[c.thin()].add(r);
        if (c.thin()) {
            char row[96];
            std::snprintf(row, sizeof row, "  %-4s %6.1f %4lld %5.2f %10.3g  ", kind_name(c.kind),
                          c.strike, static_cast<long long>(c.days), c.sigma, c.time_value);
            thin_rows.push_back(row + outcome_text(a) + " | " + outcome_text(b));
        }
    }
    std::printf("\nImplied volatility over the whole grid, %zu options (start 0.4)\n",
                cases.size());
    std::printf("  %-22s %7s %12s %16s %16s %13s %16s %16s\n", "", "options", "ours failed",
                "QuantLib failed", "rational failed", "ours worst", "QuantLib worst",
                "rational worst");
    for (int thin : {0, 1}) {
        std::printf("  %-22s %7d %12d %16d %16d %13.3g %16.3g %16.3g\n",
                    thin ? "time value <= 0.01" : "time value > 0.01", count[thin],
                    ours[thin].failed, ql[thin].failed, rational[thin].failed, ours[thin].worst,
                    ql[thin].worst, rational[thin].worst);
    }
    std::printf(
        "  (QuantLib: its generic solver; rational: its rational-guess solver; worst:\n"
        "  |price(iv) - P| / tolerance over the solved options)\n");
    const auto print_failures = [](const char* solver, const SolverTally(&tally)[2]) {
        std::printf("  failures of %s:", solver);
        if (tally[0].failed + tally[1].failed == 0) std::printf(" none");
        std::printf("\n");
        for (int thin : {0, 1}) {
            for (const auto& [message, n] : tally[thin].failures) {
                std::printf("    %4d  %s (time value %s 0.01)\n", n, message.c_str(),
                            thin ? "<=" : ">");
            }
        }
    };
    print_failures("ours", ours);
    print_failures("QuantLib", ql);
    print_failures("QuantLib rational", rational);
    std::printf("  our iterations:");
    for (const auto& [n_iterations, n] : iterations) std::printf(" %d:%d", n_iterations, n);
    std::printf("\n\nThe %zu options of time value <= 0.01 (ours | QuantLib)\n", thin_rows.size());
    std::printf("  %-4s %6s %4s %5s %10s\n", "kind", "strike", "days", "vol", "time value");
    for (const auto& row : thin_rows) std::printf("%s\n", row.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ozmira_bench::NsPerItemReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_accuracy();
    const auto ratio = [&](const char* what, const char* ours, const char* peer) {
        const auto a = reporter.ns_per_item.find(ours);
        const auto b = reporter.ns_per_item.find(peer);
        if (a == reporter.ns_per_item.end() || b == reporter.ns_per_item.end()) return;
        std::printf("%s: ours %.1f ns, QuantLib %.1f ns, QuantLib / ours = %.2f\n", what, a->second,
                    b->second, b->second / a->second);
    };
    ratio("Implied volatility per solve, QuantLib's generic solver", "BM_ImpliedVol_Ozmira",
          "BM_ImpliedVol_QuantLib");
    ratio("Implied volatility per solve, QuantLib's rational-guess solver", "BM_ImpliedVol_Ozmira",
          "BM_ImpliedVol_QuantLibRational");
    ratio("Scaled Greeks per option of a 200-strike chain", "BM_GreeksChain_Ozmira",
          "BM_GreeksChain_QuantLib");
    // Ours beside a bare peer of the same run: ours / the peer, with the goal.
    const auto beside = [&](const char* what, const std::string& ours, const char* peer,
                            double goal) {
        const auto a = reporter.ns_per_item.find(ours);
        const auto b = reporter.ns_per_item.find(peer);
        if (a == reporter.ns_per_item.end() || b == reporter.ns_per_item.end()) return;
        std::printf("%s: ours %.1f ns, bare %.1f ns, ours / bare = %.2f (goal: within %.0fx)\n",
                    what, a->second, b->second, a->second / b->second, goal);
    };
    static constexpr const char* kModes[] = {"strike only", "expiry only", "strike then expiry",
                                             "expiry then strike"};
    for (int mode = 0; mode < 4; ++mode) {
        beside((std::string("Surface look-up, ") + kModes[mode]).c_str(),
               "BM_SurfaceLookup_Ozmira/mode:" + std::to_string(mode),
               "BM_SurfaceLookup_BareSearch", 3);
    }
    beside("Bars per tick from 1,000,000 ticks (ours: six intervals)",
           "BM_BarsFromTicks_Ozmira/iterations:3", "BM_BarsFromTicks_BareLoop/iterations:3", 4);
    beside("Bars per tick from 1,000,000 ticks beside a bare loop of all six intervals",
           "BM_BarsFromTicks_Ozmira/iterations:3", "BM_BarsFromTicks_BareSixIntervals/iterations:3",
           2);
    benchmark::Shutdown();
}
