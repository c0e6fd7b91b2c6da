/*
 * Reads the system clock, so successive values can go backwards when the clock is set.
 */
#include "infra/time/unix_time.hpp"

#include <chrono>

namespace tessaro::infra::time {

std::uint64_t now_unix_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // Cast to unsigned, a negative count would wrap to a huge time.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tessaro::infra::time
