// Debug forms of texts, as log lines and status texts show them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ozmira_shared::utils::text {

// The most bytes of one text that a debug form quotes: a value received from outside (a bad
// reply of a megabyte) must not become a log line or an error text of the same size.
inline constexpr std::size_t kDebugQuoteLimit = 2048;

// Appends `text` in double quotes with quotes and backslashes escaped, \n \r \t \0 for those
// controls and \u{hex} for the other C0 and C1 control characters and DEL; everything else,
// non-ASCII included, as it is. A log line then always shows where a value begins and ends. A
// text longer than kDebugQuoteLimit bytes is cut there (at a character boundary) and marked with
// its whole length: "abc..."... (1048576 bytes); shorter texts keep their exact form.
void append_debug_quoted(std::string& out, std::string_view text);

// Appends None, or Some("...") with the text quoted as above.
void append_debug_optional(std::string& out, const std::optional<std::string>& text);

// Appends `text` with only its control characters escaped as above (no quotes added, quotes and
// backslashes kept): what a log line writes of a message, so that a line feed in a received text
// cannot forge a line of its own and no escape sequence reaches the terminal.
void append_controls_escaped(std::string& out, std::string_view text);

}  // namespace ozmira_shared::utils::text
