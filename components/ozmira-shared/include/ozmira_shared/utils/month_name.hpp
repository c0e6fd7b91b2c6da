// English month names as exchanges and data vendors write them in contract titles ("December",
// "Dec", "Sept"), read into the month number.
#pragma once

#include <optional>
#include <string_view>

namespace ozmira_shared::utils {

// The month 1 to 12 of a name compared without regard to ASCII case: the three-letter forms, the
// full names, and "sept". Anything else, a trailing point or the empty text included, is none.
std::optional<int> parse_month_name(std::string_view name);

}  // namespace ozmira_shared::utils
