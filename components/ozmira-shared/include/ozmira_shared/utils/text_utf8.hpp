// The one UTF-8 validity rule: the record reader checks received JSON texts with it, the CQG
// WebAPI decoder its strings. Header-only and standard library only, so both use it without the
// rest of utils.
#pragma once

#include <cstddef>
#include <string_view>

namespace ozmira_shared::utils::text {

// The length (1 to 4) of the valid UTF-8 character that begins at u[0], of the `left` bytes from
// there (left > 0); 0 when none begins there: a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF or a character cut off.
constexpr std::size_t utf8_char_length(const unsigned char* u, std::size_t left) noexcept {
    const unsigned char c = u[0];
    if (c < 0x80) return 1;
    auto cont = [&](std::size_t i) { return i < left && (u[i] & 0xC0) == 0x80; };
    std::size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1)) return 0;
        if (c == 0xE0 && u[1] < 0xA0) return 0;
        if (c == 0xED && u[1] >= 0xA0) return 0;
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1)) return 0;
        if (c == 0xF0 && u[1] < 0x90) return 0;
        if (c == 0xF4 && u[1] >= 0x90) return 0;
        n = 4;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i)
        if (!cont(i)) return 0;
    return n;
}

// Whether all of `bytes` is valid UTF-8 by the rule above.
constexpr bool is_valid_utf8(const unsigned char* bytes, std::size_t size) noexcept {
    std::size_t i = 0;
    while (i < size) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_char_length(bytes + i, size - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace ozmira_shared::utils::text
