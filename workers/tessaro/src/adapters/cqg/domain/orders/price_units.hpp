// A price as the whole number of a contract's units that CQG's scaled price fields carry, worked
// out exactly: a price that is not a whole number of units, or of ticks, is refused rather than
// moved to the nearest one (a limit must stay where the trader put it).
#pragma once

#include <cstdint>
#include <optional>

namespace tessaro::adapters::cqg::domain::orders {

// A float as the decimal it stands for, digits × 10^exponent: the float's exact value as a
// decimal of 28 places at most, shortened to the float's precision (4500.3 is 4500.3, 2^63 is
// 9223372036854775808; `ozmira_shared::utils::Decimal::from_double`) when that decimal reads back
// as the same float; otherwise (28 places cut the digits of a tiny float, there is none from about
// 7.9e28, or the shortening landed on a neighbouring float) the shortest decimal that does. None
// for NaN and infinities.
struct CqgDecimal {
    unsigned __int128 digits = 0;
    int exponent = 0;
    bool negative = false;

    friend bool operator==(const CqgDecimal&, const CqgDecimal&) = default;
};
std::optional<CqgDecimal> cqg_decimal(double value) noexcept;

enum class CqgUnitsOutcome : std::uint8_t {
    whole,         // `units` holds the quotient
    not_whole,     // the quotient has a fraction
    out_of_range,  // its integral part alone is beyond a signed 64-bit integer
};
struct CqgUnits {
    CqgUnitsOutcome outcome = CqgUnitsOutcome::not_whole;
    std::int64_t units = 0;
};

// `value` / `unit` (a positive unit), exactly: the range is decided by the integral part alone,
// from 2^63 up (below -2^63 down) nothing fits.
CqgUnits cqg_units(const CqgDecimal& value, const CqgDecimal& unit) noexcept;

// Whether `value` / `unit` (a positive unit) is a whole number, of any size.
bool cqg_whole_multiple(const CqgDecimal& value, const CqgDecimal& unit) noexcept;

}  // namespace tessaro::adapters::cqg::domain::orders
