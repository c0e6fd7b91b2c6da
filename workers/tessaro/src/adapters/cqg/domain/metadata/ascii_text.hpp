// The ASCII-only character rules of CQG's symbol texts: CQG symbols and canonical symbols are
// compared and cut by ASCII letters and digits alone, whatever other bytes they hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro::adapters::cqg::domain::metadata {

constexpr bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_letter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool is_ascii_alnum(char c) noexcept {
    return is_ascii_digit(c) || is_ascii_letter(c);
}

constexpr char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy with only the letters a to z raised.
inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// Equal once the letters A to Z are folded; every other byte compared exactly.
constexpr bool equals_ascii_ignore_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

constexpr bool all_ascii_digits(std::string_view text) noexcept {
    for (const char c : text)
        if (!is_ascii_digit(c)) return false;
    return true;
}

}  // namespace tessaro::adapters::cqg::domain::metadata
