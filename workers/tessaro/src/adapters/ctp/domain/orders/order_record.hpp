// How CTP names one order of this worker, and the 184-byte native order record the bridge's order
// call takes. A record is only ever built from fields that hold their rules: a value out of its
// rule is refused with CT0001.invalidOrder, never cut or padded into something else.
//
// The record's layout (text fields ASCII, zero-padded with at least one terminating zero; numbers
// little-endian):
//   0 broker id (11)   11 investor id (13)   24 exchange id (9)   33 instrument id (81)
//   114 order reference (13)   127 exchange order number (21; all zero when empty)
//   148 front number i32   152 session number i32   156 volume i32   160 direction code i32
//   164 open/close code i32   168 hedge code i32   172 zero (4)   176 limit price f64
// A cancellation is the same record without operands: bytes 156 to 183 stay zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::domain::orders {

inline constexpr std::size_t kCtpOrderInsertRecordBytes = 184;
using CtpOrderInsertRecord = std::array<std::uint8_t, kCtpOrderInsertRecordBytes>;

struct CtpOrderIdentity {
    std::string trading_day;      // "YYYYMMDD", a real date of the years 2000 to 2100
    std::string order_ref;        // 1 to 12 decimal digits
    std::string exchange_id;      // 1 to 8 bytes 0x21-0x7E
    std::string order_sys_id;     // 0 to 20 bytes 0x20-0x7E; empty until the exchange acknowledged
    std::int32_t front_id = 0;    // 0 or more
    std::int32_t session_id = 0;  // 0 or more

    friend bool operator==(const CtpOrderIdentity&, const CtpOrderIdentity&) = default;
};

// What a new order sends besides its identity, from the conversion of the canonical order: the
// CTP code characters "0" buy / "1" sell; "0" open, "1" close, "3" close today, "4" close
// yesterday; "1" speculation, "2" arbitrage, "3" hedge.
struct CtpOrderOperands {
    double limit_price = 0.0;
    std::int32_t volume = 0;
    char direction = '0';
    char open_close = '0';
    char hedge = '1';

    friend bool operator==(const CtpOrderOperands&, const CtpOrderOperands&) = default;
};

// Whether `text` has `min` to `max` bytes, each from `lowest` to 0x7E.
bool is_ctp_ascii_text(std::string_view text, std::size_t min, std::size_t max,
                       unsigned char lowest);

// Exactly eight decimal digits naming a real calendar date with a year from 2000 to 2100
// (`parse_ctp_trading_day`).
bool is_ctp_trading_day(std::string_view text);

// 1 to 12 decimal digits (`parse_ctp_order_ref` of a non-empty text).
bool is_ctp_order_ref(std::string_view text);

// The identity's rules: `check_ctp_order_identity` (identifiers).

// The identity's rules, then the record: broker id 1-10, investor id 1-12, instrument id 1-80
// bytes of 0x20-0x7E; the operands written when given (a new order), left zero when not (a
// cancellation). The first field out of its rule gives CT0001.invalidOrder and no record.
Result<CtpOrderInsertRecord> build_ctp_order_record(
    std::string_view broker_id, std::string_view investor_id, const CtpOrderIdentity& identity,
    std::string_view instrument_id, const std::optional<CtpOrderOperands>& operands);

}  // namespace tessaro::adapters::ctp::domain::orders
