// The CTP orders the order benchmarks feed the registry: the i-th order of a session (SHFE ag2502,
// 4 lots, numbered by the exchange, queueing) and one fill of a lot of it; the instrument's
// catalogue entry; native records written field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"

namespace ctp_bench_orders {

namespace orders = tessaro::adapters::ctp::domain::orders;

inline orders::CtpOrderRecord bench_ctp_order(int i) {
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
    return record;
}

inline orders::CtpTradeRecord bench_ctp_fill(const orders::CtpOrderRecord& record, int i) {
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
    return fill;
}

// SHFE ag2502 as the login's catalogue holds it.
inline tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry bench_ctp_instrument() {
    tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry entry;
    entry.contract_key = "SHFE\\ag\\202502";
    entry.instrument_id = "ag2502";
    entry.product.exchange_name = "SHFE";
    entry.product.product_name = "ag";
    entry.contract.contract_date = "202502";
    return entry;
}

// A native record's bytes, its fields written at the front's offsets.
using NativeRecord = std::vector<std::uint8_t>;

inline void put_text(NativeRecord& record, std::size_t at, const std::string& text) {
    std::memcpy(record.data() + at, text.data(), text.size());
}

template <class T>
void put_value(NativeRecord& record, std::size_t at, T value) {
    std::memcpy(record.data() + at, &value, sizeof value);
}

}  // namespace ctp_bench_orders
