// The monitoring evaluation beside a bare peer, in one run. Run by hand from the bench preset:
// build/bench/bench/monitoring/bench_monitoring
//
// - Evaluate: `evaluate_monitor_conditions` of a value rule of 16 conditions (the most a rule
//   holds) over 128 fresh samples: 16 market-data look-ups, 16 comparisons, the joins, the row's
//   values. Counter "allocs": heap allocations per call (goal: at most two).
// - BareLoop: the same 32 operands read (16 look-ups in the same map, 16 constants) and 16
//   comparisons, folded into one flag, with nothing kept. Goal: Evaluate within 2x.
// - HistoryNewestPage: `read_alert_history_page` without a filter, the newest 200 of 100,000 alert
//   files (made once in a temporary folder), beside BareListing: `std::filesystem::directory_
//   iterator` over the same folder, names only. Goal: within 1.5x (only the page's 200 files are
//   opened).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "domain/monitoring/evaluation.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/monitor_services/monitor_alert_history.hpp"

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

// 100,000 alert files in a folder of the system's temporary area, removed at exit.
struct HistoryFolder {
    std::filesystem::path path;
    HistoryFolder() {
        path = std::filesystem::temp_directory_path() /
               ("ozm-bench-monitoring-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        MonitorAlert a;
        a.condition = rule();
        a.condition.additional_conditions.clear();
        a.rule_id = a.condition.id;
        a.rule_name = a.condition.name;
        a.condition_values.resize(1);
        for (int i = 0; i < 100'000; ++i) {
            char id[40];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", i);
            a.id = id;
            a.triggered_at_ms = static_cast<double>(kNow + static_cast<std::uint64_t>(i));
            // The stored bytes, written plainly: the folder's content is what counts here, not
            // the durability of its making (100,000 syncs would take minutes).
            std::ofstream(path /
                          ozmira_halvo::services::monitor_services::alert_history_file_name(a))
                << *ozmira_shared::codec::write_text(a);
        }
    }
    ~HistoryFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
const HistoryFolder& history_folder() {
    static const HistoryFolder folder;
    return folder;
}

void HistoryNewestPage(benchmark::State& state) {
    const auto& folder = history_folder();
    for (auto _ : state) {
        auto page = ozmira_halvo::services::monitor_services::read_alert_history_page(
            folder.path, std::nullopt, std::nullopt, 0);
        if (!page || page->alerts.size() != 200) state.SkipWithError("page not read");
        benchmark::DoNotOptimize(page);
    }
}

void BareListing(benchmark::State& state) {
    const auto& folder = history_folder();
    for (auto _ : state) {
        std::size_t names = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
            benchmark::DoNotOptimize(entry.path().filename().native().data());
            ++names;
        }
        benchmark::DoNotOptimize(names);
    }
}

BENCHMARK(Evaluate);
BENCHMARK(BareLoop);
BENCHMARK(HistoryNewestPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BareListing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
