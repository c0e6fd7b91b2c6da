// The CTP order lane from the callback state to the message server, in the same run as bare
// publications of the same bytes on the same kind of server. Run by hand:
//     build/<dir>/bench/orders/bench_ctp_order_lane
//
// - CtpOrderLane: 20,000 native order events (10,000 orders reported working, then each
//   cancelled) queued on the callback state's order lane as the bridge hands them over, then taken
//   by route_ctp_order_event (at most 1,024 a call), applied to the registry and published by
//   publish_ctp_order after each call (each publication ends with its flush) to a real
//   nats-server. Queueing the events is the bridge thread's work and is left out of the time.
// - BarePublications: the 20,000 order updates the lane published, captured once, published
//   again on the same subject from the same kind of task, with one flush per 1,024, as the lane
//   flushes once per call.
// Goal: the lane within 1.5 times the bare publications.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "ctp_bench_orders.hpp"
#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace ctp = tessaro::adapters::ctp;
namespace domain = ctp::domain::orders;
using ozmira_shared::nats::nats_client::NatsClient;
using namespace std::chrono_literals;

constexpr int kOrders = 10'000;
constexpr std::size_t kEvents = 2 * kOrders;
constexpr std::size_t kBatch = ctp::services::orders::kCtpOrderLanePops;
constexpr std::uint64_t kToken = 77;
constexpr const char* kUpdates = "broker.ctp.ctp-1.trade.order.evt";

using Record = ctp_bench_orders::NativeRecord;
using ctp_bench_orders::put_text;
using ctp_bench_orders::put_value;

// The i-th order of the session as the front reports it: a buy-to-open limit day order of 4 lots
// of SHFE ag2502 at 5000, on front 3, session 123456, in native `status`.
Record native_order(int i, char status) {
    Record record(domain::kCtpOrderPayloadBytes, 0);
    put_value<std::int32_t>(record, 0, 1);
    put_text(record, 4, "9999");
    put_text(record, 15, "8001234");
    put_text(record, 28, "SHFE");
    put_text(record, 37, "ag2502");
    put_text(record, 118, "20260105");
    put_text(record, 127, std::to_string(100 + i));
    put_text(record, 140, "      " + std::to_string(500000 + i));
    put_value<std::int32_t>(record, 164, 3);
    put_value<std::int32_t>(record, 168, 123456);
    put_value<std::int32_t>(record, 176, 4);
    put_value<std::int32_t>(record, 180, 0);
    put_value<std::int32_t>(record, 184, 4);
    put_value<std::int32_t>(record, 188, '0');
    put_value<std::int32_t>(record, 192, '0');
    put_value<std::int32_t>(record, 196, '1');
    put_value<std::int32_t>(record, 200, status);
    put_value<std::int32_t>(record, 204, '3');
    put_value<std::int32_t>(record, 208, '2');
    put_value<std::int32_t>(record, 212, '3');
    put_value(record, 216, 5000.0);
    return record;
}

// The session's registry with the 10,000 orders sent and not answered yet, and the 20,000 events
// the front answers them with.
struct LaneInput {
    ctp::domain::marketdata::CtpInstrumentCatalogue catalogue;
    domain::CtpOrderRegistry registry;
    std::vector<Record> events;
    bool ready = false;
};

LaneInput lane_input() {
    LaneInput input;
    auto registry = domain::new_ctp_order_registry("ctp-1", "8001234", "20260105", "99");
    if (!registry || !ctp::domain::marketdata::insert_ctp_catalogue_entry(
                         input.catalogue, ctp_bench_orders::bench_ctp_instrument()))
        return input;
    input.registry = std::move(*registry);
    input.registry.target = {"ctp", "ctp-1", 7};
    input.registry.broker_id = "9999";
    input.registry.investor_id = "8001234";
    for (int i = 0; i < kOrders; ++i) {
        auto sent = domain::convert_ctp_order_record(native_order(i, '3'),
                                                     ctp_bench_orders::bench_ctp_instrument(),
                                                     "9999", "8001234", "20260105");
        if (!sent) return input;
        sent->exchange_order_id.clear();
        sent->native_status = 'a';
        sent->native_submit_status = '0';
        if (!domain::register_ctp_order(input.registry, "client-" + std::to_string(i), *sent))
            return input;
    }
    input.events.reserve(kEvents);
    for (const char status : {'3', '5'}) {
        for (int i = 0; i < kOrders; ++i) input.events.push_back(native_order(i, status));
    }
    input.ready = true;
    return input;
}

// The server, the client, the worker's identity and the session task's runtime.
struct LaneRun {
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<NatsClient> client;
    std::optional<tessaro::WorkerIdentity> identity;
    async::Runtime runtime{{.worker_threads = 1}};

    bool start(benchmark::State& state) {
        auto started = ozmira_shared::testing::NatsTestServer::start();
        if (!started) {
            state.SkipWithError("no nats-server");
            return false;
        }
        server = std::move(*started);
        auto connected = NatsClient::connect(server->client_settings());
        auto named = tessaro::build_worker_identity("ctp", "ctp-1");
        if (!connected || !named) {
            state.SkipWithError("no client");
            return false;
        }
        client.emplace(std::move(*connected));
        identity.emplace(std::move(*named));
        return true;
    }
};

// The callback state with every event queued on it, as the bridge's thread would queue them.
std::shared_ptr<ctp::native::CtpCallbackState> queued_lane(const LaneInput& input) {
    auto state =
        ctp::native::new_ctp_callback_state(kToken, ctp::native::kExpectedPayloadSizes, kEvents);
    if (!state) return nullptr;
    for (const Record& payload : input.events) {
        const ctp::native::CtpBridgeEvent event{
            kToken, 6, 0, 0, 1, payload.data(), static_cast<std::uint32_t>(payload.size()), 0};
        (*state)->on_event(&event);
    }
    return std::move(*state);
}

// Where one pass spent its time: routing (taking, applying) and publishing (writing, flushing).
struct LaneTimes {
    std::chrono::nanoseconds routing{0};
    std::chrono::nanoseconds publishing{0};
};

// Routes and publishes until the lane is empty; true when every order ended cancelled and nothing
// is left to publish.
bool run_lane(LaneRun& run, const LaneInput& input, ctp::services::orders::CtpOrderSession& session,
              ctp::native::CtpCallbackState& lane, LaneTimes& times) {
    using Clock = std::chrono::steady_clock;
    std::vector<ctp::native::CtpNativeEvent> deferred;
    for (std::size_t taken = 0; taken < kEvents; taken += kBatch) {
        const auto start = Clock::now();
        auto routed = run.runtime.block_on(ctp::services::orders::route_ctp_order_event(
            session, deferred, lane, input.catalogue, *run.client, *run.identity));
        const auto routed_at = Clock::now();
        if (!routed || !*routed) return false;
        auto published = run.runtime.block_on(
            ctp::services::orders::publish_ctp_order(session, *run.client, *run.identity, lane));
        times.routing += routed_at - start;
        times.publishing += Clock::now() - routed_at;
        if (!published || !*published) return false;
    }
    return session.registry.changed_orders.empty() &&
           session.registry.orders.at("client-0").progress.status ==
               ozmira_shared::nats::nats_payload::CanonicalOrderStatus::cancelled;
}

void CtpOrderLane(benchmark::State& state) {
    const LaneInput input = lane_input();
    if (!input.ready) return state.SkipWithError("no registry");
    LaneRun run;
    if (!run.start(state)) return;
    bool failed = false;
    LaneTimes times;
    // Made and dropped outside the time: a fresh registry and a full lane for every pass.
    ctp::services::orders::CtpOrderSession session;
    std::shared_ptr<ctp::native::CtpCallbackState> lane;
    for (auto _ : state) {
        state.PauseTiming();
        session.registry = input.registry;
        lane = queued_lane(input);
        state.ResumeTiming();
        failed = failed || !lane || !run_lane(run, input, session, *lane, times);
    }
    if (failed) return state.SkipWithError("an event was refused or not published");
    const auto per_pass = [&](std::chrono::nanoseconds total) {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["routing_ms"] = per_pass(times.routing);
    state.counters["publishing_ms"] = per_pass(times.publishing);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}

// Bodies [at, end) published on the session's task, as the lane's step publishes them, then one
// flush.
boost::asio::awaitable<bool> publish_bare(NatsClient client, const std::vector<std::string>& bodies,
                                          std::size_t at, std::size_t end) {
    for (std::size_t i = at; i < end; ++i) {
        if (!client.publish(kUpdates, bodies[i])) co_return false;
    }
    co_return co_await tessaro::infra::messaging::flush_within(client, 10s);
}

void BarePublications(benchmark::State& state) {
    const LaneInput input = lane_input();
    if (!input.ready) return state.SkipWithError("no registry");
    LaneRun run;
    if (!run.start(state)) return;
    // The bytes the lane publishes, captured from one untimed run.
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> updates;
    if (auto subscribed = run.client->subscribe(kUpdates); subscribed)
        updates.emplace(std::move(*subscribed));
    if (!updates) return state.SkipWithError("no subscription");
    ctp::services::orders::CtpOrderSession session;
    session.registry = input.registry;
    LaneTimes times;
    auto lane = queued_lane(input);
    if (!lane || !run_lane(run, input, session, *lane, times))
        return state.SkipWithError("the lane failed");
    std::vector<std::string> bodies;
    bodies.reserve(kEvents);
    while (bodies.size() < kEvents) {
        auto got = run.runtime.block_on(async::timeout(5s, updates->next()));
        if (!got || !*got || !**got) return state.SkipWithError("an update never came");
        bodies.push_back(std::move((**got)->payload));
    }
    updates.reset();  // the timed publications have no subscriber, as the lane's had none
    bool failed = false;
    for (auto _ : state) {
        for (std::size_t at = 0; at < bodies.size(); at += kBatch) {
            const std::size_t end = std::min(bodies.size(), at + kBatch);
            auto sent = run.runtime.block_on(publish_bare(*run.client, bodies, at, end));
            failed = failed || !sent || !*sent;
        }
    }
    if (failed) return state.SkipWithError("a publication failed");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEvents));
}

}  // namespace

BENCHMARK(CtpOrderLane)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BarePublications)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
