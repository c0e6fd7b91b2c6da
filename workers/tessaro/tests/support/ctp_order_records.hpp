// The order registry's records for tests: an order of SHFE ag2502 as this worker sends it and as
// the front reports it, one of its fills, and an order session whose registry holds orders sent
// under given client order ids, with native requests in flight.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/services/orders/order_session.hpp"
#include "ctp_account_records.hpp"

namespace tessaro_test::ctp_orders {

namespace domain = tessaro::adapters::ctp::domain::orders;

// Connection "ctp-1", account "8001234", trading day 2026-01-05, last order reference 41.
inline domain::CtpOrderRegistry fresh_registry() {
    auto made = domain::new_ctp_order_registry("ctp-1", "8001234", "20260105", "41");
    EXPECT_TRUE(made);
    made->target = {"ctp", "ctp-1", 7};
    made->investor_id = "8001234";
    made->broker_id = "9999";
    return std::move(*made);
}

// An order of 5 lots of SHFE ag2502 at 5000 as the worker is about to send it.
inline domain::CtpOrderRecord sent_order(const std::string& order_ref = "42") {
    domain::CtpOrderRecord record;
    record.trading_day = "20260105";
    record.order_ref = order_ref;
    record.exchange_id = "SHFE";
    record.front_id = 3;
    record.session_id = 123456;
    record.contract_key = "SHFE\\ag\\202502";
    record.instrument_id = "ag2502";
    record.product_name = "ag";
    record.contract_date = "202502";
    record.price = 5000;
    record.total_volume = 5;
    return record;
}

// The front's report of it: numbered by the exchange, with a status and a traded volume.
inline domain::CtpOrderRecord reported(char status, std::int32_t traded,
                                       const std::string& number = "  77",
                                       const std::string& order_ref = "42") {
    domain::CtpOrderRecord record = sent_order(order_ref);
    record.exchange_order_id = number;
    record.native_status = status;
    record.traded_volume = traded;
    return record;
}

inline domain::CtpTradeRecord fill_of(const std::string& trade_id, std::int32_t volume,
                                      double price = 5000, const std::string& number = "  77",
                                      const std::string& order_ref = "42") {
    domain::CtpTradeRecord fill;
    fill.exchange_id = "SHFE";
    fill.exchange_order_id = number;
    fill.order_ref = order_ref;
    fill.trade_id = trade_id;
    fill.contract_key = "SHFE\\ag\\202502";
    fill.instrument_id = "ag2502";
    fill.product_name = "ag";
    fill.contract_date = "202502";
    fill.price = price;
    fill.volume = volume;
    return fill;
}

// An order session over `fresh_registry` on front 3, session 123456.
inline tessaro::adapters::ctp::services::orders::CtpOrderSession fresh_order_session() {
    tessaro::adapters::ctp::services::orders::CtpOrderSession session;
    session.registry = fresh_registry();
    session.front_id = 3;
    session.session_id = 123456;
    return session;
}

// Registers the order `client_order_id` under native reference `order_ref`, as sent.
inline void hold_sent_order(domain::CtpOrderRegistry& registry, const std::string& client_order_id,
                            const std::string& order_ref) {
    ASSERT_TRUE(domain::register_ctp_order(registry, client_order_id, sent_order(order_ref)))
        << client_order_id;
}

// The insert of `reference` in flight under `request_id` since `sent_at`.
inline void put_in_flight(domain::CtpOrderRegistry& registry, std::int32_t request_id,
                          const std::string& reference,
                          std::chrono::steady_clock::time_point sent_at = {}) {
    registry.in_flight_requests[request_id] =
        domain::CtpPendingRequest{reference, std::nullopt, false, sent_at};
}

// The native records of the session of broker 9999, investor 00012345, trading day 20260105 on
// SHFE ag2502, byte by byte from their layouts.
using NativeRecord = std::vector<std::uint8_t>;

inline tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry native_instrument() {
    tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry entry;
    entry.contract_key = "SHFE\\ag\\202502";
    entry.instrument_id = "ag2502";
    entry.product.exchange_name = "SHFE";
    entry.product.product_name = "ag";
    entry.contract.contract_date = "202502";
    return entry;
}

inline void put_native_common(NativeRecord& record, const std::string& order_ref,
                              const std::string& number) {
    using namespace tessaro_test::ctp_records;
    put_i32(record, 0, 1);
    put_text(record, 4, 11, "9999");
    put_text(record, 15, 13, "00012345");
    put_text(record, 28, 9, "SHFE");
    put_text(record, 37, 81, "ag2502");
    put_text(record, 118, 9, "20260105");
    put_text(record, 127, 13, order_ref);
    put_text(record, 140, 21, number);
}

// A sell-to-close limit day order of `total` lots at 5000.5 on front 3, session 123456, with the
// native `status` and `traded` lots.
inline NativeRecord native_order(const std::string& order_ref = "42",
                                 const std::string& number = "  77", char status = '0',
                                 std::int32_t traded = 3, std::int32_t total = 3) {
    using namespace tessaro_test::ctp_records;
    NativeRecord record(224, 0);
    put_native_common(record, order_ref, number);
    put_i32(record, 164, 3);
    put_i32(record, 168, 123456);
    put_i32(record, 176, total);
    put_i32(record, 180, traded);
    put_i32(record, 184, total - traded);
    put_i32(record, 188, '1');
    put_i32(record, 192, '1');
    put_i32(record, 196, '1');
    put_i32(record, 200, status);
    put_i32(record, 204, '3');
    put_i32(record, 208, '2');
    put_i32(record, 212, '3');
    put_f64(record, 216, 5000.5);
    return record;
}

// A fill of `volume` lots of it at 5000.5.
inline NativeRecord native_trade(const std::string& trade_id = "  901", std::int32_t volume = 3,
                                 const std::string& order_ref = "42",
                                 const std::string& number = "  77") {
    using namespace tessaro_test::ctp_records;
    NativeRecord record(208, 0);
    put_native_common(record, order_ref, number);
    put_text(record, 161, 21, trade_id);
    put_i32(record, 184, '1');
    put_i32(record, 188, '1');
    put_i32(record, 192, '1');
    put_i32(record, 196, volume);
    put_f64(record, 200, 5000.5);
    return record;
}

// The registry's record of `native_order(order_ref)` as this worker sent it: not numbered yet,
// its status unknown, nothing traded.
inline domain::CtpOrderRecord sent_native_order(const std::string& order_ref = "42") {
    auto converted = domain::convert_ctp_order_record(native_order(order_ref), native_instrument(),
                                                      "9999", "00012345", "20260105");
    EXPECT_TRUE(converted);
    if (!converted) return {};
    converted->exchange_order_id.clear();
    converted->native_status = 'a';
    converted->native_submit_status = '0';
    converted->traded_volume = 0;
    return std::move(*converted);
}

}  // namespace tessaro_test::ctp_orders
