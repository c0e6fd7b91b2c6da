// The monitoring evaluation beside a bare peer, in one run. Run by hand from the bench preset:
// build/bench/bench/monitoring/bench_monitoring
//
// - Evaluate: `evaluate_monitor_conditions` of a value rule of 16 conditions (the most a rule
//   holds) over 128 fresh samples: 16 market-data look-ups, 16 comparisons, the joins, the row's
//   values. Counter "allocs": heap allocations per call (goal: at most two).
// - BareLoop: the same 32 operands read (16 look-ups in the same map, 16 constants) and 16
//   comparisons, folded into one flag, with nothing kept. Goal: Evaluate within 2x.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "domain/monitoring/evaluation.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace ozmira_halvo::domain::monitoring;
using ozmira_shared::nats::nats_payload::MarketDataPrice;

constexpr std::uint64_t kNow = 1'766'000'000'000;
constexpr int kSamples = 128;
constexpr int kConditions = 16;

std::string contract(int i) {
    return "SHFE\\ag\\25" + std::to_string(100 + i);
}

MonitorSamples samples() {
    MonitorSamples out;
    for (int i = 0; i < kSamples; ++i) {
        MarketDataPrice p;
        p.contract_id = contract(i);
        p.latency.backend_received_ms = kNow - 100;
        p.last_price = 5000 + i;
        p.last_price_available = true;
        p.bid_price = 4999 + i;
        p.volume = 1000;
        out.emplace(p.contract_id, p);
    }
    return out;
}

// The evaluation does not check that further conditions share the main contract (validation
// does), so each condition reads its own contract, as a spread of reads across the map would.
MonitorRule rule() {
    MonitorRule r;
    r.id = "bench";
    r.name = "bench";
    r.enabled = true;
    r.left = MonitorMarketDataOperand{contract(0), MonitorField::last_price};
    r.comparison = MonitorComparison::gt;
    r.right = MonitorConstantOperand{1};
    r.stale_after_seconds = 60;
    for (int i = 1; i < kConditions; ++i)
        r.additional_conditions.push_back(
            {MonitorMarketDataOperand{contract(i * 7 % kSamples), MonitorField::bid_price},
             MonitorComparison::gte, MonitorConstantOperand{static_cast<double>(i)}});
    return r;
}

void Evaluate(benchmark::State& state) {
    const auto all = samples();
    const auto r = rule();
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        auto e = evaluate_monitor_conditions(r, all, kNow, false);
        benchmark::DoNotOptimize(e);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                           static_cast<double>(state.iterations()));
}

void BareLoop(benchmark::State& state) {
    const auto all = samples();
    const auto r = rule();
    std::vector<std::pair<std::string, double>> operands;
    operands.emplace_back(contract(0), 1.0);
    for (const auto& c : r.additional_conditions)
        operands.emplace_back(std::get<MonitorMarketDataOperand>(c.left).contract_id,
                              std::get<MonitorConstantOperand>(c.right).value);
    for (auto _ : state) {
        bool holds = true;
        for (const auto& [id, constant] : operands) {
            const auto found = all.find(std::string_view(id));
            const double value = found->second.bid_price.value_or(found->second.last_price);
            benchmark::DoNotOptimize(constant);
            holds = holds && value >= constant;
        }
        benchmark::DoNotOptimize(holds);
    }
}

BENCHMARK(Evaluate);
BENCHMARK(BareLoop);

}  // namespace

BENCHMARK_MAIN();
