/*
 * Turns an English month name or a listed abbreviation into its number from 1 to 12, by folding
 * ASCII capitals into a fixed buffer and scanning a constant table for an exact match.
 */
#include "ozmira_shared/utils/month_name.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace ozmira_shared::utils {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 24> kMonthNames = {{
    {"jan", 1},      {"feb", 2},       {"mar", 3},       {"apr", 4},       {"may", 5},
    {"jun", 6},      {"jul", 7},       {"aug", 8},       {"sep", 9},       {"oct", 10},
    {"nov", 11},     {"dec", 12},      {"june", 6},      {"july", 7},      {"sept", 9},
    {"march", 3},    {"april", 4},     {"august", 8},    {"january", 1},   {"october", 10},
    {"february", 2}, {"november", 11}, {"december", 12}, {"september", 9},
}};

// The longest name is "september"; a longer text is no name.
constexpr std::size_t kLongestMonthName = 9;

}  // namespace

std::optional<int> parse_month_name(std::string_view name) {
    // The length check must come before the copy, since it keeps each index inside the
    // nine-character buffer.
    if (name.empty() || name.size() > kLongestMonthName) return std::nullopt;
    std::array<char, kLongestMonthName> lower{};
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The view ends at the input's length, so the buffer's zero padding takes no part: "Sep" gives
    // 9, while "septe" matches nothing.
    const std::string_view folded(lower.data(), name.size());
    for (const auto& [text, month] : kMonthNames)
        if (text == folded) return month;
    return std::nullopt;
}

}  // namespace ozmira_shared::utils
