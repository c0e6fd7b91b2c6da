// The CTP order registry, in the same run as its bare peer. Run by hand:
//     build/<dir>/bench/orders/bench_ctp_registry
//
// - RegistryOrdersAndFills: 10,000 native order records (each a new order the front reports,
//   queueing, numbered by the exchange) and then one fill of each, applied to a fresh registry:
//   the identity's rules, the key look-ups, the status merge, the "ctp:" ids, the fill checks.
// - BareMapInserts: the same keys inserted bare: each record under its derived id into one
//   std::map and each fill under its (exchange, trade id, side) key into another.
// Goal: the registry within 4 times the bare inserts.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "adapters/ctp/domain/orders/registry.hpp"

namespace {
namespace orders = tessaro::adapters::ctp::domain::orders;

constexpr int kOrders = 10000;

struct RegistryInput {
    std::vector<orders::CtpOrderRecord> records;
    std::vector<orders::CtpTradeRecord> fills;
};

const RegistryInput& registry_input() {
    static const RegistryInput input = [] {
        RegistryInput made;
        for (int i = 0; i < kOrders; ++i) {
            orders::CtpOrderRecord record;
            record.trading_day = "20260105";
            record.order_ref = std::to_string(100 + i);
            record.exchange_id = "SHFE";
            record.exchange_order_id = "      " + std::to_string(500000 + i);
            record.front_id = 3;
            record.session_id = 123456;
            record.contract_key = "SHFE\\ag\\202502";
            record.instrument_id = "ag2502";
            record.product_name = "ag";
            record.contract_date = "202502";
            record.price = 5000 + i % 50;
            record.total_volume = 4;
            record.native_status = '3';
            orders::CtpTradeRecord fill;
            fill.exchange_id = record.exchange_id;
            fill.exchange_order_id = record.exchange_order_id;
            fill.order_ref = record.order_ref;
            fill.trade_id = "    " + std::to_string(900000 + i);
            fill.contract_key = record.contract_key;
            fill.instrument_id = record.instrument_id;
            fill.product_name = record.product_name;
            fill.contract_date = record.contract_date;
            fill.price = record.price;
            fill.volume = 1;
            made.records.push_back(std::move(record));
            made.fills.push_back(std::move(fill));
        }
        return made;
    }();
    return input;
}

void RegistryOrdersAndFills(benchmark::State& state) {
    const RegistryInput& input = registry_input();
    for (auto _ : state) {
        auto registry = orders::new_ctp_order_registry("ctp-1", "8001234", "20260105", "99");
        if (!registry) {
            state.SkipWithError("no registry");
            return;
        }
        for (const auto& record : input.records) {
            if (!orders::apply_ctp_order_event(*registry, record)) {
                state.SkipWithError("a record was refused");
                return;
            }
        }
        for (const auto& fill : input.fills) {
            auto applied = orders::apply_ctp_trade_event(*registry, fill);
            if (!applied || !*applied) {
                state.SkipWithError("a fill was refused");
                return;
            }
        }
        benchmark::DoNotOptimize(registry->orders.size());
    }
    state.SetItemsProcessed(state.iterations() * 2 * kOrders);
}

void BareMapInserts(benchmark::State& state) {
    const RegistryInput& input = registry_input();
    for (auto _ : state) {
        std::map<std::string, orders::CtpOrderRecord> records;
        std::map<std::tuple<std::string, std::string, int>, orders::CtpTradeRecord> fills;
        for (const auto& record : input.records) {
            std::string id = "ctp:[\"ctp-1\",\"8001234\",\"" + record.trading_day + "\",\"" +
                             record.exchange_id + "\",\"" + record.exchange_order_id + "\"]";
            records.emplace(std::move(id), record);
        }
        for (const auto& fill : input.fills)
            fills.emplace(std::make_tuple(fill.exchange_id, fill.trade_id, 0), fill);
        benchmark::DoNotOptimize(records.size() + fills.size());
    }
    state.SetItemsProcessed(state.iterations() * 2 * kOrders);
}

BENCHMARK(RegistryOrdersAndFills)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BareMapInserts)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
