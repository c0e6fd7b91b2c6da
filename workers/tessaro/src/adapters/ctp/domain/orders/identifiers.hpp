// The texts that name CTP orders and fills, the readers of the texts every native order and trade
// record carries (the trading day and the native order reference), and CTP's times as RFC 3339
// texts in the exchanges' time (+08:00). An order the desktop knows
// by "ctp:" and a compact JSON array: the exchange's five texts once the exchange numbered the
// order, else the native six (front and session as numbers). A fill by "ctp-fill:" and six texts.
// Pure functions; the only failure is CT0001.invalidOrder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/ctp/domain/orders/order_record.hpp"
#include "api/orders/payload_kinds.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::domain::orders {

using ::tessaro::api::orders::payload_kinds::kCtpOrderIdPrefix;
inline constexpr std::string_view kCtpFillIdPrefix = "ctp-fill:";
// The largest native order reference: twelve nines.
inline constexpr std::uint64_t kLargestCtpOrderRef = 999'999'999'999;

// The date of a trading day text: exactly eight digits YYYYMMDD, a year from 2000 to 2100 and a
// day that exists in its month; none otherwise.
std::optional<std::chrono::year_month_day> parse_ctp_trading_day(std::string_view text);

// "YYYY-MM-DD".
std::string ctp_trading_day_display(const std::chrono::year_month_day& day);

// The RFC 3339 text of `day` at `time_of_day` (0 to 24 h), +08:00, the fraction of a second only
// as long as it needs ("2026-12-30T09:30:01.5+08:00").
std::string ctp_timestamp_text(const std::chrono::year_month_day& day,
                               std::chrono::milliseconds time_of_day);

// The same text of the instant `unix_ms` milliseconds after the Unix epoch, in the exchanges' time.
std::string ctp_timestamp_text_at(std::uint64_t unix_ms);

// The value of a native order reference: at most 12 digits, the empty text 0; else
// CT0001.invalidOrder.
Result<std::uint64_t> parse_ctp_order_ref(std::string_view text);

// The reference after `text`, in decimal without leading zeros ("" gives "1"); CT0001.invalidOrder
// for a text that is no reference or for the largest one.
Result<std::string> increment_ctp_order_ref(std::string_view text);

// Every rule of the identity, in the order trading day, front and session numbers, order
// reference, exchange id, exchange order number; else CT0001.invalidOrder. A trading day equal to
// `read_day`, a day the caller has already read as a date (a registry's own), is not read again:
// every record of a session carries the session's day.
Result<void> check_ctp_order_identity(const CtpOrderIdentity& identity,
                                      std::string_view read_day = {});

// An identity's texts where they stand (a native record's fields), for the same rules before
// anything is copied out.
struct CtpOrderIdentityView {
    std::string_view trading_day;
    std::string_view order_ref;
    std::string_view exchange_id;
    std::string_view order_sys_id;
    std::int32_t front_id = 0;
    std::int32_t session_id = 0;
};
Result<void> check_ctp_order_identity(const CtpOrderIdentityView& identity,
                                      std::string_view read_day = {});

// The order's "ctp:" identifier under the connection and the trader account: the exchange form
// when the exchange order number is known, else the native form. The identity's rules first, with
// `read_day` as there.
Result<std::string> format_ctp_order_id(const CtpOrderIdentity& identity,
                                        std::string_view connection_id,
                                        std::string_view trader_account,
                                        std::string_view read_day = {});

// The fill's "ctp-fill:" identifier; `side` is "buy" or "sell".
std::string format_ctp_fill_id(std::string_view connection_id, std::string_view trader_account,
                               std::string_view trading_day, std::string_view exchange_id,
                               std::string_view trade_id, std::string_view side);

}  // namespace tessaro::adapters::ctp::domain::orders
