// The depth records of the CTP market-data front (kind 5, 328 bytes) and what the worker makes of
// one: a `MarketDataPrice` and a `MarketDataDomPrice` of its contract, with only valid prices
// (finite, not zero, below 1e100 in magnitude), levels with volume in their order, prices on the
// tick, the trading day and an exchange time at +08:00 when they read. Pure functions, the
// per-contract freshness gate over the market state's map of tick times, and the price limits of
// the trading day each instrument's newest record gave.
//
// Layout (offset width field; texts NUL-terminated within their width):
//   0 9 exchange id   9 81 instrument id   90 9 trading day   99 9 calendar day   108 9 update
//   time HH:MM:SS   117 3 padding   120 4 update milliseconds   124 4 traded volume
//   128..200 last, open, close, high, low, upper limit, lower limit, previous settlement,
//   settlement, open interest (f64 each)   208 bid prices 1-5   248 ask prices 1-5 (f64 each)
//   288 bid volumes 1-5   308 ask volumes 1-5 (i32 each)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "main/result.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"

namespace tessaro::adapters::ctp::domain::marketdata {

inline constexpr std::size_t kCtpDepthPayloadBytes = 328;
inline constexpr std::size_t kCtpDepthLevels = 5;

struct CtpDepthPayload : payloads::CtpFixedPayload<kCtpDepthPayloadBytes> {
    Result<std::string_view> exchange_id() const { return text(0, 9); }
    Result<std::string_view> instrument_id() const { return text(9, 81); }
    Result<std::string_view> trading_day() const { return text(90, 9); }
    Result<std::string_view> action_day() const { return text(99, 9); }
    Result<std::string_view> update_time() const { return text(108, 9); }
    std::int32_t update_millisec() const { return i32(120); }
    std::int32_t volume() const { return i32(124); }
    double last_price() const { return raw_amount(128); }
    double open_price() const { return raw_amount(136); }
    double close_price() const { return raw_amount(144); }
    double high_price() const { return raw_amount(152); }
    double low_price() const { return raw_amount(160); }
    double upper_limit_price() const { return raw_amount(168); }
    double lower_limit_price() const { return raw_amount(176); }
    double pre_settlement_price() const { return raw_amount(184); }
    double settlement_price() const { return raw_amount(192); }
    double open_interest() const { return raw_amount(200); }
    // Level 0 is the best.
    double bid_price(std::size_t level) const { return raw_amount(208 + 8 * level); }
    double ask_price(std::size_t level) const { return raw_amount(248 + 8 * level); }
    std::int32_t bid_volume(std::size_t level) const { return i32(288 + 4 * level); }
    std::int32_t ask_volume(std::size_t level) const { return i32(308 + 4 * level); }
};

// The record of a depth payload; CT0001.nativeIncompatible for any size but 328, before any text
// is read.
Result<CtpDepthPayload> decode_ctp_depth_record(std::span<const std::uint8_t> payload);

// A price the worker publishes: finite, not zero, below 1e100 in magnitude.
bool is_valid_ctp_price(double price);

// The two records of one depth record, and the exchange time they carry in milliseconds since the
// Unix epoch (none when the record's time does not read), which the freshness gate compares.
struct CtpDepthMapping {
    ozmira_shared::nats::nats_payload::MarketDataPrice price;
    ozmira_shared::nats::nats_payload::MarketDataDomPrice dom;
    std::optional<std::int64_t> tick_time_ms;
};

// Maps the record of `entry`'s instrument. CT0001.nativeFailure for another instrument, an exchange
// text naming another exchange, or an unreadable text; invalid figures become absent or 0.
Result<CtpDepthMapping> map_ctp_depth_record(const CtpDepthPayload& payload,
                                             const CtpCatalogueEntry& entry);

// The time of day of HH, MM, SS and the milliseconds: each part an unsigned 8-bit decimal (an
// optional '+', then digits), hour at most 23, minute and second at most 59, milliseconds 0 to 999;
// none otherwise.
std::optional<std::chrono::milliseconds> parse_ctp_update_time(std::string_view hour,
                                                               std::string_view minute,
                                                               std::string_view second,
                                                               std::int32_t millisec);

// Contract key -> the exchange time (ms) of the newest tick accepted, none while only untimed ones
// were.
using CtpTickTimes = std::map<std::string, std::optional<std::int64_t>, std::less<>>;

// Whether a tick of `contract_key` at `tick_time_ms` goes out: a timed tick unless an older one
// than the last accepted (equal times pass), an untimed one only while no time was accepted for the
// key. Records the time when it advances; an entry stays for the session.
bool accept_ctp_tick_time(CtpTickTimes& tick_times, std::string_view contract_key,
                          std::optional<std::int64_t> tick_time_ms);

// An instrument's price limits as a depth record gave them, with the instrument and the trading
// day the record names. The exchange sets an instrument's limits once for each trading day, so the
// limits of a record of the session's trading day stand for the whole of that day.
struct CtpDayLimits {
    std::string instrument_id;
    std::string trading_day;
    double lower_limit = 0;
    double upper_limit = 0;

    friend bool operator==(const CtpDayLimits&, const CtpDayLimits&) = default;
};

// Contract key -> the limits of the newest depth record of its instrument that named a trading day
// that reads, from the market-data front's ticks and from the new-order check's own reads.
using CtpHeldDayLimits = std::map<std::string, CtpDayLimits, std::less<>>;

// Holds the limits of `record`, a record of `entry`'s instrument (the caller's to have checked),
// in place of the earlier ones. A record whose trading day does not read as a date, or names a day
// before the held limits' day, leaves them as they were: some fronts stamp their night session's
// ticks with the calendar day, not the trading day.
void hold_ctp_day_limits(CtpHeldDayLimits& held, const CtpCatalogueEntry& entry,
                         const CtpDepthPayload& record);

// The limits held for `entry` when they are of its instrument and of `trading_day`; none
// otherwise.
const CtpDayLimits* find_ctp_day_limits(const CtpHeldDayLimits& held,
                                        const CtpCatalogueEntry& entry,
                                        std::string_view trading_day);

}  // namespace tessaro::adapters::ctp::domain::marketdata
