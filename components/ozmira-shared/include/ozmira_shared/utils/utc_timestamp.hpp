// UTC timestamps in the ISO 8601 form the programs write ("2026-12-30T09:30:00.123Z"), from the
// calendar's arithmetic alone: every log line and every envelope carries one, and the C library's
// broken-down time takes its time-zone lock for each.
#pragma once

#include <chrono>
#include <string>

namespace ozmira_shared::utils::utc_timestamp {

// Appends "YYYY-MM-DDTHH:MM:SS.<fraction>Z" for `time`, the fraction of the second in
// `fraction_digits` digits (3: milliseconds, else 6: microseconds), rounded down, so that a time
// before 1970 is written as the calendar has it.
void append_utc_timestamp(std::string& out, std::chrono::system_clock::time_point time,
                          int fraction_digits);

}  // namespace ozmira_shared::utils::utc_timestamp
