// The rule that turns the 96-byte trading account records of one account query
// (`payloads::CtpTradingAccountPayload`) into this login's account records.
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
