// The futures month code: a contract date "YYYYMM" as the exchange-style letter of the month and
// the last two digits of the year ("202503" gives "H25").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ozmira_shared::utils {

// None unless the text is exactly six ASCII digits with a month from 01 to 12. Month letters,
// January to December: F G H J K M N Q U V X Z.
std::optional<std::string> futures_month_code(std::string_view contract_date);

}  // namespace ozmira_shared::utils
