// The futures month code: a contract date "YYYYMM" as the exchange-style letter of the month and
// the last two digits of the year ("202503" gives "H25"), and back ("H25" gives "202503").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ozmira_shared::utils {

// The futures month letters, January to December: the letter of month m is at m - 1.
inline constexpr std::string_view kFuturesMonthLetters = "FGHJKMNQUVXZ";

// None unless the text is exactly six ASCII digits with a month from 01 to 12.
std::optional<std::string> futures_month_code(std::string_view contract_date);

// None unless the text is exactly a month letter (either case) and two ASCII digits; the year is
// taken to be in this century: "Z25" and "z25" give "202512".
std::optional<std::string> month_code_to_year_month(std::string_view code);

}  // namespace ozmira_shared::utils
