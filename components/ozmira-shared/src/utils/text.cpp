#include "ozmira_shared/utils/text.hpp"

#include <cstddef>
#include <cstdint>

namespace ozmira_shared::utils::text {

namespace {

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length in bytes of the white-space character starting at `pos`, or 0. Every white-space code
// point is at most three bytes long in UTF-8.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    const auto b0 = static_cast<std::uint8_t>(text[pos]);
    if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
    const std::size_t left = text.size() - pos;
    if ((b0 & 0xE0) == 0xC0 && left >= 2) {
        const auto b1 = static_cast<std::uint8_t>(text[pos + 1]);
        if ((b1 & 0xC0) != 0x80) return 0;
        const char32_t c = (char32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
        return c >= 0x80 && is_white_space(c) ? 2 : 0;
    }
    if ((b0 & 0xF0) == 0xE0 && left >= 3) {
        const auto b1 = static_cast<std::uint8_t>(text[pos + 1]);
        const auto b2 = static_cast<std::uint8_t>(text[pos + 2]);
        if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
        const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
        return c >= 0x800 && is_white_space(c) ? 3 : 0;
    }
    return 0;
}

// Start of the UTF-8 sequence that ends at `end` (exclusive), at most three bytes back.
std::size_t last_char_start(std::string_view text, std::size_t end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 3 &&
           (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = white_space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = last_char_start(text, end);
        if (start < begin || white_space_at(text, start) != end - start) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace ozmira_shared::utils::text
