// Bytes made valid UTF-8 for showing: the one replacement rule for texts that came from outside
// (a server's error page, a file path) and must reach a record or a log line whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ozmira_shared/utils/text_utf8.hpp"

namespace ozmira_shared::utils::text {

// `bytes` with every maximal ill-formed part replaced by one U+FFFD: a truncated sequence is one
// replacement, a stray byte another (the rule browsers and Rust's lossy decoding follow).
inline std::string to_utf8_lossy(std::string_view bytes) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t n = utf8_char_length(u + i, size - i);
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        const unsigned char c = u[i];
        std::size_t expected = 1;
        if (c >= 0xC2 && c <= 0xDF) expected = 2;
        if (c >= 0xE0 && c <= 0xEF) expected = 3;
        if (c >= 0xF0 && c <= 0xF4) expected = 4;
        std::size_t taken = 1;
        while (taken < expected && i + taken < size) {
            const unsigned char b = u[i + taken];
            unsigned char low = 0x80;
            unsigned char high = 0xBF;
            if (taken == 1) {
                if (c == 0xE0) low = 0xA0;
                if (c == 0xED) high = 0x9F;
                if (c == 0xF0) low = 0x90;
                if (c == 0xF4) high = 0x8F;
            }
            if (b < low || b > high) break;
            ++taken;
        }
        out += "\xEF\xBF\xBD";
        i += taken;
    }
    return out;
}

}  // namespace ozmira_shared::utils::text
