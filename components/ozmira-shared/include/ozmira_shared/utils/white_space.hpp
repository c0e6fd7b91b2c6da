// Trimming of texts that users type or paste (scopes, subject segments, dates, symbols).
//
// White space is the Unicode White_Space property, not the C locale's isspace: a value pasted
// with a no-break space or an ideographic space around it is the same value as without.
// Characters that merely look empty (zero-width space U+200B, the byte-order mark U+FEFF, the
// information separators U+001C..U+001F) are not white space and are kept.
//
// Header-only and standard library only: the runtime-safety and subscription components, which
// are also compiled to WebAssembly, trim with exactly the same rule as the rest of the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace ozmira_shared::utils::white_space {

// Whether the code point has the Unicode White_Space property.
constexpr bool is_white_space(char32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

namespace detail {

// The code point that `bytes` encodes as one complete, well-formed UTF-8 sequence of exactly
// that length, or 0xFFFFFFFF when it does not. Overlong forms are rejected so that no other byte
// sequence can pass for white space.
constexpr char32_t decode_exact(std::string_view bytes) noexcept {
    constexpr char32_t kNone = 0xFFFFFFFF;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    switch (bytes.size()) {
        case 1:
            return byte(0) < 0x80 ? byte(0) : kNone;
        case 2: {
            if ((byte(0) & 0xE0) != 0xC0 || !continuation(1)) return kNone;
            const char32_t cp = (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
            return cp >= 0x80 ? cp : kNone;
        }
        case 3: {
            if ((byte(0) & 0xF0) != 0xE0 || !continuation(1) || !continuation(2)) return kNone;
            const char32_t cp = (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 |
                                (byte(2) & 0x3F);
            return cp >= 0x800 ? cp : kNone;
        }
        default:
            return kNone;
    }
}

// Every white-space character is encoded in at most three bytes, so only sequences of one to
// three bytes at either end need to be looked at.
inline constexpr std::size_t kLongestWhiteSpace = 3;

constexpr std::size_t white_space_prefix(std::string_view text) noexcept {
    for (std::size_t n = 1; n <= kLongestWhiteSpace && n <= text.size(); ++n) {
        if (is_white_space(decode_exact(text.substr(0, n)))) return n;
    }
    return 0;
}

constexpr std::size_t white_space_suffix(std::string_view text) noexcept {
    for (std::size_t n = 1; n <= kLongestWhiteSpace && n <= text.size(); ++n) {
        if (is_white_space(decode_exact(text.substr(text.size() - n)))) return n;
    }
    return 0;
}

}  // namespace detail

// `text` (UTF-8) without its leading and trailing white space; a view into `text`. Bytes that do
// not form a white-space character, malformed UTF-8 included, are never removed.
constexpr std::string_view trim_white_space(std::string_view text) noexcept {
    while (const std::size_t n = detail::white_space_prefix(text)) text.remove_prefix(n);
    while (const std::size_t n = detail::white_space_suffix(text)) text.remove_suffix(n);
    return text;
}

}  // namespace ozmira_shared::utils::white_space
