#include "ozmira_shared/utils/text.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace ozmira_shared::utils::text {

namespace {

// Code points a quoted text shows as \u{...}: the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp,
// Zs (but the space) and the Grapheme_Extend property, so that nothing invisible, joining or
// direction-changing can hide where a value begins and ends or what it holds.
struct CodePointRange {
    char32_t first, last;
};
constexpr CodePointRange kDebugEscaped[] = {
#include "debug_escape_table.inc"
};

bool debug_escaped(char32_t cp) {
    const auto* end = std::end(kDebugEscaped);
    const auto* it =
        std::upper_bound(std::begin(kDebugEscaped), end, cp,
                         [](char32_t c, const CodePointRange& r) { return c < r.first; });
    return it != std::begin(kDebugEscaped) && cp <= (it - 1)->last;
}

void append_code_escape(std::string& out, char32_t value) {
    constexpr char kHex[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out += "\\u{";
    while (n > 0) out += digits[--n];
    out += '}';
}

// The code point of the well-formed UTF-8 sequence at the start of `text` and its length, or a
// length of 0 when the bytes there are not one (a lone or overlong sequence, a surrogate).
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0)
        n = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        n = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        n = 4, cp = b0 & 0x07, min = 0x10000;
    else
        return {0, 0};
    if (text.size() < n) return {0, 0};
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, n};
}

// Appends `text` with its control characters escaped (C0, DEL and C1 as \u{...}, and \n \r \t
// \0): what a log line writes of a message.
void append_controls(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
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

// Appends `text` as a quoted text shows it: quotes and backslashes escaped, \n \r \t \0, and
// \u{...} for the code points of the table above. Bytes that are not well-formed UTF-8 are
// copied one by one.
void append_quoted_body(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        switch (text[i]) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            case '\0':
                out += "\\0";
                ++i;
                continue;
            default:
                break;
        }
        const auto [cp, length] = decode_utf8(text.substr(i));
        if (length == 0) {
            out += text[i++];
        } else if (debug_escaped(cp)) {
            append_code_escape(out, cp);
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
}

// At most kDebugQuoteLimit bytes of `text`, ending on a character boundary.
std::string_view quoted_part(std::string_view text) {
    return text.substr(0, utf8_cut_point(text, kDebugQuoteLimit));
}

}  // namespace

std::size_t utf8_cut_point(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) return text.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void append_controls_escaped(std::string& out, std::string_view text) {
    append_controls(out, text);
}

void append_outside_text_escaped(std::string& out, std::string_view text) {
    // The bidirectional formatting characters: the Arabic letter mark, the left-to-right and
    // right-to-left marks, the embeddings and overrides and their end, the isolates and theirs.
    const auto bidirectional = [](char32_t cp) {
        return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
               (cp >= 0x2066 && cp <= 0x2069);
    };
    std::size_t plain = 0;  // where the run not yet appended begins
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [cp, length] = decode_utf8(text.substr(i));
        if (length == 0 || !bidirectional(cp)) {
            i += length == 0 ? 1 : length;
            continue;
        }
        append_controls(out, text.substr(plain, i - plain));
        append_code_escape(out, cp);
        i += length;
        plain = i;
    }
    append_controls(out, text.substr(plain));
}

void append_debug_quoted(std::string& out, std::string_view text) {
    const std::string_view part = quoted_part(text);
    out += '"';
    append_quoted_body(out, part);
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
