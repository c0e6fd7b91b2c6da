// The futures month code: a contract date "YYYYMM" as the exchange-style letter of the month and
// the last two digits of the year ("202503" gives "H25").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ozmira_shared::utils {

// The futures month letters, January to December: the letter of month m is at m - 1.
inline constexpr std::string_view kFuturesMonthLetters = "FGHJKMNQUVXZ";

// None unless the text is exactly six ASCII digits with a month from 01 to 12.
std::optional<std::string> futures_month_code(std::string_view contract_date);

}  // namespace ozmira_shared::utils
