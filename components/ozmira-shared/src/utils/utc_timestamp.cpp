/*
 * Appends a time point to a string as UTC text such as 2025-01-02T03:04:05.678Z. The time is split
 * into a calendar date and a time of day. The text is then built from its last character to its
 * first in a fixed stack buffer and appended in one step.
 */
#include "ozmira_shared/utils/utc_timestamp.hpp"

#include <array>
#include <cstdint>

namespace ozmira_shared::utils::utc_timestamp {

namespace {

// Writes the `width` low decimal digits of `value` ending just before `end`.
char* put_digits(char* end, std::uint32_t value, int width) {
    // Short values are padded with zeros: 7 at width 2 gives 07.
    for (int i = 0; i < width; ++i) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return end;
}

}  // namespace

void append_utc_timestamp(std::string& out, std::chrono::system_clock::time_point time,
                          int fraction_digits) {
    using namespace std::chrono;
    // floor rounds toward the past, so a time before 1970 keeps a non-negative time of day: one
    // microsecond before the epoch becomes 1969-12-31T23:59:59.999999Z.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    // The system clock's nanoseconds span the years 1677 to 2262: four digits always do.
    const auto year = static_cast<std::uint32_t>(static_cast<int>(date.year()));
    const auto fraction = static_cast<std::uint32_t>(clock.subseconds().count());
    // A value other than 3 selects six digits.
    const bool millis = fraction_digits == 3;

    std::array<char, 27> text{};
    char* const end = text.data() + (millis ? 24 : 27);
    char* p = end;
    *--p = 'Z';
    // Milliseconds are cut, not rounded: 678999 microseconds give 678.
    p = put_digits(p, millis ? fraction / 1000 : fraction, millis ? 3 : 6);
    *--p = '.';
    p = put_digits(p, static_cast<std::uint32_t>(clock.seconds().count()), 2);
    *--p = ':';
    p = put_digits(p, static_cast<std::uint32_t>(clock.minutes().count()), 2);
    *--p = ':';
    p = put_digits(p, static_cast<std::uint32_t>(clock.hours().count()), 2);
    *--p = 'T';
    p = put_digits(p, static_cast<unsigned>(date.day()), 2);
    *--p = '-';
    p = put_digits(p, static_cast<unsigned>(date.month()), 2);
    *--p = '-';
    p = put_digits(p, year, 4);
    out.append(p, end);
}

}  // namespace ozmira_shared::utils::utc_timestamp
