// The fill history and the position table beside a bare hash map, in the same run:
// - 100,000 keyed fills ingested into an empty history (identity key, look-up, history and key
//   index), beside an unordered_map inserting the same fill copies under their keys: within 3x;
// - the snapshot of that history (the copy the command answers), beside copying the map's fills
//   out and beside copying the same history held as one plain vector (what a snapshot that copies
//   every fill costs): under 50 ms;
// - a 500-row packet merged into a table already holding it (stamped, de-duplicated, the owner's
//   rows replaced), beside inserting the same 500 row copies into a bare unordered_map: within 3x.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "state/trades_state/trade_fill_identity.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace ts = ozmira_halvo::state::trades_state;

constexpr int kFills = 100'000;
constexpr int kRows = 500;

std::vector<np::TradeFill> bench_fills() {
    std::vector<np::TradeFill> fills;
    fills.reserve(kFills);
    for (int n = 0; n < kFills; ++n) {
        np::TradeFill fill;
        fill.connection_id = "ctp-main";
        fill.trader_account = "ACC-" + std::to_string(n % 8);
        fill.fill_id = "F-" + std::to_string(n);
        fill.contract_id = "SHFE\\ag\\202606";
        fill.exchange_name = "SHFE";
        fill.product_name = "ag";
        fill.contract_date = "202606";
        fill.broker_order_id = "B-" + std::to_string(n / 2);
        fill.side = np::CanonicalOrderSide::buy;
        fill.qty = 1;
        fill.price = 6930.0 + n % 10;
        fill.trade_date = "2026-03-17";
        fill.timestamp = "2026-03-17T01:30:00.123Z";
        fills.push_back(std::move(fill));
    }
    return fills;
}

void BM_FillIngest100k(benchmark::State& state) {
    const auto fills = bench_fills();
    for (auto _ : state) {
        state.PauseTiming();
        auto copies = fills;
        ts::TradeFillState history;
        state.ResumeTiming();
        for (auto& fill : copies)
            benchmark::DoNotOptimize(ts::trade_fill_state_ingest(history, std::move(fill)));
    }
    state.SetItemsProcessed(state.iterations() * kFills);
}
BENCHMARK(BM_FillIngest100k)->Unit(benchmark::kMillisecond);

void BM_BareMapInsert100k(benchmark::State& state) {
    const auto fills = bench_fills();
    // The keys the history builds, made in the peer's loop too: the same work per fill.
    for (auto _ : state) {
        state.PauseTiming();
        auto copies = fills;
        std::unordered_map<std::string, np::TradeFill> map;
        state.ResumeTiming();
        for (auto& fill : copies) {
            auto key = ts::trade_fill_identity_key(fill);
            benchmark::DoNotOptimize(map.try_emplace(std::move(*key), std::move(fill)));
        }
    }
    state.SetItemsProcessed(state.iterations() * kFills);
}
BENCHMARK(BM_BareMapInsert100k)->Unit(benchmark::kMillisecond);

void BM_FillSnapshot100k(benchmark::State& state) {
    ts::TradeFillState history;
    for (auto& fill : bench_fills()) (void)ts::trade_fill_state_ingest(history, std::move(fill));
    for (auto _ : state) benchmark::DoNotOptimize(ts::trade_fill_state_snapshot(history));
}
BENCHMARK(BM_FillSnapshot100k)->Unit(benchmark::kMillisecond);

void BM_PlainHistoryCopy100k(benchmark::State& state) {
    std::vector<ozmira_halvo::domain::tessaro_dm::TradeFillWithSeq> history;
    std::uint64_t seq = 0;
    for (auto& fill : bench_fills()) history.push_back({seq++, std::move(fill)});
    for (auto _ : state) {
        auto copy = history;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PlainHistoryCopy100k)->Unit(benchmark::kMillisecond);

void BM_BareMapCopyOut100k(benchmark::State& state) {
    std::unordered_map<std::string, np::TradeFill> map;
    for (auto& fill : bench_fills()) {
        auto key = ts::trade_fill_identity_key(fill);
        map.try_emplace(std::move(*key), std::move(fill));
    }
    for (auto _ : state) {
        std::vector<np::TradeFill> out;
        out.reserve(map.size());
        for (const auto& [key, fill] : map) out.push_back(fill);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareMapCopyOut100k)->Unit(benchmark::kMillisecond);

np::TraderAccountPositionsPacket bench_packet() {
    np::TraderAccountPositionsPacket packet;
    packet.connection_id = "ctp-main";
    packet.trader_account = "ACC-0";
    for (int n = 0; n < kRows; ++n) {
        np::TraderAccountPosition row;
        row.trader_account = "ACC-" + std::to_string(n % 4);
        row.exchange_name = "SHFE";
        row.contract_name = "ag";
        row.contract_date = std::to_string(202601 + n);
        row.buys = n;
        row.trade_day = "2026-03-17";
        row.last_price = "6930";
        packet.trader_account_positions.push_back(std::move(row));
    }
    return packet;
}

void BM_PositionMerge500(benchmark::State& state) {
    const auto packet = bench_packet();
    ts::TraderPositionState table;
    (void)ts::trader_positions_apply_snapshot(table, packet);
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = packet;
        state.ResumeTiming();
        benchmark::DoNotOptimize(ts::trader_positions_apply_snapshot(table, std::move(copy)));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PositionMerge500)->Unit(benchmark::kMicrosecond);

void BM_BareMapInsert500(benchmark::State& state) {
    const auto packet = bench_packet();
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = packet;
        std::unordered_map<std::string, np::TraderAccountPosition> map;
        state.ResumeTiming();
        for (auto& row : copy.trader_account_positions) {
            std::string key = row.trader_account + '\\' + row.exchange_name + '\\' +
                              row.contract_name + '\\' + row.contract_date;
            benchmark::DoNotOptimize(map.insert_or_assign(std::move(key), std::move(row)));
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareMapInsert500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
