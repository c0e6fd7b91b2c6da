// The broker the bridge stand-in plays, driven as the worker drives it and read with the worker's
// own record readers: a scenario of one instrument whose book stands still, a login to a copy of
// the stand-in, an order or cancellation in its session, and the rows of a query.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/orders/order_record.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "ctp_stand_in.hpp"

namespace tessaro_test {

// One instrument whose book stands still (bid 7800, ask 7801) for the test's whole run.
inline constexpr const char* kStandInBrokerScenario = R"({"broker": {
    "broker_id": "9999", "user_id": "100001", "password": "s3cret", "investor_id": "100001",
    "account_id": "100001", "trading_front": "tcp://127.0.0.1:10201",
    "market_data_front": "tcp://127.0.0.1:10211", "trading_day": "20261230", "front_id": 1,
    "balance": 1000000, "statement_day": "20261229",
    "statement": ["结算单"], "tick_ms": 60000, "path": [0],
    "instruments": [{"exchange": "SHFE", "product": "ag", "instrument": "ag2606",
                     "name": "白银2606", "year": 2026, "month": 6, "multiple": 15, "tick": 1,
                     "bid": 7800}]}})";

inline std::span<const std::uint8_t> stand_in_record_bytes(const SeenCtpRecord& record) {
    return {reinterpret_cast<const std::uint8_t*>(record.payload.data()), record.payload.size()};
}

// A login to a copy of the stand-in, as the worker logs on, and the instrument the broker lists.
struct StandInLogin {
    std::int32_t session_id = 0;
    std::string max_order_ref;  // the largest order reference of the day, as the login tells it
    tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry instrument;
};

inline std::optional<StandInLogin> log_in_to_stand_in(CtpStandIn& bridge) {
    namespace ctp_native = tessaro::adapters::ctp::native;
    namespace ctp_payloads = tessaro::adapters::ctp::domain::payloads;
    namespace ctp_marketdata = tessaro::adapters::ctp::domain::marketdata;
    EXPECT_TRUE(bridge.loaded());
    // A copy logged out of and in again keeps the records of its earlier sessions.
    const std::size_t before = bridge.callback().count();
    if (!bridge.loaded() || bridge.create() != 0) return std::nullopt;
    EXPECT_EQ(bridge.find(ctp_native::kCtpBridgeInit)(bridge.handle(), 0, "tcp://127.0.0.1:10201"),
              0);
    EXPECT_EQ(
        bridge.find(ctp_native::kCtpBridgeLogin)(bridge.handle(), 0, "9999", "100001", "s3cret", 2),
        0);
    EXPECT_EQ(bridge.find(ctp_native::kCtpBridgeQueryInstruments)(bridge.handle(), 4), 0);
    const auto all = bridge.callback().wait_for(before + 4);
    const std::vector<SeenCtpRecord> seen(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    EXPECT_EQ(seen.size(), 4u);
    if (seen.size() != 4u || seen[1].kind != 9) return std::nullopt;
    EXPECT_EQ(ctp_payloads::read_ctp_i32(stand_in_record_bytes(seen[1]), 0), 0)
        << "the login was refused";
    // The login is told that the instrument trades continuously, as orders need it to.
    EXPECT_EQ(seen[2].kind, 23);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen[2].payload.data()) + 9), "ag2606");
    EXPECT_EQ(ctp_payloads::read_ctp_i32(stand_in_record_bytes(seen[2]), 92), '2');
    auto entry = ctp_marketdata::decode_ctp_instrument_record(stand_in_record_bytes(seen[3]));
    EXPECT_TRUE(entry && *entry);
    if (!entry || !*entry) return std::nullopt;
    return StandInLogin{ctp_payloads::read_ctp_i32(stand_in_record_bytes(seen[1]), 8),
                        std::string(reinterpret_cast<const char*>(seen[1].payload.data()) + 21),
                        std::move(**entry)};
}

// Sends one order (or, without operands, a cancellation) in the session of `login` and returns
// the records it brought: `records` of them, or the one refusal (kinds 19 and 20) that answers
// in their place.
inline std::vector<SeenCtpRecord> send_to_stand_in(
    CtpStandIn& bridge, const StandInLogin& login, const std::string& order_ref,
    const std::optional<tessaro::adapters::ctp::domain::orders::CtpOrderOperands>& operands,
    std::size_t records, const std::string& order_sys_id = "") {
    namespace ctp_orders = tessaro::adapters::ctp::domain::orders;
    const ctp_orders::CtpOrderIdentity identity{"20261230",   order_ref, "SHFE",
                                                order_sys_id, 1,         login.session_id};
    auto record =
        ctp_orders::build_ctp_order_record("9999", "100001", identity, "ag2606", operands);
    EXPECT_TRUE(record);
    if (!record) return {};
    const std::size_t before = bridge.callback().count();
    EXPECT_EQ(bridge.find(tessaro::adapters::ctp::native::kCtpBridgeOrder)(
                  bridge.handle(), record->data(), operands ? 0 : 1, 10),
              0);
    std::size_t arrived = 0;
    auto seen = bridge.callback().wait_from(before, [&](const SeenCtpRecord& seen_record) {
        return (++arrived == 1 && (seen_record.kind == 19 || seen_record.kind == 20)) ||
               arrived >= records;
    });
    if (!seen.empty() && (seen.front().kind == 19 || seen.front().kind == 20)) seen.resize(1);
    if (seen.size() > records) seen.resize(records);
    return seen;
}

// The rows a query of `kind` answers in the session of `bridge` (those whose present flag is set):
// orders (21) and trades (22) through the order query, the account's kinds (15 positions, 16 the
// settlement confirmation) through the account query.
inline std::vector<SeenCtpRecord> query_stand_in_rows(CtpStandIn& bridge, std::int32_t kind) {
    namespace ctp_native = tessaro::adapters::ctp::native;
    namespace ctp_payloads = tessaro::adapters::ctp::domain::payloads;
    const std::size_t before = bridge.callback().count();
    const std::int32_t answered = kind == 21 || kind == 22
                                      ? bridge.find(ctp_native::kCtpBridgeQueryOrders)(
                                            bridge.handle(), kind, "9999", "100001", "", 30)
                                      : bridge.find(ctp_native::kCtpBridgeQueryAccount)(
                                            bridge.handle(), kind, "9999", "100001", 30);
    EXPECT_EQ(answered, 0) << kind;
    const auto ends = [&](const SeenCtpRecord& record) {
        return record.kind == kind && record.request_id == 30 && record.last == 1;
    };
    const auto seen = bridge.callback().wait_from(before, ends, std::chrono::seconds(60));
    std::vector<SeenCtpRecord> rows;
    for (const SeenCtpRecord& record : seen) {
        if (record.kind != kind || record.request_id != 30) continue;
        if (ctp_payloads::read_ctp_i32(stand_in_record_bytes(record), 0) == 1)
            rows.push_back(record);
        if (record.last == 1) return rows;
    }
    ADD_FAILURE() << "the query of kind " << kind << " never ended";
    return rows;
}

// An order or trade record of the stand-in's session read as the worker reads it.
inline tessaro::adapters::ctp::domain::orders::CtpOrderRecord stand_in_order(
    const SeenCtpRecord& record, const StandInLogin& login) {
    auto converted = tessaro::adapters::ctp::domain::orders::convert_ctp_order_record(
        stand_in_record_bytes(record), login.instrument, "9999", "100001", "20261230");
    EXPECT_TRUE(converted) << (converted ? "" : *converted.error().error_key);
    return converted ? *converted : tessaro::adapters::ctp::domain::orders::CtpOrderRecord{};
}

inline tessaro::adapters::ctp::domain::orders::CtpTradeRecord stand_in_trade(
    const SeenCtpRecord& record, const StandInLogin& login) {
    auto converted = tessaro::adapters::ctp::domain::orders::convert_ctp_trade_record(
        stand_in_record_bytes(record), login.instrument, "9999", "100001", "20261230");
    EXPECT_TRUE(converted) << (converted ? "" : *converted.error().error_key);
    return converted ? *converted : tessaro::adapters::ctp::domain::orders::CtpTradeRecord{};
}

}  // namespace tessaro_test
