// The CTP market-data reconcile, in the same run as its bare peer. Run by hand:
//     build/<dir>/bench/market_data/bench_ctp_reconcile
//
// - Reconcile: subscribe_native_market_data for the desktop program's wanted set of 1,000
//   contract keys of the 30,000-contract catalogue, on empty engines and an empty native set: the
//   engine's replace and action, the target, then per key the catalogue look-up, the lanes
//   drained, the Subscription command to the owner thread of a real native session over the
//   bridge stand-in, the front's confirmation awaited (the stand-in confirms every call at once
//   with its instrument's answer), the lanes drained again and the key recorded.
// - BareSubscriptionTrips: the same 1,000 Subscription commands through run_ctp_native_command on
//   a session of the same stand-in, each answer awaited, no confirmation asked for.
// Both sessions are fresh each iteration (the stand-in's rules answer once each), made and
// released outside the timing. Goal: the reconcile within 1.5 times the bare trips.
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ctp/native/native_command.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "ctp_bench_catalogue.hpp"
#include "ctp_stand_in_folder.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace native = tessaro::adapters::ctp::native;
namespace marketdata = tessaro::adapters::ctp::services::marketdata;
namespace payload = ozmira_shared::nats::nats_payload;

constexpr std::size_t kKeys = 1000;

struct BenchKey {
    std::string contract_key;
    std::string instrument;
};

// The first 1,000 contracts of the catalogue, in key order: the order the reconcile sends them.
const std::vector<BenchKey>& bench_keys() {
    static const std::vector<BenchKey> keys = [] {
        std::vector<BenchKey> made;
        for (const auto& [key, entry] : ozmira_bench::ctp_bench_catalogue().contracts) {
            if (made.size() == kKeys) break;
            made.push_back({key, entry.instrument_id});
        }
        return made;
    }();
    return keys;
}

std::string hex_of(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xf];
    }
    return hex;
}

// One rule per key, in the order of the calls: with `confirm`, the market-data front's answer
// for that key's instrument (kind 11, error id 0, the last one); without, none.
std::string subscription_scenario(bool confirm) {
    std::string scenario = R"({"calls": [)";
    bool first = true;
    for (const BenchKey& key : bench_keys()) {
        scenario += first ? "" : ", ";
        first = false;
        scenario += R"({"call": "subscription", "times": 1)";
        if (confirm) {
            scenario += R"(, "events": [{"kind": 11, "api": 1, "last": 1, "payload": ")" +
                        hex_of(key.instrument) + "\"}]";
        }
        scenario += "}";
    }
    return scenario + "]}";
}

// Runs `work` once per iteration on a fresh session over the stand-in of `folder` (each key's rule
// answers once), the session's start and release outside the timing; false once `work` was.
template <class Work>
bool on_fresh_sessions(benchmark::State& state, const ozmira_bench::CtpStandInFolder& folder,
                       async::Runtime& runtime, Work work) {
    bool succeeded = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto started = ozmira_bench::start_ctp_stand_in_session(state, folder, runtime);
        if (!started) return false;
        native::CtpNativeSession session = std::move(*started);
        state.ResumeTiming();
        succeeded = work(session) && succeeded;
        state.PauseTiming();
        (void)runtime.block_on(
            tessaro::adapters::ctp::services::lifecycle::native_session::release_ctp_native(
                std::move(session)));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kKeys));
    return succeeded;
}

void Reconcile(benchmark::State& state) {
    ozmira_bench::CtpStandInFolder folder(subscription_scenario(true));
    auto server = ozmira_shared::testing::NatsTestServer::start();
    if (!server) {
        state.SkipWithError("no nats-server");
        return;
    }
    auto client =
        ozmira_shared::nats::nats_client::NatsClient::connect((*server)->client_settings());
    auto identity = tessaro::build_worker_identity("ctp", "c1");
    if (!client || !identity || ozmira_bench::ctp_bench_catalogue().contracts.empty()) {
        state.SkipWithError("no client, identity or catalogue");
        return;
    }
    async::Runtime runtime({.worker_threads = 1});
    marketdata::CtpMarketState market;
    market.catalogue = ozmira_bench::ctp_bench_catalogue();
    market.catalogue_loaded = true;
    payload::ReconcileMarketDataService request;
    request.service = payload::SubscriptionOwner::halvo;
    for (const BenchKey& key : bench_keys()) request.symbols.push_back(key.contract_key);
    std::vector<native::CtpNativeEvent> deferred;
    marketdata::CtpMarketOutlet outlet{*client, *identity, deferred, std::nullopt};
    const bool confirmed =
        on_fresh_sessions(state, folder, runtime, [&](native::CtpNativeSession& session) {
            state.PauseTiming();
            market.native_subscriptions.clear();
            market.price_subscriptions = std::make_unique<marketdata::SubscriptionApi>();
            market.dom_subscriptions = std::make_unique<marketdata::SubscriptionApi>();
            state.ResumeTiming();
            auto done = runtime.block_on(marketdata::subscribe_native_market_data(
                market, session, request, marketdata::CtpMarketRequestKind::price_subscription,
                outlet));
            return done && *done && market.native_subscriptions.size() == kKeys;
        });
    if (!confirmed) state.SkipWithError("a key was not confirmed");
}

void BareSubscriptionTrips(benchmark::State& state) {
    ozmira_bench::CtpStandInFolder folder(subscription_scenario(false));
    async::Runtime runtime({.worker_threads = 1});
    const bool answered =
        on_fresh_sessions(state, folder, runtime, [&](native::CtpNativeSession& session) {
            bool refused = false;
            (void)runtime.block_on([&]() -> asio::awaitable<void> {
                for (const BenchKey& key : bench_keys()) {
                    // A named command: a temporary in the co_await expression would be destroyed
                    // twice by this compiler's coroutine lowering.
                    native::CtpNativeCommand command =
                        native::commands::Subscription{key.instrument};
                    auto answer =
                        co_await native::run_ctp_native_command(session, std::move(command));
                    refused = refused || !answer;
                }
            }());
            return !refused;
        });
    if (!answered) state.SkipWithError("a command was refused");
}

BENCHMARK(Reconcile)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BareSubscriptionTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
