// Wall-clock time as Unix milliseconds, the unit of operation deadlines and event timestamps.
#pragma once

#include <cstdint>

namespace tessaro::infra::time {

// Seconds × 1000 + nanoseconds ÷ 1,000,000 of the system clock; 0 before 1970.
std::uint64_t now_unix_ms();

}  // namespace tessaro::infra::time
