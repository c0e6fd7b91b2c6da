// The CTP worker's depth path, beside its floor in the same run. Run by hand:
//     build/<dir>/bench/ctp_market/bench_ctp_depth
//
// - CtpDepthPath/ours: one native depth event (kind 5, 328 bytes) of a subscribed contract
//   through the market side's routing as the session runs it: the record decoded, its contract
//   found in a 1,000-contract catalogue, mapped, rounded to its tick, passed by the freshness gate,
//   then the price message and the depth message written and published to a real nats-server.
// - CtpDepthPath/bare publish: the same two message bodies, written once beforehand, published by
//   the same client to the same subjects: what the path adds is the difference.
// - CtpDepthPath/mapping: the decode and the mapping alone.
// Goal: CPU per tick at most 20 us, and within 1.5 times the desktop's price path
// (PricePath/ours of bench_market_data, run beside it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../workers/tessaro/tests/support/ctp_depth_records.hpp"
#include "../../workers/tessaro/tests/support/ctp_instrument_records.hpp"
#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/marketdata/depth.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace ctp = tessaro::adapters::ctp;
namespace md = ctp::domain::marketdata;
namespace marketdata = ctp::services::marketdata;
namespace records = tessaro_test::ctp_records;
using ozmira_shared::nats::nats_client::NatsClient;
using records::Record;

constexpr int kBenchContracts = 1000;

std::string depth_bench_instrument(int n) {
    return "p" + std::to_string(n / 12) + std::to_string(2501 + n % 12);
}

marketdata::CtpMarketState depth_bench_market() {
    marketdata::CtpMarketState market;
    for (int n = 0; n < kBenchContracts; ++n) {
        records::InstrumentFields fields;
        fields.product = "p" + std::to_string(n / 12);
        fields.instrument = depth_bench_instrument(n);
        fields.month = 1 + n % 12;
        fields.multiple = 10;
        fields.tick = 0.5;
        auto entry = md::decode_ctp_instrument_record(records::instrument_record(fields));
        if (!entry || !*entry) continue;
        const std::string key = (*entry)->contract_key;
        if (md::insert_ctp_catalogue_entry(market.catalogue, std::move(**entry)))
            market.native_subscriptions.insert(key);
    }
    market.catalogue_loaded = true;
    return market;
}

// A depth record of contract `n` with five levels a side, prices on the half tick.
Record depth_bench_record(int n) {
    records::DepthFields fields;
    fields.instrument = depth_bench_instrument(n);
    fields.last = 5001.5;
    for (std::size_t level = 0; level < 5; ++level) {
        fields.bids[level] = 5001.0 - 0.5 * static_cast<double>(level);
        fields.asks[level] = 5002.0 + 0.5 * static_cast<double>(level);
    }
    return records::depth_record(fields);
}

struct DepthBenchWorld {
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<NatsClient> client;
    tessaro::WorkerIdentity identity = *tessaro::build_worker_identity("ctp", "c1");
    marketdata::CtpMarketState market = depth_bench_market();
    std::vector<Record> records;

    DepthBenchWorld() {
        auto started = ozmira_shared::testing::NatsTestServer::start();
        if (!started) return;
        server = std::move(*started);
        auto connected = NatsClient::connect(server->client_settings());
        if (connected) client.emplace(std::move(*connected));
        for (int n = 0; n < kBenchContracts; ++n) records.push_back(depth_bench_record(n));
    }
};

DepthBenchWorld& depth_bench_world() {
    static DepthBenchWorld world;
    return world;
}

ctp::native::CtpNativeEvent depth_event(const Record& payload) {
    ctp::native::CtpNativeEvent event;
    event.kind = 5;
    event.api = 1;
    event.is_last = true;
    event.payload = payload;
    return event;
}

void BM_CtpDepthPath(benchmark::State& state) {
    auto& world = depth_bench_world();
    if (!world.client) {
        state.SkipWithError("no nats-server");
        return;
    }
    std::vector<ctp::native::CtpNativeEvent> deferred;
    marketdata::CtpMarketOutlet outlet{*world.client, world.identity, deferred, std::nullopt};
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto event = depth_event(world.records[next++ % world.records.size()]);
        state.ResumeTiming();
        auto routed = marketdata::route_ctp_native_event(std::move(event), world.market, outlet);
        if (!routed) {
            state.SkipWithError("the tick was refused");
            return;
        }
    }
    (void)world.client->flush(std::chrono::seconds(5));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_CtpDepthBarePublish(benchmark::State& state) {
    auto& world = depth_bench_world();
    if (!world.client) {
        state.SkipWithError("no nats-server");
        return;
    }
    auto record = md::decode_ctp_depth_record(world.records[0]);
    const auto* entry =
        md::find_ctp_catalogue_entry(world.market.catalogue, depth_bench_instrument(0), "SHFE");
    if (!record || entry == nullptr) {
        state.SkipWithError("no record");
        return;
    }
    auto mapped = md::map_ctp_depth_record(*record, *entry);
    const std::string price = *ozmira_shared::codec::write_text(mapped->price);
    const std::string dom = *ozmira_shared::codec::write_text(mapped->dom);
    const std::string price_subject = "broker.ctp.c1.mktdata.price.evt";
    const std::string dom_subject = "broker.ctp.c1.mktdata-dom.price.evt";
    for (auto _ : state) {
        (void)world.client->publish(price_subject, price);
        (void)world.client->publish(dom_subject, dom);
    }
    (void)world.client->flush(std::chrono::seconds(5));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_CtpDepthMapping(benchmark::State& state) {
    auto& world = depth_bench_world();
    const auto* entry =
        md::find_ctp_catalogue_entry(world.market.catalogue, depth_bench_instrument(0), "SHFE");
    if (entry == nullptr) {
        state.SkipWithError("no entry");
        return;
    }
    for (auto _ : state) {
        auto record = md::decode_ctp_depth_record(world.records[0]);
        auto mapped = md::map_ctp_depth_record(*record, *entry);
        benchmark::DoNotOptimize(mapped);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_CtpDepthPath)->Name("CtpDepthPath/ours")->Iterations(20'000);
BENCHMARK(BM_CtpDepthBarePublish)->Name("CtpDepthPath/bare publish")->Iterations(20'000);
BENCHMARK(BM_CtpDepthMapping)->Name("CtpDepthPath/mapping")->Iterations(20'000);

}  // namespace

BENCHMARK_MAIN();
