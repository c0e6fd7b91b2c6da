// The investor and settlement records the broker answers the account queries and the settlement
// confirmation with, and the rules that make them this login's: the investor behind the login,
// whether the day's statement is confirmed, and the statement text itself.
//
// The 32-byte investor record (text fields zero-terminated within their width; numbers
// little-endian):
//   0 present flag i32 (1)   4 broker id (11)   15 investor id (13)   28 active flag i32 (1)
// The 576-byte settlement record (status, statement and confirmation answers alike):
//   0 present flag i32 (1)   4 broker id (11)   15 investor id (13)   28 account id (13)
//   41 currency (4)   45 trading day (9; may be empty)   64 sequence number i32
//   68 settlement id i32   72 statement content (501; code page 936, not UTF-8)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::services::accounts {

inline constexpr std::size_t kCtpInvestorRecordBytes = 32;
inline constexpr std::size_t kCtpSettlementRecordBytes = 576;
// The longest statement, in code page 936 bytes, that is joined and converted: 8 MiB, room for
// a large account's statement of several megabytes, and still, converted to UTF-8 and written
// into the account session's answer, well within what the local server carries in one message.
inline constexpr std::size_t kMaxCtpStatementBytes = std::size_t{8} * 1024 * 1024;

using CtpRecords = std::vector<std::vector<std::uint8_t>>;

// The investor id of the login from the investor query's records: exactly one record, present and
// active, of `broker_id`, with an id of 1 to 12 printable characters (33 to 126); else
// CT0001.accountAuthority. A text field that does not read is CT0001.nativeFailure.
Result<std::string> resolve_ctp_investor_account(const CtpRecords& records,
                                                 std::string_view broker_id);

// Whether one settlement record belongs to the login: present, of `broker_id` and
// `investor_id`, and of `account_id` unless its account field is empty; else
// CT0001.accountAuthority.
Result<void> check_ctp_settlement_owner(const std::vector<std::uint8_t>& record,
                                        std::string_view broker_id, std::string_view investor_id,
                                        std::string_view account_id);

// Whether the records (confirmation status or confirmation answers) confirm the statement of
// `trading_day`: no record is "not confirmed"; each must belong to the login and carry an empty
// day or a valid one no later than `trading_day` (else CT0001.settlementUnavailable); confirmed
// when every record names `trading_day` (an empty day only confirms an empty trading day).
Result<bool> check_ctp_settlement_confirmed(const CtpRecords& records, std::string_view broker_id,
                                            std::string_view investor_id,
                                            std::string_view account_id,
                                            std::string_view trading_day);

// The statement text from its records, which may arrive in any order: each of the login, of one
// day no later than `trading_day`, one currency and one settlement id, numbered without gaps (a
// number seen again must carry the same content); joined by number and converted from code page
// 936. Every refusal but ownership and field reading is CT0001.settlementUnavailable.
Result<std::string> assemble_ctp_settlement_statement(const CtpRecords& records,
                                                      std::string_view broker_id,
                                                      std::string_view investor_id,
                                                      std::string_view account_id,
                                                      std::string_view trading_day);

// Code page 936 bytes (1 to kMaxCtpStatementBytes, 8 MiB, of them) as UTF-8, refusing invalid
// sequences, a text that is only white space and control characters other than tab, line feed and
// carriage return; the text is returned untrimmed. Every refusal is
// CT0001.settlementUnavailable.
Result<std::string> decode_ctp_statement_text(std::string_view bytes);

}  // namespace tessaro::adapters::ctp::services::accounts
