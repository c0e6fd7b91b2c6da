// Debug forms of texts, as log lines and status texts show them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ozmira_shared::utils::text {

// Appends `text` in double quotes with quotes and backslashes escaped, \n \r \t \0 for those
// controls and \u{hex} for the other C0 and C1 control characters and DEL; everything else,
// non-ASCII included, as it is. A log line then always shows where a value begins and ends.
void append_debug_quoted(std::string& out, std::string_view text);

// Appends None, or Some("...") with the text quoted as above.
void append_debug_optional(std::string& out, const std::optional<std::string>& text);

}  // namespace ozmira_shared::utils::text
