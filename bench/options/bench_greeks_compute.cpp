// The Greeks computation of one tick beside its bare computation and QuantLib's, in one run:
// - GreeksTask: `greeks_compute_task` as the work queue's workers run it (its states held) on
//   warm caches (the option's metadata resolved, its underlying's price cached, the event pushed
//   to a counting bus), each tick's price moved so that it is solved and priced rather than
//   reused;
// - GreeksRecord: the same task without its push (`greeks_compute_record`), the part the task
//   itself owns; GreeksEmit: the push alone, one record through the event bus;
// - BareComputation: the same inputs straight through `implied_vol` (start 0.4) and
//   `scale_greeks` (252 days, per 1 %);
// - QuantLib: `blackFormulaImpliedStdDev` from the same start and a `BlackCalculator`'s price and
//   Greeks;
// - GreeksBurst: ticks of 1,000 option contracts offered at once to the work queue, drained by two
//   workers running the task, timed from the first offer to the last tick processed; its counter
//   `enqueue_ms` is the offers' own share.
// Goals: the task within 1.5x of the bare computation; the burst under 5 ms. The push's share is
// GreeksEmit's figure; the rest of GreeksTask is GreeksRecord's.
// Run by hand: build/bench/bench/options/bench_greeks_compute
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ql/pricingengines/blackcalculator.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <string>
#include <thread>
#include <vector>

#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_options_engine_math/engine/pricing_engine.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/marketdata_services/marketdata_greeks_compute.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/iv_cache_state.hpp"
#include "state/broker_state/market_data_emit_queue_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"

namespace {

namespace bs = ozmira_halvo::state::broker_state;
namespace md = ozmira_halvo::state::marketdata_state;
namespace mds = ozmira_halvo::services::marketdata_services;
namespace np = ozmira_shared::nats::nats_payload;
namespace pe = ozmira_options_engine_math::engine::pricing_engine;

constexpr int kContracts = 1000;
constexpr double kUnderlying = 5000.0;
const std::string kFuture = "SHFE\\ag\\2606";

// Option i: a call or put of strike 4000 + 2i expiring at midnight UTC half a year from now.
std::string option_key(int i) {
    return "SHFE\\ago\\2606" + std::string(i % 2 ? "P" : "C") + std::to_string(4000 + 2 * i);
}
double option_strike(int i) {
    return 4000.0 + 2.0 * i;
}
const std::chrono::sys_days kExpiryDay =
    std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) +
    std::chrono::days(182);
const std::int64_t kExpiryMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(kExpiryDay.time_since_epoch()).count();

// "YYYYMMDD" of the expiry day, as the catalogue writes it.
std::string expiry_text() {
    const std::chrono::year_month_day day{kExpiryDay};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// A time value near 3 % of the underlying, moved by `step` so that no two ticks repeat.
double option_price(int i, std::uint64_t step) {
    const double intrinsic = i % 2 ? std::max(option_strike(i) - kUnderlying, 0.0)
                                   : std::max(kUnderlying - option_strike(i), 0.0);
    return intrinsic + 150.0 + 0.01 * static_cast<double>(step % 50);
}

np::MarketDataPrice tick(std::string contract, double price) {
    np::MarketDataPrice p;
    p.contract_id = std::move(contract);
    p.last_price = price;
    p.last_price_available = true;
    return p;
}

struct GreeksApp {
    GreeksApp() {
        core->runtime = &runtime;
        app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view, std::string_view json) {
                pushed.fetch_add(1, std::memory_order_relaxed);
                benchmark::DoNotOptimize(json.data());
            }));
        np::Product ago;
        ago.exchange_name = "SHFE";
        ago.product_name = "ago";
        ago.underlying_product_name = "ag";
        products->broker_metadata_merge_products({ago});
        std::vector<np::Contract> options;
        for (int i = 0; i < kContracts; ++i) {
            np::Contract c;
            c.contract_date = option_key(i).substr(std::string("SHFE\\ago\\").size());
            c.expiry_date = expiry_text();
            c.contract_term = "2606";
            c.strike_price = option_strike(i);
            c.c_p = i % 2 ? np::OptionKind::put : np::OptionKind::call;
            options.push_back(std::move(c));
        }
        contracts->contract_metadata_replace(bs::ContractsByProduct{{{"SHFE\\ago", options}}});
        app.manage(products);
        app.manage(contracts);
        app.manage(prices);
        app.manage(iv);
        app.manage(greeks);
        app.manage(std::make_shared<md::MarketDataSurfaceSubState>());
        app.manage(std::make_shared<bs::MarketDataEmitQueueState>());
        prices->price_cache_apply_tick(tick(kFuture, kUnderlying), std::nullopt);
        const md::MarketDataSourceId task{md::MarketDataSourceType::task, "bench", "greeks",
                                          std::nullopt};
        std::vector<std::string> keys;
        for (int i = 0; i < kContracts; ++i) keys.push_back(option_key(i));
        auto generation =
            md::market_data_acquire_source(greeks->subscriptions(), task, std::nullopt);
        (void)md::market_data_reconcile_symbols(greeks->subscriptions(), task, *generation, 1,
                                                keys);
        // Warm: every option's metadata resolved and a result cached.
        for (int i = 0; i < kContracts; ++i)
            (void)mds::greeks_compute_task(app, tick(option_key(i), option_price(i, 1)));
    }
    ~GreeksApp() {
        runtime.shutdown();
        core->states.clear();
    }

    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    std::shared_ptr<bs::BrokerMetadataState> products = std::make_shared<bs::BrokerMetadataState>();
    std::shared_ptr<bs::ContractMetadataState> contracts =
        std::make_shared<bs::ContractMetadataState>();
    std::shared_ptr<bs::MarketDataPriceCache> prices = std::make_shared<bs::MarketDataPriceCache>();
    std::shared_ptr<bs::IvCacheState> iv = std::make_shared<bs::IvCacheState>();
    std::shared_ptr<md::MarketDataGreeksSubState> greeks =
        std::make_shared<md::MarketDataGreeksSubState>();
    std::atomic<std::size_t> pushed{0};
};

double years_to_expiry(std::int64_t asof_ms) {
    return static_cast<double>(kExpiryMs - asof_ms) / 31'536'000'000.0;
}

// The ticks of every option, built once: the task is handed a tick that exists already, as the
// bare computation is handed its inputs.
std::vector<np::MarketDataPrice> option_ticks() {
    std::vector<np::MarketDataPrice> ticks;
    for (int i = 0; i < kContracts; ++i) ticks.push_back(tick(option_key(i), 0.0));
    return ticks;
}

// Each contract in turn at its price of the current round; a new round moves every price, so no
// result cached in an earlier round is reused.
struct ContractCycle {
    int i = 0;
    std::uint64_t step = 2;
    double price() const { return option_price(i, step); }
    void next() {
        if (++i == kContracts) {
            i = 0;
            ++step;
        }
    }
};

// The desktop's work on each option's tick in turn, `work` handed the states looked up once.
template <class Work>
void run_over_option_ticks(benchmark::State& state, Work work) {
    GreeksApp a;
    const auto states = mds::greeks_compute_states(a.app);
    auto ticks = option_ticks();
    ContractCycle cycle;
    for (auto _ : state) {
        auto& next = ticks[static_cast<std::size_t>(cycle.i)];
        next.last_price = cycle.price();
        auto done = work(a.app, states, next);
        benchmark::DoNotOptimize(done);
        cycle.next();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GreeksTask(benchmark::State& state) {
    run_over_option_ticks(state, [](const auto& app, const auto& states, const auto& tick) {
        return mds::greeks_compute_task(app, states, tick);
    });
}

// The task's own part: everything but the push (the record computed, the result cached).
void BM_GreeksRecord(benchmark::State& state) {
    run_over_option_ticks(state, [](const auto& app, const auto& states, const auto& tick) {
        return mds::greeks_compute_record(app, states, tick);
    });
}

// The push alone: one computed record handed to the event bus (its JSON built and written).
void BM_GreeksEmit(benchmark::State& state) {
    GreeksApp a;
    auto record = mds::greeks_compute_record(a.app, tick(option_key(0), option_price(0, 2)));
    if (!record) {
        state.SkipWithError("no record to push");
        return;
    }
    for (auto _ : state) {
        auto sent = ozmira_halvo::outbound_events::emit_ws_event(
            a.app, ozmira_halvo::outbound_events::WsTopic::md_greeks,
            ozmira_halvo::outbound_events::WsEvent(
                ozmira_halvo::dtos::events_dtos::TradeMdGreeksUpdateEvent{*record}));
        benchmark::DoNotOptimize(sent);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareComputation(benchmark::State& state) {
    const auto asof =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    ContractCycle cycle;
    for (auto _ : state) {
        pe::PriceRequest request;
        request.option = {cycle.i % 2 ? pe::OptionKind::Put : pe::OptionKind::Call,
                          option_strike(cycle.i)};
        request.market = {kUnderlying, 0.0, 0.0, asof, kExpiryMs, pe::DayCount::Act365F};
        request.flags = pe::WANT_GREEKS | pe::WANT_DIAGNOSTICS;
        auto vol = pe::implied_vol(request, cycle.price(), 0.4);
        if (vol) {
            request.vol = vol->vol;
            auto priced = pe::scale_greeks(request, {252.0, 100.0});
            benchmark::DoNotOptimize(priced);
        }
        cycle.next();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_QuantLib(benchmark::State& state) {
    const auto asof =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    const double t = years_to_expiry(asof);
    const double sqrt_t = std::sqrt(t);
    ContractCycle cycle;
    for (auto _ : state) {
        const auto type = cycle.i % 2 ? QuantLib::Option::Put : QuantLib::Option::Call;
        const double sd =
            QuantLib::blackFormulaImpliedStdDev(type, option_strike(cycle.i), kUnderlying,
                                                cycle.price(), 1.0, 0.0, 0.4 * sqrt_t, 1e-8, 100);
        const QuantLib::BlackCalculator calc(type, option_strike(cycle.i), kUnderlying, sd, 1.0);
        double out[6] = {calc.value(),
                         calc.delta(kUnderlying),
                         calc.gamma(kUnderlying),
                         calc.vega(t) / 100.0,
                         calc.theta(kUnderlying, t) / 252.0,
                         calc.rho(t)};
        benchmark::DoNotOptimize(out);
        cycle.next();
    }
    state.SetItemsProcessed(state.iterations());
}

// 1,000 contracts' ticks offered at once, drained by two workers; manual time from the first
// offer to the last tick processed. The timing thread sleeps until the computations have run (a
// thread that spun here would take a core from the workers on a busy machine), then waits for the
// last tick's bookkeeping.
void BM_GreeksBurst(benchmark::State& state) {
    std::atomic<int> left{0};  // outlives the workers, which end with `a`
    GreeksApp a;
    auto queue = std::make_shared<mds::GreeksWorkQueueState>(
        mds::GreeksWorkQueueConfig{.capacity = 1000, .workers = 2, .log_overflow = false});
    queue->set_processor(
        [task = mds::greeks_compute_processor(a.app), &left](
            const ozmira_halvo::platform::shell::AppHandle& app, const np::MarketDataPrice& tick) {
            auto done = task(app, tick);
            if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) left.notify_one();
            return done;
        });
    a.app.manage(queue);
    mds::start_greeks_work_queue(queue, a.app);
    std::uint64_t step = 2;
    double enqueued = 0;
    for (auto _ : state) {
        auto ticks = option_ticks();
        for (int i = 0; i < kContracts; ++i)
            ticks[static_cast<std::size_t>(i)].last_price = option_price(i, step);
        const auto target = queue->greeks_work_queue_stats().ticks_processed + kContracts;
        left.store(kContracts, std::memory_order_release);
        const auto start = std::chrono::steady_clock::now();
        for (auto& next : ticks) (void)queue->greeks_queue_enqueue(std::move(next), 0);
        enqueued +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        for (int now = left.load(std::memory_order_acquire); now > 0;
             now = left.load(std::memory_order_acquire))
            left.wait(now, std::memory_order_acquire);
        while (queue->greeks_work_queue_stats().ticks_processed < target) std::this_thread::yield();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ++step;
    }
    queue->greeks_work_queue_stop();
    state.counters["enqueue_ms"] = enqueued / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kContracts);
}

}  // namespace

BENCHMARK(BM_GreeksTask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreeksRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreeksEmit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareComputation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuantLib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreeksBurst)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
