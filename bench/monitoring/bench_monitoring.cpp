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
// - ApplySamples: 1,000,000 price samples over 64 contracts, each taken by the monitor state of 128
//   rules (two per contract) through `apply_market_data_sample` (the checks, the fence, the stored
//   copy, the two rules of the contract evaluated), beside LockedMapInsert: the same samples copied
//   into a map under a mutex. Goal: within 4x.
// - IsContractMonitored: the per-tick question of the price path. Goal: under 100 ns.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "domain/monitoring/evaluation.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/monitor_services/monitor_alert_history.hpp"
#include "state/monitoring/monitor_state.hpp"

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

// `count` alert files (100,000 unless said) in a folder of the system's temporary area, removed at
// exit.
struct HistoryFolder {
    std::filesystem::path path;
    explicit HistoryFolder(int count = 100'000) {
        path = std::filesystem::temp_directory_path() /
               ("ozm-bench-monitoring-" + std::to_string(::getpid()) + "-" + std::to_string(count));
        std::filesystem::create_directories(path);
        MonitorAlert a;
        a.condition = rule();
        a.condition.additional_conditions.clear();
        a.rule_id = a.condition.id;
        a.rule_name = a.condition.name;
        a.condition_values.resize(1);
        for (int i = 0; i < count; ++i) {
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
const HistoryFolder& small_history_folder() {
    static const HistoryFolder folder(10'000);
    return folder;
}
const HistoryFolder& history_folder_of(std::int64_t files) {
    return files == 10'000 ? small_history_folder() : history_folder();
}

// A history page with a contract filter that no alert matches: every file is opened and read,
// the read's worst case (the command's 2-second bound must hold for 100,000 files).
void HistoryContractPage(benchmark::State& state) {
    const auto& folder = history_folder_of(state.range(0));
    for (auto _ : state) {
        auto page = ozmira_halvo::services::monitor_services::read_alert_history_page(
            folder.path, std::nullopt, std::string("SHFE\\au\\2612"), 0);
        if (!page || !page->alerts.empty()) state.SkipWithError("page not read");
        benchmark::DoNotOptimize(page);
    }
}

// The bare peer: the same folder listed and every file read once.
void BareListingAndRead(benchmark::State& state) {
    const auto& folder = history_folder_of(state.range(0));
    std::string bytes;
    for (auto _ : state) {
        std::size_t read = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            read += bytes.size();
        }
        benchmark::DoNotOptimize(read);
    }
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

constexpr int kTickContracts = 64;
constexpr int kTickRules = 128;
constexpr int kTickSamples = 1'000'000;
const ozmira_halvo::state::monitoring::SessionIdentity kBenchUser{"bench", "token"};

// One sample per contract, turned into the next tick of its contract in place: a newer chart
// sequence and a moving last price. Prices stay above every rule's threshold, so each rule fires
// once and then only its row's values move: the queue of unwritten alerts never fills.
struct TickSource {
    std::vector<MarketDataPrice> latest;
    std::uint64_t count = 0;
    TickSource() {
        for (int i = 0; i < kTickContracts; ++i) {
            MarketDataPrice p;
            p.contract_id = contract(i);
            p.latency.backend_received_ms = kNow;
            p.last_price_available = true;
            latest.push_back(std::move(p));
        }
    }
    const MarketDataPrice& next() {
        auto& p = latest[count % kTickContracts];
        p.latency.chart_sequence = count / kTickContracts + 1;
        p.last_price = 5000 + static_cast<double>(count % 97);
        ++count;
        return p;
    }
};

void fill_tick_state(ozmira_halvo::state::monitoring::MonitorState& state) {
    std::vector<MonitorRule> rules;
    for (int i = 0; i < kTickRules; ++i) {
        MonitorRule r;
        r.id = "rule-" + std::to_string(i);
        r.name = r.id;
        r.enabled = true;
        r.left = MonitorMarketDataOperand{contract(i % kTickContracts), MonitorField::last_price};
        r.comparison = i % 2 ? MonitorComparison::gt : MonitorComparison::gte;
        r.right = MonitorConstantOperand{static_cast<double>(100 + i)};
        r.stale_after_seconds = 60;
        rules.push_back(std::move(r));
    }
    const auto generation = state.bind_session(kBenchUser);
    (void)state.hydrate_rules(generation, std::move(rules));
    state.set_market_data_route(std::string("1:1"), kNow);
}

void ApplySamples(benchmark::State& state) {
    TickSource ticks;
    ozmira_halvo::state::monitoring::MonitorState monitor;
    fill_tick_state(monitor);
    for (auto _ : state) monitor.apply_market_data_sample(kBenchUser, "1:1", ticks.next(), kNow);
    if (!monitor.current_snapshot().ready) state.SkipWithError("the state stopped taking samples");
}

void LockedMapInsert(benchmark::State& state) {
    TickSource ticks;
    std::mutex mutex;
    MonitorSamples latest;
    for (auto _ : state) {
        const auto& sample = ticks.next();
        const std::lock_guard lock(mutex);
        if (auto found = latest.find(std::string_view(sample.contract_id)); found != latest.end())
            found->second = sample;
        else
            latest.emplace(sample.contract_id, sample);
    }
    benchmark::DoNotOptimize(latest);
}

void IsContractMonitored(benchmark::State& state) {
    ozmira_halvo::state::monitoring::MonitorState monitor;
    fill_tick_state(monitor);
    const std::vector<std::string> asked = {contract(17), "SHFE\\au\\2612"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(monitor.is_contract_monitored(asked[i]));
        i ^= 1;
    }
}

// One tick's evaluation pass of the central task: 128 rules of 16 conditions each over fresh
// samples of every contract they read.
void fill_wide_rules(ozmira_halvo::state::monitoring::MonitorState& state) {
    std::vector<MonitorRule> rules;
    for (int i = 0; i < kTickRules; ++i) {
        MonitorRule r = rule();
        r.id = "wide-" + std::to_string(i);
        r.name = r.id;
        r.left = MonitorMarketDataOperand{contract(i % kSamples), MonitorField::last_price};
        rules.push_back(std::move(r));
    }
    const auto generation = state.bind_session(kBenchUser);
    (void)state.hydrate_rules(generation, std::move(rules));
    state.set_market_data_route(std::string("1:1"), kNow);
    auto all = samples();
    std::uint64_t sequence = 0;
    for (auto& [id, sample] : all) {
        sample.latency.chart_sequence = ++sequence;
        state.apply_market_data_sample(kBenchUser, "1:1", sample, kNow);
    }
}

void TickEvaluation(benchmark::State& state) {
    ozmira_halvo::state::monitoring::MonitorState monitor;
    fill_wide_rules(monitor);
    for (auto _ : state) monitor.evaluate_stale(kNow, true);
    if (!monitor.current_snapshot().ready) state.SkipWithError("the state stopped");
}

// The bare peer: the same 128 x 16 comparisons over a flat array of values.
void TickBareLoop(benchmark::State& state) {
    const auto all = samples();
    std::vector<std::pair<double, double>> flat;
    for (int i = 0; i < kTickRules; ++i) {
        flat.emplace_back(all.find(std::string_view(contract(i % kSamples)))->second.last_price,
                          1.0);
        for (int c = 1; c < kConditions; ++c)
            flat.emplace_back(all.find(std::string_view(contract(c * 7 % kSamples)))
                                  ->second.bid_price.value_or(0),
                              static_cast<double>(c));
    }
    for (auto _ : state) {
        std::size_t holding = 0;
        for (std::size_t r = 0; r < flat.size(); r += kConditions) {
            bool holds = true;
            for (std::size_t c = r; c < r + kConditions; ++c)
                holds = holds && flat[c].first >= flat[c].second;
            holding += holds ? 1 : 0;
        }
        benchmark::DoNotOptimize(holding);
    }
}

BENCHMARK(Evaluate);
BENCHMARK(BareLoop);
BENCHMARK(HistoryNewestPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BareListing)->Unit(benchmark::kMillisecond);
BENCHMARK(ApplySamples)->Iterations(kTickSamples);
BENCHMARK(LockedMapInsert)->Iterations(kTickSamples);
BENCHMARK(IsContractMonitored);
BENCHMARK(TickEvaluation)->Unit(benchmark::kMicrosecond);
BENCHMARK(TickBareLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(HistoryContractPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BareListingAndRead)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
