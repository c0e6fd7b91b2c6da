// Date-only values: brokers write trade dates and trading days in several forms; the rest of the
// system keeps one, "YYYY-MM-DD", the calendar date exactly as written, with no time zone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ozmira_shared::utils::date {

// True when the text (not trimmed) is exactly "YYYY-MM-DD" in ASCII digits with a month of 01-12
// and a day of 01-31. The day is not checked against the month: "2024-02-31" passes.
bool parse_date_only(std::string_view text) noexcept;

// The date-only form of a trimmed text that is one already, eight digits "YYYYMMDD", or a date and
// time that starts with one ("2024-01-05T09:30:00+08:00" gives "2024-01-05", with no zone
// conversion). A blank text gives none silently; any other text gives none and one warning.
std::optional<std::string> normalize_date_only(std::string_view text);

// None stays none without a warning; a text goes through normalize_date_only.
std::optional<std::string> normalize_optional_date_only(const std::optional<std::string>& text);

}  // namespace ozmira_shared::utils::date
