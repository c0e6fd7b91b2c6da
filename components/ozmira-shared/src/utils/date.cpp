/*
 * Checks and normalizes calendar dates to the form YYYY-MM-DD. Input is trimmed, then tried as a
 * finished date, as eight bare digits and as a date followed by more text; the first form that
 * fits decides the result. Text that fits none is logged and dropped.
 */
#include "ozmira_shared/utils/date.hpp"

#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_shared::utils::date {

namespace {

constexpr std::string_view kDateLog = "ozmira_shared::utils::date";

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Both characters must already be known to be digits.
int two_digits(char tens, char ones) noexcept {
    return (tens - '0') * 10 + (ones - '0');
}

// The day is compared with 31 whatever the month, so 02-31 passes while 13-01 and 00-10 do not.
bool valid_month_day(char m1, char m2, char d1, char d2) noexcept {
    const int month = two_digits(m1, m2);
    const int day = two_digits(d1, d2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

bool parse_date_only(std::string_view text) noexcept {
    // The length is tested first, which makes the fixed indexes below valid.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!is_digit(text[i])) return false;
    }
    return valid_month_day(text[5], text[6], text[8], text[9]);
}

std::optional<std::string> normalize_date_only(std::string_view text) {
    const std::string_view trimmed = white_space::trim_white_space(text);
    // Blank input counts as no date and is not logged.
    if (trimmed.empty()) return std::nullopt;
    if (parse_date_only(trimmed)) return std::string(trimmed);

    if (trimmed.size() == 8) {
        bool digits = true;
        for (const char c : trimmed) digits = digits && is_digit(c);
        // "20240315" becomes "2024-03-15". "20241315" has month 13, so it falls through to the
        // warning.
        if (digits && valid_month_day(trimmed[4], trimmed[5], trimmed[6], trimmed[7])) {
            std::string out;
            out.reserve(10);
            out.append(trimmed.substr(0, 4)).append("-");
            out.append(trimmed.substr(4, 2)).append("-");
            out.append(trimmed.substr(6, 2));
            return out;
        }
    }

    // The date part of a date and time. A date-only prefix is all ASCII, so its tenth byte always
    // ends a character: a multi-byte character across bytes ten and eleven fails the check.
    if (trimmed.size() > 10 && parse_date_only(trimmed.substr(0, 10))) {
        return std::string(trimmed.substr(0, 10));
    }

    OZ_LOG_WARN(kDateLog, "[date] invalid date-only input dropped: {}", trimmed);
    return std::nullopt;
}

std::optional<std::string> normalize_optional_date_only(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return normalize_date_only(*text);
}

}  // namespace ozmira_shared::utils::date
