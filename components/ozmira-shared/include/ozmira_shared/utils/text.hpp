// Small text helpers shared by the modules that take text from users and brokers.
#pragma once

#include <string_view>

namespace ozmira_shared::utils::text {

// Removes leading and trailing white space as Unicode defines it (the White_Space property: tab,
// line feed, vertical tab, form feed, carriage return, space, next line, no-break space, the space
// separators, line and paragraph separators), reading the text as UTF-8. Bytes that are not valid
// UTF-8 are never white space. The result views the argument.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace ozmira_shared::utils::text
