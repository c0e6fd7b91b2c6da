// The CTP order registry, in the same run as its bare peer. Run by hand:
//     build/<dir>/bench/orders/bench_ctp_registry
//
// - RegistryOrdersAndFills: 10,000 native order records (each a new order the front reports,
//   queueing, numbered by the exchange) and then one fill of each, applied to a fresh registry:
//   the identity's rules, the key look-ups, the status merge, the "ctp:" ids, the fill checks.
// - BareMapInserts: the same keys inserted bare: each record under its derived id into one
//   std::map and each fill under its (exchange, trade id, side) key into another.
// - ConvertOrderRecords: 100,000 native 224-byte order records checked and converted into the
//   registry's record.
// - BareOrderFieldCopies: the same fields copied out of the same bytes, unchecked.
// Goals: the registry within 4 times the bare inserts; the conversion within 3 times the copies.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "ctp_bench_orders.hpp"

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
            orders::CtpOrderRecord record = ctp_bench_orders::bench_ctp_order(i);
            orders::CtpTradeRecord fill = ctp_bench_orders::bench_ctp_fill(record, i);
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

// A native order record of the bench's session (broker 9999, investor 00012345, SHFE ag2502).
std::vector<std::uint8_t> native_order_bytes(int i) {
    std::vector<std::uint8_t> record(orders::kCtpOrderPayloadBytes, 0);
    const auto put_text = [&](std::size_t at, const std::string& text) {
        std::memcpy(record.data() + at, text.data(), text.size());
    };
    const auto put_i32 = [&](std::size_t at, std::int32_t value) {
        std::memcpy(record.data() + at, &value, sizeof value);
    };
    put_i32(0, 1);
    put_text(4, "9999");
    put_text(15, "00012345");
    put_text(28, "SHFE");
    put_text(37, "ag2502");
    put_text(118, "20260105");
    put_text(127, std::to_string(100 + i));
    put_text(140, "      " + std::to_string(500000 + i));
    put_i32(164, 3);
    put_i32(168, 123456);
    put_i32(176, 4);
    put_i32(184, 4);
    put_i32(188, '0');
    put_i32(192, '0');
    put_i32(196, '1');
    put_i32(200, '3');
    put_i32(204, '3');
    put_i32(208, '2');
    put_i32(212, '3');
    const double price = 5000 + i % 50;
    std::memcpy(record.data() + 216, &price, sizeof price);
    return record;
}

constexpr int kConverted = 100000;

const std::vector<std::vector<std::uint8_t>>& native_orders() {
    static const auto made = [] {
        std::vector<std::vector<std::uint8_t>> records;
        for (int i = 0; i < kConverted; ++i) records.push_back(native_order_bytes(i));
        return records;
    }();
    return made;
}

void ConvertOrderRecords(benchmark::State& state) {
    const auto& records = native_orders();
    const auto instrument = ctp_bench_orders::bench_ctp_instrument();
    for (auto _ : state) {
        for (const auto& record : records) {
            auto converted = orders::convert_ctp_order_record(record, instrument, "9999",
                                                              "00012345", "20260105");
            if (!converted) {
                state.SkipWithError("a record was refused");
                return;
            }
            benchmark::DoNotOptimize(converted->total_volume);
        }
    }
    state.SetItemsProcessed(state.iterations() * kConverted);
}

// The same fields copied out of the bytes into the same record, unchecked.
void BareOrderFieldCopies(benchmark::State& state) {
    const auto& records = native_orders();
    const auto instrument = ctp_bench_orders::bench_ctp_instrument();
    const auto text_at = [](const std::vector<std::uint8_t>& record, std::size_t at) {
        return std::string(reinterpret_cast<const char*>(record.data() + at));
    };
    for (auto _ : state) {
        for (const auto& record : records) {
            orders::CtpOrderRecord copied;
            copied.trading_day = text_at(record, 118);
            copied.order_ref = text_at(record, 127);
            copied.exchange_id = instrument.product.exchange_name;
            copied.exchange_order_id = text_at(record, 140);
            std::memcpy(&copied.front_id, record.data() + 164, 4);
            std::memcpy(&copied.session_id, record.data() + 168, 4);
            copied.contract_key = instrument.contract_key;
            copied.instrument_id = instrument.instrument_id;
            copied.product_name = instrument.product.product_name;
            copied.contract_date = instrument.contract.contract_date;
            std::memcpy(&copied.price, record.data() + 216, 8);
            std::memcpy(&copied.total_volume, record.data() + 176, 4);
            std::memcpy(&copied.traded_volume, record.data() + 180, 4);
            copied.native_status = static_cast<char>(record[200]);
            copied.native_submit_status = static_cast<char>(record[204]);
            benchmark::DoNotOptimize(copied.total_volume);
        }
    }
    state.SetItemsProcessed(state.iterations() * kConverted);
}

BENCHMARK(ConvertOrderRecords)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BareOrderFieldCopies)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(RegistryOrdersAndFills)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BareMapInserts)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
