// The order book beside a bare hash map, in the same run (linked into bench_orders):
// - an update applied to a book holding 10,000 orders (`apply_incoming_order`: identity, stale
//   rule, indexes, the view handed back), p50 and p99 as counters, beside an unordered_map that
//   inserts the same order copy under its key and looks it up again: within 3x of it;
// - the snapshot of those 10,000 orders (every view, sorted by seq), beside copying the same
//   orders out of the bare map: under 20 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/orders_state/order_state.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
using ozmira_halvo::state::orders_state::OrderState;

constexpr int kHeld = 10'000;

np::Order held_order(int n) {
    np::Order order;
    order.contract_id = "SHFE\\ag\\202606";
    order.connection_id = "vkm-1";
    order.trader_account = "ACC-" + std::to_string(n % 8);
    order.client_order_id = "CL-" + std::to_string(n);
    order.order_id = "N-" + std::to_string(n);
    order.status = np::CanonicalOrderStatus::working;
    order.side = np::CanonicalOrderSide::buy;
    order.lots = 5;
    order.price1 = "6.93";
    order.exchange_update_time = "2026-03-17T09:30:00+08:00";
    order.last_updated_time = "2026-03-17T01:30:00.123Z";
    return order;
}

std::vector<np::Order> held_orders() {
    std::vector<np::Order> orders;
    orders.reserve(kHeld);
    for (int n = 0; n < kHeld; ++n) orders.push_back(held_order(n));
    return orders;
}

void report_percentiles(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

void BM_OrderBookApply(benchmark::State& state) {
    const auto orders = held_orders();
    OrderState book;
    for (const auto& order : orders) (void)book.apply_incoming_order(order, false);
    std::vector<double> samples;
    samples.reserve(1'000'000);
    std::size_t n = 0;
    for (auto _ : state) {
        np::Order update = orders[n++ % orders.size()];
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(book.apply_incoming_order(std::move(update), false));
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_OrderBookApply)->Unit(benchmark::kMicrosecond);

void BM_BareMapInsertLookup(benchmark::State& state) {
    const auto orders = held_orders();
    std::unordered_map<std::string, np::Order> map;
    for (const auto& order : orders) map[*order.client_order_id] = order;
    std::vector<double> samples;
    samples.reserve(1'000'000);
    std::size_t n = 0;
    for (auto _ : state) {
        np::Order update = orders[n++ % orders.size()];
        const auto start = std::chrono::steady_clock::now();
        std::string key = *update.client_order_id;
        map.insert_or_assign(key, std::move(update));
        np::Order copy = map.find(key)->second;
        benchmark::DoNotOptimize(copy);
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_BareMapInsertLookup)->Unit(benchmark::kMicrosecond);

void BM_OrderBookSnapshot(benchmark::State& state) {
    OrderState book;
    for (const auto& order : held_orders()) (void)book.apply_incoming_order(order, false);
    for (auto _ : state) benchmark::DoNotOptimize(book.snapshot());
}
BENCHMARK(BM_OrderBookSnapshot)->Unit(benchmark::kMillisecond);

void BM_BareMapCopyAll(benchmark::State& state) {
    std::unordered_map<std::string, np::Order> map;
    for (const auto& order : held_orders()) map[*order.client_order_id] = order;
    for (auto _ : state) {
        std::vector<np::Order> copies;
        copies.reserve(map.size());
        for (const auto& [key, order] : map) copies.push_back(order);
        benchmark::DoNotOptimize(copies);
    }
}
BENCHMARK(BM_BareMapCopyAll)->Unit(benchmark::kMillisecond);

}  // namespace
