// The valuation time, expiries and special values the pricing and implied-volatility tests share.
#pragma once

#include <cstdint>
#include <limits>

namespace pricing_test_values {

inline constexpr std::int64_t kAsof = 1'700'000'000'000;  // milliseconds since the epoch
inline constexpr std::int64_t kHalfYear = 15'768'000'000;
inline constexpr std::int64_t kYear = 31'536'000'000;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace pricing_test_values
