// The 96-byte trading account record the broker answers an account query with, and the rule that
// turns the records of one query into this login's account records.
//
// The record's layout (text fields zero-terminated within their width; numbers little-endian):
//   0 present flag i32 (1)   4 broker id (11)   15 account id (13)   28 currency (4)
//   32 trading day (9)   41 padding (7)   48 equity f64   56 purchasing power f64
//   64 used margin f64   72 unrealized profit and loss f64   80 realized profit and loss f64
//   88 commission f64
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/result.hpp"
#include "ozmira_shared/domain/accounts/account.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::domain::accounts {

inline constexpr std::size_t kCtpTradingAccountRecordBytes = 96;

// One account record per payload, stamped with `now_ms`, or CT0001.accountAuthority when there is
// no payload or any payload does not belong to the login: a present flag other than 1, another
// broker id or trading day, an account id that is not 1 to 12 printable characters (33 to 126) or
// differs from the first payload's, a currency that is not three letters A to Z, or an account id
// and currency pair twice. A text field without its zero byte, or not UTF-8 without control
// characters, is CT0001.nativeFailure; a figure that is not finite or not below 1e100 in magnitude
// CT0001.queryFailed. The first failing payload decides.
Result<std::vector<ozmira_shared::domain::accounts::AccountRecord>> ctp_account_authority_error(
    const std::vector<std::vector<std::uint8_t>>& payloads, const std::string& broker_id,
    const std::string& trading_day, double now_ms);

}  // namespace tessaro::adapters::ctp::domain::accounts
