/*
 * Checks the UTC timestamp writer in two ways: against hand-written texts for chosen instants, and
 * against gmtime_r for 20,000 pseudo-random instants spread over the clock's range. Both tests go
 * through one helper that calls the writer, and both cover three and six fraction digits.
 */
#include "ozmira_shared/utils/utc_timestamp.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

namespace ozmira_shared::utils::utc_timestamp {
namespace {

using namespace std::chrono;

// The same text through the C library's broken-down UTC time, as the programs wrote it before.
std::string reference(system_clock::time_point time, int digits) {
    const std::int64_t unit = digits == 3 ? 1'000 : 1'000'000;
    const std::int64_t ticks = digits == 3 ? floor<milliseconds>(time).time_since_epoch().count()
                                           : floor<microseconds>(time).time_since_epoch().count();
    std::int64_t seconds = ticks / unit;
    std::int64_t fraction = ticks % unit;
    // Division truncates toward zero, so an instant before 1970 leaves a negative remainder. At -1
    // ms, seconds is 0 and fraction -1; the correction makes them -1 and 999, which prints as
    // 23:59:59.999 of the day before.
    if (fraction < 0) {
        fraction += unit;
        seconds -= 1;
    }
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:0{}}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction,
                       digits);
}

std::string stamp(system_clock::time_point time, int digits) {
    // The leading x shows that the writer appends: if it replaced the string instead, substr(1)
    // would cut off the first digit of the year and the comparison would fail.
    std::string out = "x";
    append_utc_timestamp(out, time, digits);
    return out.substr(1);
}

system_clock::time_point at_micros(std::int64_t micros) {
    return system_clock::time_point(microseconds(micros));
}

TEST(UtcTimestamp, WritesTheCalendarsDateAndTimeOfTheInstant) {
    struct Case {
        system_clock::time_point time;
        const char* millis;
        const char* micros;
    };
    // The row with 123'999'999 nanoseconds must give .123 and .123999, so digits are cut off and
    // never rounded up. Adding 24h to 28 February reaches 1 March only in a year without a leap
    // day, which is what the 1900 and 2100 rows rely on.
    const Case cases[] = {
        {at_micros(0), "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000000Z"},
        // Before 1970 the fraction still rounds down, into the second before.
        {at_micros(-1), "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999999Z"},
        {system_clock::time_point(nanoseconds(1'740'816'930'123'999'999)),
         "2025-03-01T08:15:30.123Z", "2025-03-01T08:15:30.123999Z"},
        // Leap days: 2000 and 2024 have one, 1900 and 2100 none.
        {sys_days(year(2000) / 2 / 29) + 23h + 59min + 59s, "2000-02-29T23:59:59.000Z",
         "2000-02-29T23:59:59.000000Z"},
        {sys_days(year(2024) / 2 / 29), "2024-02-29T00:00:00.000Z", "2024-02-29T00:00:00.000000Z"},
        {sys_days(year(1900) / 2 / 28) + 24h, "1900-03-01T00:00:00.000Z",
         "1900-03-01T00:00:00.000000Z"},
        {sys_days(year(2100) / 2 / 28) + 24h, "2100-03-01T00:00:00.000Z",
         "2100-03-01T00:00:00.000000Z"},
        {sys_days(year(2026) / 12 / 31) + 23h + 59min + 59s + 999'999us, "2026-12-31T23:59:59.999Z",
         "2026-12-31T23:59:59.999999Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stamp(c.time, 3), c.millis);
        EXPECT_EQ(stamp(c.time, 6), c.micros);
    }
}

// Every instant of the clock's range reads as the C library reads it, at both precisions.
TEST(UtcTimestamp, AgreesWithTheCLibraryOverTheClocksRange) {
    // The fixed seed repeats the same instants on every run, so a mismatch can be reproduced.
    std::mt19937_64 random(20270102);
    // With a nanosecond clock, floor moves the minimum down to a microsecond that starts before
    // the clock's range, and converting it back would overflow. Adding 1 gives the first whole
    // microsecond inside the range; the maximum needs no such step because floor already moves it
    // inwards.
    const std::int64_t lowest =
        floor<microseconds>(system_clock::time_point::min()).time_since_epoch().count() + 1;
    const std::int64_t highest =
        floor<microseconds>(system_clock::time_point::max()).time_since_epoch().count();
    std::uniform_int_distribution<std::int64_t> any(lowest, highest);
    for (int i = 0; i < 20'000; ++i) {
        const system_clock::time_point time = at_micros(any(random));
        ASSERT_EQ(stamp(time, 3), reference(time, 3));
        ASSERT_EQ(stamp(time, 6), reference(time, 6));
    }
}

}  // namespace
}  // namespace ozmira_shared::utils::utc_timestamp
