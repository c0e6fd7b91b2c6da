// A worker's price tick routed by provider, beside the price cache step alone, in one run, each
// tick timed on its own at 10,000 ticks/s, p50 and p99:
//
// - ProviderRouting/routed: one source feeding 2 of 1,000 subscribed own-catalogue contracts
//   (500 native contracts of one connection, two symbols each, taken in turn), from
//   `apply_product_market_data` through the drain's emit into a counting bus: two re-keyed copies
//   and the tick under its own id. Goal: within 2x of the cache step.
// - ProviderRouting/unrouted: the same path for a tick whose source no route names. Goal: within
//   1.2x of the cache step.
// - ProviderRouting/cache step alone: the same tick prepared, applied to the price cache and
//   emitted (`prepare_price_tick`, `emit_price_updates`), as the program did before routing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/marketdata_services/market_data_price_emit.hpp"
#include "services/marketdata_services/provider_tick_routing.hpp"
#include "single_calls.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/broker_state/market_data_price_tick.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "state/monitoring/monitor_state.hpp"
#include "state/transition_gate.hpp"

namespace {

namespace hv = ozmira_halvo;
namespace bs = hv::state::broker_state;
namespace md = hv::state::marketdata_state;
namespace mdm = hv::state::metadata_state;
namespace mds = hv::services::marketdata_services;
namespace np = ozmira_shared::nats::nats_payload;

// Over 20,000 iterations each native contract gets 40 ticks. With its two own-catalogue symbols
// and its own id, the subscription holds 1,500 symbols in all.
constexpr int kNativeContracts = 500;  // each feeding two of the 1,000 subscribed symbols
constexpr auto kRoutingTickSpacing = std::chrono::microseconds(100);  // 10,000 ticks/s

// Used for both the route keys and the tick ids. A route is found only if the two strings are
// equal, so both have to come from here.
std::string native_contract(int n) {
    return "SHFE\\cu\\26" + std::to_string(1000 + n);
}

// A contract returns every 500 ticks, and 500 % 40 is 20, so its price alternates between two
// values: contract 0 gets 70,000 at i = 0, 70,020 at i = 500 and 70,000 again at i = 1,000.
np::MarketDataPriceEnvelope routing_tick(int n, std::uint64_t i) {
    np::MarketDataPriceEnvelope e;
    e.price.contract_id = native_contract(n);
    e.price.last_price = 70'000.0 + static_cast<double>(i % 40);
    e.price.last_price_available = true;
    e.price.bid_price = e.price.last_price - 10;
    e.price.offer_price = e.price.last_price + 10;
    e.price.volume = i;
    e.price.trading_day = "20260317";
    e.price.latency.vkm_received_ms = 1'770'000'000'000;
    // Constant, so a contract's decimals do not change after its first tick and the pushes counted
    // later are nearly all prices.
    e.price_decimals = 0;
    return e;
}

// All three benchmarks build this same application, routes included, so they differ only in the
// call they time and the connection they name.
struct RoutingBenchApp {
    RoutingBenchApp() {
        core->runtime = &runtime;
        // The callback holds `this`, so the object must not move while the bus can call it.
        app.manage(std::make_shared<hv::outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view, std::string_view json) {
                ++pushed;
                bytes += json.size();
            }));
        app.manage(std::make_shared<bs::BrokerMetadataState>());
        app.manage(std::make_shared<bs::ContractMetadataState>());
        app.manage(std::make_shared<bs::MarketDataPriceCache>());
        app.manage(std::make_shared<bs::MarketDataDomBookState>());
        // The shared pointers kept as members let the constructor go on filling these states after
        // the application has been given them.
        app.manage(wanted);
        app.manage(std::make_shared<md::MarketDataDomSubState>());
        app.manage(std::make_shared<md::MarketDataGreeksSubState>());
        app.manage(std::make_shared<mds::GreeksWorkQueueState>(mds::GreeksWorkQueueConfig{}));
        app.manage(std::make_shared<hv::state::monitoring::MonitorState>());
        app.manage(providers);
        app.manage(session);
        app.manage(connections);
        (void)session->try_begin({"alice", "token", {}});
        hv::domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = "c1";
        record.adapter_kind = hv::domain::broker_connection_dm::TessaroKind::vkm;
        record.enabled = true;
        record.credentials_ready = true;
        record.status = hv::domain::broker_connection_dm::BrokerConnectionStatus::connected;
        connections->upsert(record);
        // Only the id changes, so c2 is enabled, ready and connected just like c1. An unrouted
        // tick therefore differs from a routed one by its missing route, not by the state of its
        // connection.
        record.connection_id = "c2";
        connections->upsert(record);

        // Maps adapter kind, connection and native contract to the symbols fed by that source. Its
        // entries name c1 alone, and it is installed for the same user name that the session was
        // begun with.
        mdm::ProviderRouteIndex index;
        std::vector<std::string> symbols;
        for (int n = 0; n < kNativeContracts; ++n) {
            // In a raw string both backslashes stay, so the symbol is JSON text with escaped
            // separators: for n = 0 it reads ["halvo","SHFE\\cu\\A0"]. The ids from
            // native_contract are ordinary literals and hold single backslashes.
            const auto a = R"(["halvo","SHFE\\cu\\A)" + std::to_string(n) + R"("])";
            const auto b = R"(["halvo","SHFE\\cu\\B)" + std::to_string(n) + R"("])";
            index[{"vkm", "c1", native_contract(n)}] = {a, b};
            symbols.push_back(a);
            symbols.push_back(b);
            // The native id is wanted too, so that the tick also reaches the bus under its own id,
            // as the third push of a routed tick and the one push expected of an unrouted tick.
            symbols.push_back(native_contract(n));
        }
        const md::MarketDataSourceId task{md::MarketDataSourceType::task, "bench", "routing",
                                          std::nullopt};
        // The generation goes into the reconcile call that follows, so the source must be acquired
        // before its symbols are set.
        auto generation = md::market_data_acquire_source(*wanted, task, std::nullopt);
        (void)md::market_data_reconcile_symbols(*wanted, task, *generation, 1, symbols);
        (void)mdm::product_market_data_install_route(
            *providers, "alice", mdm::product_market_data_current_revision(*providers), false,
            std::move(index), {});
    }
    // Stopping the runtime first means none of its threads still use the states when they are
    // cleared. The members, with the counters among them, are destroyed only after this body.
    ~RoutingBenchApp() {
        runtime.shutdown();
        core->states.clear();
    }

    // First in the declaration order, hence destroyed after `core`, which points to it.
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    std::shared_ptr<hv::platform::shell::AppCore> core =
        std::make_shared<hv::platform::shell::AppCore>();
    hv::platform::shell::AppHandle app{core};
    // Must stay above `session` and `connections`: members are initialised in the order of
    // declaration, and both are constructed with this one shared gate.
    std::shared_ptr<hv::state::TransitionGate> gate = std::make_shared<hv::state::TransitionGate>();
    std::shared_ptr<hv::state::auth_state::SessionState> session =
        std::make_shared<hv::state::auth_state::SessionState>(gate);
    std::shared_ptr<hv::state::broker_connection_state::BrokerConnectionState> connections =
        std::make_shared<hv::state::broker_connection_state::BrokerConnectionState>(gate);
    std::shared_ptr<md::MarketDataSubState> wanted = std::make_shared<md::MarketDataSubState>();
    std::shared_ptr<mdm::ProductMarketDataState> providers =
        std::make_shared<mdm::ProductMarketDataState>();
    std::size_t pushed = 0;
    std::size_t bytes = 0;
};

// The adapter kind and connection passed here match the keys of the route index, so each native
// contract finds its two symbols.
void BM_RoutedTick(benchmark::State& state) {
    RoutingBenchApp a;
    bench_support::time_paced_calls(state, kRoutingTickSpacing, [&](std::uint64_t i) {
        mds::apply_product_market_data(a.app, "vkm", "c1",
                                       routing_tick(static_cast<int>(i % kNativeContracts), i));
    });
    // Two copies and the tick itself per tick.
    if (a.pushed < 3 * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("the routed copies did not all reach the bus");
    // Three pushes a tick, or 60,000 for 20,000 ticks, is the least the check above accepts. The
    // ratio can come out slightly higher, as a contract's first tick may also push its decimals.
    state.counters["pushes_per_tick"] =
        static_cast<double>(a.pushed) / static_cast<double>(state.iterations());
}

// No route names c2, so the look-up finds nothing and no copies are made. What this adds to the
// cache step is the cost of asking.
void BM_UnroutedTick(benchmark::State& state) {
    RoutingBenchApp a;
    bench_support::time_paced_calls(state, kRoutingTickSpacing, [&](std::uint64_t i) {
        mds::apply_product_market_data(a.app, "vkm", "c2",
                                       routing_tick(static_cast<int>(i % kNativeContracts), i));
    });
    if (a.pushed == 0) state.SkipWithError("nothing reached the bus");
}

// Calls prepare and emit directly and so passes by the routes, though they are installed here as
// well. The states it works on are the same as in the other two.
void BM_CacheStepAlone(benchmark::State& state) {
    RoutingBenchApp a;
    bench_support::time_paced_calls(state, kRoutingTickSpacing, [&](std::uint64_t i) {
        // The receive stamp moves on by 1 ms every 10 ticks, which is the pace of one tick per 100
        // us: i = 25 gives 2 ms after the base.
        benchmark::DoNotOptimize(mds::emit_price_updates(
            a.app,
            bs::prepare_price_tick(a.app, routing_tick(static_cast<int>(i % kNativeContracts), i),
                                   std::nullopt, 1'770'000'000'000 + i / 10)));
    });
    if (a.pushed == 0) state.SkipWithError("nothing reached the bus");
}

// Alternating, so that a busy machine weighs on each side alike.
BENCHMARK(BM_CacheStepAlone)
    ->Name("ProviderRouting/cache step alone")
    ->Iterations(20'000)
    ->UseRealTime();
// At 100 us a tick the 20,000 iterations take about 2 s, and some 200 samples lie above the p99.
BENCHMARK(BM_UnroutedTick)->Name("ProviderRouting/unrouted")->Iterations(20'000)->UseRealTime();
BENCHMARK(BM_RoutedTick)
    ->Name("ProviderRouting/routed, 2 of 1,000 contracts")
    ->Iterations(20'000)
    ->UseRealTime();
// The second run under the same name puts a baseline on either side of the routing runs. If the
// two baselines differ much, the machine's load changed meanwhile and the ratios mean little.
BENCHMARK(BM_CacheStepAlone)
    ->Name("ProviderRouting/cache step alone")
    ->Iterations(20'000)
    ->UseRealTime();

}  // namespace
