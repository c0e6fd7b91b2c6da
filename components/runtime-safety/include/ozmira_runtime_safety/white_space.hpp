// Trimming of scope texts (and of the subscription engine's keys and symbols).
//
// White space is the Unicode White_Space property, not the C locale's isspace: a scope typed or
// pasted with a no-break space or an ideographic space around it is the same scope as without.
// Characters that merely look empty (zero-width space U+200B, the byte-order mark U+FEFF, the
// information separators U+001C..U+001F) are not white space and are kept.
#pragma once

#include <string_view>

namespace ozmira_runtime_safety::white_space {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `text` (UTF-8) without its leading and trailing white space; a view into `text`. Bytes that do
// not form a white-space character, malformed UTF-8 included, are never removed.
std::string_view trim_white_space(std::string_view text);

}  // namespace ozmira_runtime_safety::white_space
