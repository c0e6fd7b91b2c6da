#include "ozmira_shared/utils/text.hpp"

#include <cstddef>

namespace ozmira_shared::utils::text {

namespace {

void append_code_escape(std::string& out, unsigned value) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    if (value >= 0x10) out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
    out += '}';
}

// Appends `text` with its control characters escaped; with `quoting`, quotes and backslashes
// too.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
            case '\\':
                if (quoting) out += '\\';
                out += static_cast<char>(c);
                continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c < 0x20 || c == 0x7F) {
            append_code_escape(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // The C1 control characters U+0080..U+009F.
            append_code_escape(out, next);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// At most kDebugQuoteLimit bytes of `text`, ending on a character boundary.
std::string_view quoted_part(std::string_view text) {
    if (text.size() <= kDebugQuoteLimit) return text;
    std::size_t n = kDebugQuoteLimit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace

void append_controls_escaped(std::string& out, std::string_view text) { append_escaped(out, text, false); }

void append_debug_quoted(std::string& out, std::string_view text) {
    const std::string_view part = quoted_part(text);
    out += '"';
    append_escaped(out, part, true);
    out += '"';
    if (part.size() < text.size()) {
        out += "... (";
        out += std::to_string(text.size());
        out += " bytes)";
    }
}

void append_debug_optional(std::string& out, const std::optional<std::string>& text) {
    if (!text) {
        out += "None";
        return;
    }
    out += "Some(";
    append_debug_quoted(out, *text);
    out += ')';
}

}  // namespace ozmira_shared::utils::text
