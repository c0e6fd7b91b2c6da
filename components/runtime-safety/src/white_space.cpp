#include "ozmira_runtime_safety/white_space.hpp"

#include <cstddef>

namespace ozmira_runtime_safety::white_space {

namespace {

// The code point that `bytes` encodes as one complete, well-formed UTF-8 sequence of exactly
// that length, or 0xFFFFFFFF when it does not. Overlong forms are rejected so that no other byte
// sequence can pass for white space.
char32_t decode_exact(std::string_view bytes) {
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
constexpr std::size_t kLongestWhiteSpace = 3;

std::size_t white_space_prefix(std::string_view text) {
    for (std::size_t n = 1; n <= kLongestWhiteSpace && n <= text.size(); ++n) {
        if (is_white_space(decode_exact(text.substr(0, n)))) return n;
    }
    return 0;
}

std::size_t white_space_suffix(std::string_view text) {
    for (std::size_t n = 1; n <= kLongestWhiteSpace && n <= text.size(); ++n) {
        if (is_white_space(decode_exact(text.substr(text.size() - n)))) return n;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x0009:  // tab
        case 0x000A:  // line feed
        case 0x000B:  // vertical tab
        case 0x000C:  // form feed
        case 0x000D:  // carriage return
        case 0x0020:  // space
        case 0x0085:  // next line
        case 0x00A0:  // no-break space
        case 0x1680:  // ogham space mark
        case 0x2028:  // line separator
        case 0x2029:  // paragraph separator
        case 0x202F:  // narrow no-break space
        case 0x205F:  // medium mathematical space
        case 0x3000:  // ideographic space
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;  // en quad .. hair space
    }
}

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
    while (const std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
    return text;
}

}  // namespace ozmira_runtime_safety::white_space
