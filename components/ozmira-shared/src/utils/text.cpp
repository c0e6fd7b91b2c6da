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

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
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
    out += '"';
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
