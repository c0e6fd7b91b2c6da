// The price path and the Greeks work queue beside their bare peers, in the same run as the other
// market-data benchmarks.
//
// - PricePath: one worker tick through the intake's steps as the program runs them (prepared with
//   its receive stamp and tick size, applied to the price cache, emitted to a recording bus: the
//   price, and its decimals when they change) at 10,000 ticks/s, each tick timed on its own, p50
//   and p99. 200 contracts in turn, 8 of them charted (history and bars), one wanted for Greeks.
//   Peer: the same tick copied into a bare `unordered_map` by contract at the same pace. Goals:
//   p99 under 20 us and within 5x of the bare store.
// - GreeksEnqueue: ticks of 1,000 contracts offered from one thread while eight workers drain the
//   queue, beside a bare mutex-guarded `unordered_map` (insert or replace) drained by eight
//   threads. Goal: within 2x of the bare map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/marketdata_services/market_data_price_emit.hpp"
#include "single_calls.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/broker_state/market_data_price_tick.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"

namespace {

namespace bs = ozmira_halvo::state::broker_state;
namespace md = ozmira_halvo::state::marketdata_state;
namespace mds = ozmira_halvo::services::marketdata_services;
namespace np = ozmira_shared::nats::nats_payload;

// Ticks take the contracts in turn, so 30,000 iterations come to 150 ticks for each of the 200.
constexpr int kContracts = 200;
// These are contracts 0 to 7. They take 8 of every 200 ticks, or 4%, so their extra chart work is
// frequent enough to weigh on the p99.
constexpr int kCharted = 8;
constexpr auto kTickSpacing = std::chrono::microseconds(100);  // 10,000 ticks/s

// The ticks, the chart requests and the Greeks subscription all build their ids here, so they
// agree on the exact string. For n = 0 it is SHFE\ag\261000.
std::string path_contract(int n) {
    return "SHFE\\ag\\26" + std::to_string(1000 + n);
}

// For a contract visited every 200 ticks the decimals differ at each visit, since 200 % 3 is 2:
// contract 0 gets 0, 2 and 1 at i = 0, 200 and 400. The decimals push is therefore part of the
// usual tick here, not a rare case. The volume is i itself, so it rises on each visit.
np::MarketDataPriceEnvelope path_tick(int n, std::uint64_t i) {
    np::MarketDataPriceEnvelope e;
    e.price.contract_id = path_contract(n);
    e.price.last_price = 5000.0 + static_cast<double>(i % 40);
    e.price.last_price_available = true;
    e.price.bid_price = e.price.last_price - 1;
    e.price.offer_price = e.price.last_price + 1;
    e.price.volume = i;
    e.price.last_vol = 3;
    e.price.trading_day = "20260317";
    e.price.latency.vkm_received_ms = 1'770'000'000'000;
    e.price_decimals = static_cast<std::uint8_t>(i % 3);
    return e;
}

struct PriceApp {
    PriceApp() {
        core->runtime = &runtime;
        // The callback holds `this`, so a PriceApp must stay where it was built for as long as the
        // bus can call it.
        app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view, std::string_view json) {
                ++pushed;
                bytes += json.size();
            }));
        // The exchange and product names have to match the first two parts of the ids from
        // path_contract, because this product is what gives those contracts a tick size of 1.
        auto products = std::make_shared<bs::BrokerMetadataState>();
        np::Product ag;
        ag.exchange_name = "SHFE";
        ag.product_name = "ag";
        ag.tick_size = 1;
        products->broker_metadata_merge_products({ag});
        app.manage(products);
        app.manage(std::make_shared<bs::ContractMetadataState>());
        app.manage(prices);
        app.manage(greeks);
        app.manage(queue);
        const md::MarketDataSourceId task{md::MarketDataSourceType::task, "bench", "greeks",
                                          std::nullopt};
        // The reconcile call passes on the generation obtained here, so the source has to be
        // acquired first. Its symbol list holds contract 0 alone, which makes one tick in 200
        // wanted for Greeks.
        auto generation =
            md::market_data_acquire_source(greeks->subscriptions(), task, std::nullopt);
        (void)md::market_data_reconcile_symbols(greeks->subscriptions(), task, *generation, 1,
                                                std::vector<std::string>{path_contract(0)});
        // Called for its effect on the cache, with the result dropped: asking for the history is
        // what makes a contract charted. Contract 0 is thus both charted and wanted for Greeks.
        for (int n = 0; n < kCharted; ++n) prices->chart_history_snapshot(path_contract(n));
    }
    // The runtime stops before the states are cleared, so its threads are done with them by then.
    // This body runs before any member is destroyed, so the counters the bus callback writes still
    // exist.
    ~PriceApp() {
        runtime.shutdown();
        core->states.clear();
    }

    // Declared first and so destroyed last: `core` keeps a plain pointer to it.
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    std::shared_ptr<bs::MarketDataPriceCache> prices = std::make_shared<bs::MarketDataPriceCache>();
    std::shared_ptr<md::MarketDataGreeksSubState> greeks =
        std::make_shared<md::MarketDataGreeksSubState>();
    // The constructor can already use this and the other members declared below it, because member
    // initialisers run before the constructor's body.
    std::shared_ptr<mds::GreeksWorkQueueState> queue =
        std::make_shared<mds::GreeksWorkQueueState>(mds::GreeksWorkQueueConfig{});
    std::size_t pushed = 0;
    std::size_t bytes = 0;
};

void BM_PricePath(benchmark::State& state) {
    PriceApp a;
    bench_support::time_paced_calls(state, kTickSpacing, [&](std::uint64_t i) {
        // The tick is built inside the timed call, as in the bare peer, so both sides carry the
        // same cost for its strings.
        auto tick = path_tick(static_cast<int>(i % kContracts), i);
        benchmark::DoNotOptimize(mds::emit_price_updates(
            a.app, bs::prepare_price_tick(a.app, std::move(tick), std::nullopt,
                                          1'770'000'000'000 + i / 10)));
    });
    if (a.pushed == 0) state.SkipWithError("nothing reached the bus");
    // Read from the queue's own count of ticks received, which shows whether the Greeks branch was
    // reached during the run.
    state.counters["greeks_offered"] =
        static_cast<double>(a.queue->greeks_work_queue_stats().ticks_received);
}
// A fixed count keeps the paced run at about 3 s (30,000 times 100 us) and leaves some 300 samples
// above the p99.
BENCHMARK(BM_PricePath)->Name("PricePath/ours")->Iterations(30'000)->UseRealTime();

void BM_BarePriceStore(benchmark::State& state) {
    std::unordered_map<std::string, np::MarketDataPrice> store;
    bench_support::time_paced_calls(state, kTickSpacing, [&](std::uint64_t i) {
        auto tick = path_tick(static_cast<int>(i % kContracts), i);
        // The key is taken by reference and std::move is only a cast, so the id is still whole
        // when the map looks it up. After the first 200 contracts each call replaces a value and
        // the map stops growing.
        store.insert_or_assign(tick.price.contract_id, std::move(tick.price));
    });
    benchmark::DoNotOptimize(store.size());
}
BENCHMARK(BM_BarePriceStore)
    ->Name("PricePath/bare unordered_map store")
    ->Iterations(30'000)
    ->UseRealTime();

// Equal to the capacity given to the queue in BM_GreeksEnqueue. Change the two together: with one
// waiting entry per contract, 1,000 places are then enough.
constexpr int kQueueContracts = 1000;
// Sets the runtime's threads, the queue's workers and the bare peer's threads, so both sides drain
// with the same number.
constexpr int kDrainers = 8;

std::vector<np::MarketDataPrice> queue_ticks() {
    std::vector<np::MarketDataPrice> ticks;
    for (int n = 0; n < kQueueContracts; ++n) {
        np::MarketDataPrice p;
        p.contract_id = "SHFE\\ag\\2606C" + std::to_string(4000 + n);
        p.last_price = 12.5;
        p.last_price_available = true;
        ticks.push_back(std::move(p));
    }
    return ticks;
}

void BM_GreeksEnqueue(benchmark::State& state) {
    ozmira_shared::async::Runtime runtime{{.worker_threads = kDrainers, .blocking_threads = 1}};
    auto core = std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    core->runtime = &runtime;
    ozmira_halvo::platform::shell::AppHandle app{core};
    auto queue = std::make_shared<mds::GreeksWorkQueueState>(
        mds::GreeksWorkQueueConfig{.capacity = 1000, .workers = kDrainers, .log_overflow = false});
    mds::start_greeks_work_queue(queue, app);
    // Built before the loop, so neither side's timing includes making the id strings.
    const auto ticks = queue_ticks();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& tick = ticks[i % ticks.size()];
        benchmark::DoNotOptimize(queue->greeks_queue_enqueue(tick, static_cast<std::int64_t>(i)));
        ++i;
    }
    // The queue is stopped before its statistics are read, and the runtime it works on is shut
    // down last.
    queue->greeks_work_queue_stop();
    const auto stats = queue->greeks_work_queue_stats();
    state.counters["processed"] = static_cast<double>(stats.ticks_processed);
    state.counters["deduplicated"] = static_cast<double>(stats.ticks_deduplicated);
    runtime.shutdown();
}
BENCHMARK(BM_GreeksEnqueue)->Name("GreeksEnqueue/ours, 8 workers draining")->UseRealTime();

void BM_BareMapEnqueue(benchmark::State& state) {
    std::mutex mutex;
    std::unordered_map<std::string, np::MarketDataPrice> waiting;
    // At most 1,000 different keys can wait at once, so the map never rehashes while it is being
    // timed.
    waiting.reserve(kQueueContracts);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> drained{0};
    std::vector<std::thread> drainers;
    for (int d = 0; d < kDrainers; ++d) {
        drainers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                np::MarketDataPrice taken;
                {
                    std::lock_guard lock(mutex);
                    // An empty map sends the thread straight round again, releasing the lock on
                    // the way. The drainers spin rather than sleep, so they compete for the mutex
                    // throughout.
                    if (waiting.empty()) continue;
                    auto first = waiting.begin();
                    // The value is moved out before its node is erased, and `taken` lives outside
                    // the locked block, so its strings are freed without holding the mutex.
                    taken = std::move(first->second);
                    waiting.erase(first);
                }
                drained.fetch_add(1, std::memory_order_relaxed);
                benchmark::DoNotOptimize(taken);
            }
        });
    }
    const auto ticks = queue_ticks();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& tick = ticks[i++ % ticks.size()];
        std::lock_guard lock(mutex);
        waiting.insert_or_assign(tick.contract_id, tick);
    }
    // join makes each drainer's relaxed additions visible to the read below. Replaced ticks and
    // those still waiting are not in that count, so it can be lower than the iterations.
    stop = true;
    for (auto& t : drainers) t.join();
    state.counters["processed"] = static_cast<double>(drained.load());
}
BENCHMARK(BM_BareMapEnqueue)
    ->Name("GreeksEnqueue/bare mutex map, 8 threads draining")
    ->UseRealTime();

}  // namespace
