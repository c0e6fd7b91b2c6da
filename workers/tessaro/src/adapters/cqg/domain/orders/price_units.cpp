#include "adapters/cqg/domain/orders/price_units.hpp"

#include <boost/multiprecision/cpp_int.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "ozmira_shared/utils/decimal.hpp"

namespace tessaro::adapters::cqg::domain::orders {

namespace {

// Fixed width: no allocation on an order's way out. Every product and quotient below is bounded
// before it is formed (at most 10^50).
using UnitWide = boost::multiprecision::uint256_t;

int decimal_digit_count(unsigned __int128 value) noexcept {
    int count = 0;
    do {
        ++count;
        value /= 10;
    } while (value != 0);
    return count;
}

unsigned __int128 common_divisor_of(unsigned __int128 a, unsigned __int128 b) noexcept {
    while (b != 0) {
        const auto rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

UnitWide ten_to_the(int exponent) {
    UnitWide result = 1;
    for (int i = 0; i < exponent; ++i) result *= 10;
    return result;
}

// The shortest decimal that reads back as `value`.
std::optional<CqgDecimal> shortest_decimal_of(double value) noexcept {
    const auto shortest = ozmira_shared::utils::shortest_digits(value);
    if (!shortest) return std::nullopt;
    return CqgDecimal{shortest->digits, shortest->exponent, shortest->negative};
}

// Whether `decimal` names `value` itself: its text, read correctly rounded, is the same float.
// A reading of 28 places cuts the digits of a tiny float, and its shortening to a float's
// precision can land on a neighbour of a float that needs all 17 digits.
bool reads_back_as(const CqgDecimal& decimal, double value) noexcept {
    // Most prices: digits and a power of ten that a double holds exactly, so one division or
    // multiplication, rounded once, is the correctly rounded reading (no text needed).
    constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (decimal.digits < (static_cast<unsigned __int128>(1) << 53) && decimal.exponent >= -22 &&
        decimal.exponent <= 22) {
        double read = static_cast<double>(static_cast<std::uint64_t>(decimal.digits));
        read = decimal.exponent < 0 ? read / kPowers[-decimal.exponent]
                                    : read * kPowers[decimal.exponent];
        return (decimal.negative ? -read : read) == value;
    }
    char text[64];
    char* end = text;
    if (decimal.negative) *end++ = '-';
    char digits[40];
    int count = 0;
    for (unsigned __int128 rest = decimal.digits; count == 0 || rest != 0; rest /= 10)
        digits[count++] = static_cast<char>('0' + static_cast<int>(rest % 10));
    while (count > 0) *end++ = digits[--count];
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, decimal.exponent).ptr;
    double read = 0;
    const auto parsed = std::from_chars(text, end, read);
    return parsed.ec == std::errc() && parsed.ptr == end && read == value;
}

// value / unit as numerator / denominator, the exponents folded into one of them (each below
// 10^50); none when the quotient is plainly above 10^20 (beyond any 64-bit integer), and only
// `below_one` when it is plainly below 1.
struct UnitQuotient {
    UnitWide numerator;
    UnitWide denominator;
    bool below_one = false;
};
std::optional<UnitQuotient> unit_quotient(const CqgDecimal& value, const CqgDecimal& unit) {
    const int shift = value.exponent - unit.exponent;
    const int value_digits = decimal_digit_count(value.digits);
    const int unit_digits = decimal_digit_count(unit.digits);
    UnitQuotient q;
    if (value.digits == 0) {
        q.numerator = 0;
        q.denominator = 1;
        return q;
    }
    // value.digits × 10^shift / unit.digits lies between 10^(a + shift - b - 1) and
    // 10^(a + shift - b + 1) for a and b digits.
    const int magnitude = value_digits + shift - unit_digits;
    if (magnitude - 1 >= 20) return std::nullopt;
    if (magnitude + 1 <= 0) {
        q.below_one = true;
        return q;
    }
    if (shift >= 0) {
        q.numerator = UnitWide(value.digits) * ten_to_the(shift);
        q.denominator = UnitWide(unit.digits);
    } else {
        q.numerator = UnitWide(value.digits);
        q.denominator = UnitWide(unit.digits) * ten_to_the(-shift);
    }
    return q;
}

}  // namespace

std::optional<CqgDecimal> cqg_decimal(double value) noexcept {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0.0) return CqgDecimal{0, 0, std::signbit(value)};
    if (const auto decimal = ozmira_shared::utils::Decimal::from_double(value)) {
        const auto kept = decimal->normalized();
        const CqgDecimal reading{kept.mantissa(), -static_cast<int>(kept.scale()), kept.negative()};
        if (reads_back_as(reading, value)) return reading;
    }
    return shortest_decimal_of(value);
}

CqgUnits cqg_units(const CqgDecimal& value, const CqgDecimal& unit) noexcept {
    const auto q = unit_quotient(value, unit);
    if (!q) return {CqgUnitsOutcome::out_of_range, 0};
    if (q->below_one) return {CqgUnitsOutcome::not_whole, 0};
    const UnitWide integral = q->numerator / q->denominator;
    const UnitWide top = UnitWide(1) << 63;
    if (value.negative ? integral > top : integral >= top)
        return {CqgUnitsOutcome::out_of_range, 0};
    if (integral * q->denominator != q->numerator) return {CqgUnitsOutcome::not_whole, 0};
    const auto magnitude = static_cast<unsigned __int128>(integral);
    const auto units =
        value.negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    return {CqgUnitsOutcome::whole, static_cast<std::int64_t>(units)};
}

bool cqg_whole_multiple(const CqgDecimal& value, const CqgDecimal& unit) noexcept {
    if (value.digits == 0) return true;
    // Whole exactly when unit.digits × 10^-shift divides value.digits (shift < 0), or unit.digits
    // divides value.digits × 10^shift (shift >= 0), where shift is the difference of exponents.
    // Reduced by their common factor, the unit's digits must divide a power of ten alone.
    const int shift = value.exponent - unit.exponent;
    const unsigned __int128 common = common_divisor_of(value.digits, unit.digits);
    unsigned __int128 a = value.digits / common;
    unsigned __int128 b = unit.digits / common;
    if (shift >= 0) {
        // b must be 2^i × 5^j with i and j at most `shift`.
        int twos = 0;
        int fives = 0;
        while (b % 2 == 0) {
            b /= 2;
            ++twos;
        }
        while (b % 5 == 0) {
            b /= 5;
            ++fives;
        }
        return b == 1 && twos <= shift && fives <= shift;
    }
    // b must be 1, and a a multiple of 10^-shift.
    if (b != 1) return false;
    for (int i = 0; i < -shift; ++i) {
        if (a % 10 != 0) return false;
        a /= 10;
    }
    return true;
}

}  // namespace tessaro::adapters::cqg::domain::orders
