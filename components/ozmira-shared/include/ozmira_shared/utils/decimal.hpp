// Decimal: the exact decimal arithmetic that rounding prices to a tick needs (binary floats
// cannot hold 0.01 or 1.005, so rounding them in binary gives 1.0 where a trader expects 1.01).
//
// A number is a sign, an unsigned mantissa below 2^96 and a scale of 0 to 28 decimal places:
// mantissa / 10^scale. Operations that would leave that range give none instead of a wrong value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ozmira_shared::utils {

class Decimal {
public:
    using Mantissa = unsigned __int128;  // always below 2^96

    static constexpr unsigned max_scale = 28;

    Decimal() = default;
    // None when the mantissa is not below 2^96 or the scale above 28.
    static std::optional<Decimal> make(Mantissa mantissa, unsigned scale, bool negative) noexcept;

    // The float as a decimal with a float's precision: its exact binary value as closely as 96 bits
    // allow (binary digits that do not fit are dropped), brought down to 28 places rounding half
    // up, then shortened digit by digit (half up each time) while the scale is above zero and the
    // mantissa is 2^52 or more, then without trailing zeros. 0.1 gives exactly 0.1 and the float
    // nearest 1.005 gives 1.005. None for NaN, infinities and magnitudes of about 7.9e28 and above;
    // magnitudes below 1e-28 give zero.
    static std::optional<Decimal> from_double(double value) noexcept;

    // The float as its shortest decimal, the one with the fewest digits that reads back as the
    // same float (158.39000000000001 is 158.39000000000001, 0.01 is 0.01), brought down to 28
    // places rounding half up. None for NaN, infinities and magnitudes of about 7.9e28 and above;
    // magnitudes below 1e-28 give zero.
    static std::optional<Decimal> from_double_shortest(double value) noexcept;

    // Back to a float: the integral and the fractional part converted separately and added; with a
    // fractional part the sum is then multiplied by 10^scale, rounded half away from zero and
    // divided by 10^scale again.
    double to_double() const noexcept;

    // Back to the float nearest the decimal (ties to even), at any magnitude: 916985380.8984375
    // is that float itself, where to_double's sum lands on a neighbour once the digits pass 2^53.
    double to_nearest_double() const noexcept;

    // a / b, exact when the quotient fits, otherwise carried to as many places (up to 28) as fit
    // in 96 bits with the last one rounded half to even. None when b is zero or the integral part
    // alone does not fit.
    static std::optional<Decimal> divide(const Decimal& a, const Decimal& b) noexcept;

    // a × b, exact when the product fits, otherwise with as few places dropped as needed (rounded
    // once, half to even). None when even the integral part does not fit.
    static std::optional<Decimal> multiply(const Decimal& a, const Decimal& b) noexcept;

    // a + b and a - b, exact at the larger of the two scales when that fits, otherwise with as few
    // places dropped as needed (rounded once, half to even). None when even the integral part does
    // not fit (magnitudes near 2^96 of opposite sign to a subtrahend, or of one sign in a sum).
    static std::optional<Decimal> add(const Decimal& a, const Decimal& b) noexcept;
    static std::optional<Decimal> subtract(const Decimal& a, const Decimal& b) noexcept;

    // The nearest integer (scale 0); halfway cases go away from zero (2.5 gives 3, -2.5 gives -3).
    Decimal round_half_away_from_zero() const noexcept;

    // The same value with the smallest scale (no trailing zeros).
    Decimal normalized() const noexcept;

    Mantissa mantissa() const noexcept { return mantissa_; }
    unsigned scale() const noexcept { return scale_; }
    bool negative() const noexcept { return negative_; }
    bool is_zero() const noexcept { return mantissa_ == 0; }
    bool is_positive() const noexcept { return mantissa_ != 0 && !negative_; }

    // Same sign, mantissa and scale (1.0 and 1.00 differ; compare normalized values for value
    // equality; a negative zero differs from zero).
    friend bool operator==(const Decimal&, const Decimal&) = default;

private:
    Decimal(Mantissa mantissa, unsigned scale, bool negative)
        : mantissa_(mantissa), scale_(scale), negative_(negative) {}

    Mantissa mantissa_ = 0;
    unsigned scale_ = 0;
    bool negative_ = false;
};

// The shortest decimal that reads back as a finite float: digits × 10^exponent, the digits without
// trailing zeros (0 for zero, with the float's sign). None for NaN and infinities.
struct ShortestDigits {
    std::uint64_t digits = 0;  // at most 17 of them
    int exponent = 0;
    bool negative = false;
};
std::optional<ShortestDigits> shortest_digits(double value) noexcept;

// The outcome of rounding a price to a tick: whether it was rounded, and the value (the rounded
// one, else the input unchanged).
struct TickRounding {
    bool rounded = false;
    double value = 0.0;

    friend bool operator==(const TickRounding&, const TickRounding&) = default;
};

// How a tick rounding reads its floats as decimals and its result back: at a float's precision
// (from_double, to_double), or by the shortest decimal and back to the nearest float
// (from_double_shortest, to_nearest_double), which lands every whole number of ticks a float can
// hold on that float.
enum class TickReading : std::uint8_t { float_precision, shortest };

// Rounds many values to one tick, the tick converted to a decimal once (a depth update's levels, a
// price record's members); each result is what round_to_tick gives with the same reading.
class TickRounder {
public:
    explicit TickRounder(double tick, TickReading reading = TickReading::float_precision) noexcept;
    TickRounding round(double value) const noexcept;

private:
    std::optional<Decimal> tick_;  // none: nothing rounds
    TickReading reading_;
};

// `value` rounded to a whole multiple of `tick` in decimal arithmetic: the quotient value / tick
// rounded half away from zero, multiplied back and normalised (1.005 to 0.01 gives 1.01, -0.375
// to 0.25 gives -0.5). Not rounded when either is not finite, the tick is not above zero, or a
// conversion, the quotient or the product leaves the decimal range. Every price, order and fill
// rounds through here.
TickRounding round_to_tick(double value, double tick) noexcept;

// The price text of `value` rounded to `tick`, with as many decimals as the tick's shortest
// decimal form has (never exponent notation), then without trailing zeros and point: 4500.3 to
// 0.25 gives "4500.25", 4500 gives "4500". None when nothing was rounded (a tick of 0 or below).
std::optional<std::string> format_decimal(double value, double tick);

}  // namespace ozmira_shared::utils
