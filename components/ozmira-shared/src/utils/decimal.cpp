/*
 * Does decimal arithmetic on a 96-bit mantissa, a scale and a sign, and uses it to snap doubles to
 * a tick and print them. A double is read into a decimal, divided by the tick, rounded to a whole
 * number of ticks, multiplied back and turned into a double again. Intermediate results use a
 * 256-bit integer, and a final result that does not fit 96 bits comes back as an empty optional.
 * There are two ways to read a double, from its binary value or from its shortest decimal text,
 * and the tick and the value must be read the same way.
 */
#include "ozmira_shared/utils/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

namespace ozmira_shared::utils {

namespace {

using U128 = unsigned __int128;

constexpr U128 kLimit = U128{1} << 96;  // mantissas stay below this

// Wraps for n above 38, since 10^38 is the largest power of ten below 2^128.
constexpr U128 pow10(unsigned n) noexcept {
    U128 p = 1;
    for (unsigned i = 0; i < n; ++i) p *= 10;
    return p;
}

// An unsigned integer of up to 256 bits: the intermediate products and dividends of a division
// or multiplication of two 96-bit mantissas with up to 28 places each stay below 2^200.
class Big {
public:
    // Eight limbs of 32 bits, least significant first. A product of two limbs plus a carry then
    // fits a 64-bit integer.
    static constexpr std::size_t kLimbs = 8;

    Big() { limbs_.fill(0); }
    explicit Big(U128 v) {
        limbs_.fill(0);
        for (std::size_t i = 0; i < 4; ++i) limbs_[i] = static_cast<std::uint32_t>(v >> (32 * i));
    }

    bool is_zero() const {
        for (auto l : limbs_)
            if (l != 0) return false;
        return true;
    }
    // Whether the value fits below 2^128, and then the value.
    bool fits_u128() const {
        for (std::size_t i = 4; i < kLimbs; ++i)
            if (limbs_[i] != 0) return false;
        return true;
    }
    // Ignores the upper four limbs, so callers check fits_u128 or below_2_96 first.
    U128 low_u128() const {
        U128 v = 0;
        for (std::size_t i = 4; i-- > 0;) v = (v << 32) | limbs_[i];
        return v;
    }
    bool below_2_96() const {
        for (std::size_t i = 3; i < kLimbs; ++i)
            if (limbs_[i] != 0) return false;
        return true;
    }
    bool is_odd() const { return (limbs_[0] & 1U) != 0; }

    // A carry out of the top limb is lost, so the product must stay below 2^256.
    void mul_small(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (auto& l : limbs_) {
            const std::uint64_t x = static_cast<std::uint64_t>(l) * m + carry;
            l = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
    }
    void add_small(std::uint32_t a) {
        std::uint64_t carry = a;
        for (auto& l : limbs_) {
            if (carry == 0) break;
            const std::uint64_t x = static_cast<std::uint64_t>(l) + carry;
            l = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
    }
    // Divides in place; returns the remainder.
    std::uint32_t div_small(std::uint32_t d) {
        std::uint64_t rem = 0;
        // Long division from the top limb down. The remainder is below d, so each quotient digit
        // fits 32 bits; d must not be zero.
        for (std::size_t i = kLimbs; i-- > 0;) {
            const std::uint64_t x = (rem << 32) | limbs_[i];
            limbs_[i] = static_cast<std::uint32_t>(x / d);
            rem = x % d;
        }
        return static_cast<std::uint32_t>(rem);
    }
    // The full product of two values below 2^128.
    static Big product(U128 a, U128 b) {
        Big out;
        std::array<std::uint32_t, 4> x{}, y{};
        for (std::size_t i = 0; i < 4; ++i) {
            x[i] = static_cast<std::uint32_t>(a >> (32 * i));
            y[i] = static_cast<std::uint32_t>(b >> (32 * i));
        }
        for (std::size_t i = 0; i < 4; ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < 4; ++j) {
                // The largest case, (2^32 - 1)^2 + 2 × (2^32 - 1), is exactly 2^64 - 1, so the sum
                // cannot overflow.
                const std::uint64_t t =
                    static_cast<std::uint64_t>(x[i]) * y[j] + out.limbs_[i + j] + carry;
                out.limbs_[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            // No earlier row has reached this limb, so the carry is stored rather than added.
            out.limbs_[i + 4] = static_cast<std::uint32_t>(carry);
        }
        return out;
    }
    void add(const Big& o) {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < kLimbs; ++i) {
            const std::uint64_t x = static_cast<std::uint64_t>(limbs_[i]) + o.limbs_[i] + carry;
            limbs_[i] = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
    }
    void shl1() {
        std::uint32_t carry = 0;
        for (auto& l : limbs_) {
            const std::uint32_t next = l >> 31;
            l = (l << 1) | carry;
            carry = next;
        }
    }
    void sub(const Big& o) {  // requires *this >= o
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < kLimbs; ++i) {
            std::int64_t x = static_cast<std::int64_t>(limbs_[i]) - o.limbs_[i] - borrow;
            borrow = x < 0 ? 1 : 0;
            if (x < 0) x += (std::int64_t{1} << 32);
            limbs_[i] = static_cast<std::uint32_t>(x);
        }
    }
    friend int compare(const Big& a, const Big& b) {
        for (std::size_t i = kLimbs; i-- > 0;) {
            if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
        }
        return 0;
    }
    bool bit(std::size_t i) const { return ((limbs_[i / 32] >> (i % 32)) & 1U) != 0; }
    void set_bit(std::size_t i) { limbs_[i / 32] |= (1U << (i % 32)); }

    // Quotient and remainder, bit by bit (only for operands beyond 128 bits).
    static void div_mod(const Big& n, const Big& d, Big& q, Big& r) {
        // The outputs are cleared before n and d are read, so neither may be the same object as an
        // input.
        q = Big();
        r = Big();
        for (std::size_t i = kLimbs * 32; i-- > 0;) {
            // Shifting in the next bit of n keeps r below 2d, so at most one subtraction is needed
            // per bit.
            r.shl1();
            if (n.bit(i)) r.limbs_[0] |= 1U;
            if (compare(r, d) >= 0) {
                r.sub(d);
                q.set_bit(i);
            }
        }
    }

private:
    std::array<std::uint32_t, kLimbs> limbs_;
};

Big big_pow10_times(U128 m, unsigned n) {
    Big b(m);
    for (unsigned i = 0; i < n; ++i) b.mul_small(10);
    return b;
}

// compiler-rt's __powidf2: repeated squaring, as a float library raises 10 to an integer power.
double powi(double a, int b) {
    // For 10 to the 5th: r becomes 10, a becomes 100 and then 10000, and the last set bit makes r
    // 100000. The exponent must not be negative.
    double r = 1;
    for (;;) {
        if (b & 1) r *= a;
        b /= 2;
        if (b == 0) break;
        a *= a;
    }
    return r;
}

}  // namespace

// The checked way in from outside. The arithmetic below calls the constructor directly and has to
// keep both limits itself.
std::optional<Decimal> Decimal::make(Mantissa mantissa, unsigned scale, bool negative) noexcept {
    if (mantissa >= kLimit || scale > max_scale) return std::nullopt;
    return Decimal(mantissa, scale, negative);
}

// Rewrites the binary value as a power of ten and drops digits beyond double precision. For 0.5,
// bits is 2^52 with e5 = 53 and e10 = -53; 52 halvings leave 1 with e10 = -1, and the last step
// multiplies by 5, giving mantissa 5 and scale 1.
std::optional<Decimal> Decimal::from_double(double value) noexcept {
    if (!std::isfinite(value)) return std::nullopt;
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    const bool negative = (raw >> 63) != 0;
    const int biased = static_cast<int>((raw >> 52) & 0x7FF);
    const std::uint64_t fraction = raw & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0 && fraction == 0) return Decimal(0, 0, negative);

    // value = bits × 2^e2 = bits × 10^e10 × 5^e5 with e10 = e2 and e5 = -e2.
    int e2 = biased - 1023;
    U128 bits = fraction;
    if (biased == 0)
        e2 += 1;  // subnormal
    else
        bits |= std::uint64_t{1} << 52;
    e2 -= 52;
    int e5 = -e2;
    int e10 = e2;

    // Fold the powers of five into the mantissa, halving it (a dropped binary digit) where a
    // multiplication by five would no longer fit.
    while (e5 > 0) {
        // Halving an even mantissa trades one factor of 5 for one of 10 without loss, since 1/5 =
        // 2/10.
        if ((bits & 1U) == 0) {
            bits >>= 1;
            ++e10;
            --e5;
        } else {
            --e5;
            const U128 times5 = bits * 5;
            if (times5 < kLimit) {
                bits = times5;
            } else {
                bits >>= 1;
                ++e10;
            }
        }
    }
    // Large values go the other way: the mantissa doubles while bit 95 is free, and is divided by
    // 5, losing the remainder, once it is not.
    while (e5 < 0) {
        if (((bits >> 95) & 1U) == 0) {
            bits <<= 1;
            --e10;
            ++e5;
        } else {
            ++e5;
            bits /= 5;
        }
    }
    // A decimal has no positive exponent, so the zeros are multiplied in; a value that reaches
    // 2^96 is rejected.
    while (e10 > 0) {
        const U128 times10 = bits * 10;
        if (times10 >= kLimit) return std::nullopt;
        bits = times10;
        --e10;
    }
    while (e10 < -static_cast<int>(max_scale)) {
        const auto rem = static_cast<unsigned>(bits % 10);
        bits /= 10;
        ++e10;
        if (bits == 0)
            e10 = 0;  // below 1e-28: zero
        else if (rem >= 5)
            bits += 1;
    }
    // A float holds about 16 significant digits; the rest is binary noise.
    while (e10 < 0 && bits >= (U128{1} << 52)) {
        const auto rem = static_cast<unsigned>(bits % 10);
        bits /= 10;
        ++e10;
        if (rem >= 5) bits += 1;
    }
    // For 0.1 the step above leaves 1000000000000000 with e10 = -16, which this reduces to
    // mantissa 1 and scale 1.
    while (e10 < 0 && bits % 10 == 0) {
        bits /= 10;
        ++e10;
    }
    return Decimal(bits, static_cast<unsigned>(-e10), negative);
}

// Reads the shortest decimal text that gives the same double back, so 0.1 becomes mantissa 1 and
// scale 1 directly. Digits past the largest scale are rounded in one step, with halves away from
// zero.
std::optional<Decimal> Decimal::from_double_shortest(double value) noexcept {
    const std::optional<ShortestDigits> shortest = shortest_digits(value);
    if (!shortest) return std::nullopt;
    U128 mantissa = shortest->digits;
    int exponent = shortest->exponent;
    for (; exponent > 0; --exponent) {
        mantissa *= 10;  // from below 2^96: no wrap
        if (mantissa >= kLimit) return std::nullopt;
    }
    if (exponent < -static_cast<int>(max_scale)) {
        // At most 17 digits: beyond 17 places past the 28th nothing is left to round up.
        const int dropped = -static_cast<int>(max_scale) - exponent;
        if (dropped > 17) return Decimal(0, 0, shortest->negative);
        const U128 unit = pow10(static_cast<unsigned>(dropped));
        const U128 rest = mantissa % unit;
        mantissa /= unit;
        // For 1.5e-28 the digits are 15 and the exponent -29: one place is dropped, rest is 5 of
        // 10, and the mantissa goes from 1 to 2.
        if (rest * 2 >= unit) ++mantissa;
        exponent = -static_cast<int>(max_scale);
        if (mantissa == 0) return Decimal(0, 0, shortest->negative);  // below 1e-28
        // Rounding can carry into new zeros: 996 with exponent -29 becomes 100 with -28, then 1
        // with -26.
        while (exponent < 0 && mantissa % 10 == 0) {
            mantissa /= 10;
            ++exponent;
        }
    }
    return Decimal(mantissa, static_cast<unsigned>(-exponent), shortest->negative);
}

// Converts the whole and fractional parts apart, then rounds on the scale's grid: 12345 with scale
// 2 gives 123 + 0.45, which is scaled to 12345 and divided by 100.
double Decimal::to_double() const noexcept {
    // A negative zero comes back as plain 0.0, so format_decimal prints "0" and not "-0".
    if (mantissa_ == 0) return 0.0;
    const double sign = negative_ ? -1.0 : 1.0;
    if (scale_ == 0) return sign * static_cast<double>(mantissa_);
    const U128 precision = pow10(scale_);
    const U128 integral_part = mantissa_ / precision;
    const U128 frac_part = mantissa_ % precision;
    const double frac = static_cast<double>(frac_part) / static_cast<double>(precision);
    const double integral = static_cast<double>(integral_part);
    if (frac == 0.0) return sign * integral;
    // The sum picks up binary error; snapping it to the scale's grid removes it.
    const double value = sign * (integral + frac);
    const double round_to = powi(10.0, static_cast<int>(scale_));
    return std::round(value * round_to) / round_to;
}

double Decimal::to_nearest_double() const noexcept {
    if (mantissa_ == 0) return 0.0;
    const double sign = negative_ ? -1.0 : 1.0;
    // Digits and a power of ten that a float holds exactly: one division, rounded once.
    constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Integers up to 2^53 and powers of ten up to 10^22 are exact in a double, so the division is
    // the only rounding.
    if (mantissa_ <= (U128{1} << 53) && scale_ < std::size(kExactPowers))
        return sign * (static_cast<double>(mantissa_) / kExactPowers[scale_]);
    // Otherwise the digits read as text, which std::from_chars rounds correctly: at most 29
    // digits, "e-" and two more.
    std::array<char, 40> text{};
    std::size_t count = 0;
    // The digits come out lowest first and are reversed afterwards.
    for (U128 rest = mantissa_; rest != 0; rest /= 10)
        text[count++] = static_cast<char>('0' + static_cast<int>(rest % 10));
    std::reverse(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count));
    char* end = text.data() + count;
    *end++ = 'e';
    *end++ = '-';
    end = std::to_chars(end, text.data() + text.size(), scale_).ptr;
    double read = 0.0;
    std::from_chars(text.data(), end, read);
    return sign * read;
}

// Divides the whole parts, then adds decimal digits by long division until the remainder is zero,
// the scale is full or another digit would not fit. The rest is rounded half to even, so 2/3 ends
// in a 7. A zero divisor gives an empty result.
std::optional<Decimal> Decimal::divide(const Decimal& a, const Decimal& b) noexcept {
    if (b.mantissa_ == 0) return std::nullopt;
    const bool negative = a.negative_ != b.negative_;
    // a/b = (ma × 10^sb) / (mb × 10^sa), with the common power of ten cancelled.
    const unsigned common = a.scale_ < b.scale_ ? a.scale_ : b.scale_;
    const unsigned p_exp = b.scale_ - common;
    const unsigned q_exp = a.scale_ - common;

    U128 m = 0;
    unsigned s = 0;
    int half = 0;  // the remainder against half the divisor: -1 below, 0 equal, 1 above
    bool rem_zero = true;

    const Big p = big_pow10_times(a.mantissa_, p_exp);
    const Big q = big_pow10_times(b.mantissa_, q_exp);
    // The bound on q keeps r * 10 below 2^128 in the digit loop, because r is smaller than q.
    if (p.fits_u128() && q.fits_u128() && q.low_u128() < (U128{1} << 124)) {
        const U128 pv = p.low_u128();
        const U128 qv = q.low_u128();
        m = pv / qv;
        U128 r = pv % qv;
        if (m >= kLimit) return std::nullopt;
        while (s < max_scale && r != 0) {
            const U128 r10 = r * 10;
            const auto d = static_cast<unsigned>(r10 / qv);
            const U128 next = m * 10 + d;
            // The digit is dropped before r changes, so r still describes everything below m when
            // the rounding is decided.
            if (next >= kLimit) break;
            m = next;
            r = r10 - static_cast<U128>(d) * qv;
            ++s;
        }
        rem_zero = r == 0;
        const U128 twice = r * 2;  // r < q < 2^124
        half = twice < qv ? -1 : (twice == qv ? 0 : 1);
    } else {
        // Same steps as above on 256-bit values; each digit is found by at most nine subtractions.
        Big quotient, r;
        Big::div_mod(p, q, quotient, r);
        if (!quotient.below_2_96()) return std::nullopt;
        m = quotient.low_u128();
        while (s < max_scale && !r.is_zero()) {
            Big r10 = r;
            r10.mul_small(10);
            unsigned d = 0;
            while (compare(r10, q) >= 0) {
                r10.sub(q);
                ++d;
            }
            const U128 next = m * 10 + d;
            if (next >= kLimit) break;
            m = next;
            r = r10;
            ++s;
        }
        rem_zero = r.is_zero();
        Big twice = r;
        twice.shl1();
        half = compare(twice, q);
    }
    // An exact half rounds up only when m is odd, which leaves an even last digit.
    if (!rem_zero && (half > 0 || (half == 0 && (m & 1U) != 0))) {
        ++m;
        if (m == kLimit) {
            // Rounding up reached 2^96: one place fewer (the dropped digit of 2^96 is 6, so up).
            if (s == 0) return std::nullopt;
            m = kLimit / 10 + 1;
            --s;
        }
    }
    return Decimal(m, s, negative);
}

std::optional<Decimal> Decimal::multiply(const Decimal& a, const Decimal& b) noexcept {
    const bool negative = a.negative_ != b.negative_;
    const unsigned scale = a.scale_ + b.scale_;
    Big q = Big::product(a.mantissa_, b.mantissa_);
    // Drop as few trailing digits as the scale limit and the 96 bits need, rounding once at the
    // end from the first dropped digit and whether anything below it was non-zero.
    unsigned dropped = 0;
    unsigned first_dropped = 0;
    bool sticky = false;
    for (;;) {
        if (scale - dropped <= max_scale) {
            // Rounding works on a copy. If it reaches 2^96 the next digit is taken from the
            // unrounded q, so no digit is rounded twice.
            Big rounded = q;
            if (first_dropped > 5 || (first_dropped == 5 && (sticky || q.is_odd())))
                rounded.add_small(1);
            if (rounded.below_2_96()) return Decimal(rounded.low_u128(), scale - dropped, negative);
        }
        // No fractional digit is left to drop, so the whole part itself is too large.
        if (dropped == scale) return std::nullopt;
        // The previous digit must go into sticky before it is overwritten. Dropping two digits of
        // 125 gives first 5, then 2 with sticky set, and q = 1.
        sticky = sticky || first_dropped != 0;
        first_dropped = q.div_small(10);
        ++dropped;
    }
}

// Equal signs add the magnitudes; otherwise the smaller is taken from the larger, whose sign is
// kept. 1.5 + (-2.25) becomes 150 and 225 at scale 2, giving 75 and so -0.75.
std::optional<Decimal> Decimal::add(const Decimal& a, const Decimal& b) noexcept {
    // Both mantissas at the larger scale: below 2^96 × 10^28 < 2^190, well inside 256 bits.
    const unsigned scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
    Big x = big_pow10_times(a.mantissa_, scale - a.scale_);
    Big y = big_pow10_times(b.mantissa_, scale - b.scale_);
    bool negative = a.negative_;
    if (a.negative_ == b.negative_) {
        x.add(y);
    } else if (compare(x, y) >= 0) {
        x.sub(y);
    } else {
        y.sub(x);
        x = y;
        negative = b.negative_;
    }
    // Drop as few trailing digits as the 96 bits need, rounding once at the end (as multiply).
    unsigned dropped = 0;
    unsigned first_dropped = 0;
    bool sticky = false;
    for (;;) {
        Big rounded = x;
        if (first_dropped > 5 || (first_dropped == 5 && (sticky || x.is_odd())))
            rounded.add_small(1);
        if (rounded.below_2_96()) {
            const U128 m = rounded.low_u128();
            // A zero sum drops its sign, unlike a zero from multiply or divide.
            return Decimal(m, scale - dropped, m != 0 && negative);
        }
        if (dropped == scale) return std::nullopt;
        sticky = sticky || first_dropped != 0;
        first_dropped = x.div_small(10);
        ++dropped;
    }
}

std::optional<Decimal> Decimal::subtract(const Decimal& a, const Decimal& b) noexcept {
    Decimal negated = b;
    negated.negative_ = !b.negative_;
    return add(a, negated);
}

// The sign is held apart from the mantissa, so 2.5 gives 3 and -2.5 gives -3.
Decimal Decimal::round_half_away_from_zero() const noexcept {
    if (scale_ == 0) return *this;
    const U128 unit = pow10(scale_);
    U128 integral = mantissa_ / unit;
    const U128 frac = mantissa_ % unit;
    if (frac * 2 >= unit) ++integral;  // below 2^96 / 10 + 1: fits
    return Decimal(integral, 0, negative_);
}

// Strips trailing fractional zeros without changing the value: 1500 with scale 3 becomes 15 with
// scale 1.
Decimal Decimal::normalized() const noexcept {
    Decimal d = *this;
    while (d.scale_ > 0 && d.mantissa_ % 10 == 0) {
        d.mantissa_ /= 10;
        --d.scale_;
    }
    return d;
}

namespace {

std::optional<Decimal> read_decimal(double value, TickReading reading) noexcept {
    return reading == TickReading::shortest ? Decimal::from_double_shortest(value)
                                            : Decimal::from_double(value);
}

}  // namespace

// A tick that is not finite, not positive or not readable leaves tick_ empty, and round then
// returns values untouched.
TickRounder::TickRounder(double tick, TickReading reading) noexcept : reading_(reading) {
    if (!std::isfinite(tick) || !(tick > 0)) return;
    const auto t = read_decimal(tick, reading);
    if (t && t->is_positive()) tick_ = t;  // a tick below 1e-28 is zero here
}

// With a tick of 0.05, 10.13 gives 202.6 ticks, rounds to 203 and returns 10.15. Any step that
// fails returns the original value with the flag false, so callers can tell it was not snapped.
TickRounding TickRounder::round(double value) const noexcept {
    const TickRounding unchanged{false, value};
    if (!tick_ || !std::isfinite(value)) return unchanged;
    const auto v = read_decimal(value, reading_);
    if (!v) return unchanged;
    const auto quotient = Decimal::divide(*v, *tick_);
    if (!quotient) return unchanged;
    const auto product = Decimal::multiply(quotient->round_half_away_from_zero(), *tick_);
    if (!product) return unchanged;
    const Decimal snapped = product->normalized();
    // Each reading is paired with its own way back to a double.
    return {true,
            reading_ == TickReading::shortest ? snapped.to_nearest_double() : snapped.to_double()};
}

// Takes the digits and exponent from the scientific text. 1234.5 is written "1.2345e+03", so the
// digits are 12345 and the exponent is 3 - 4 = -1.
std::optional<ShortestDigits> shortest_digits(double value) noexcept {
    if (!std::isfinite(value)) return std::nullopt;
    ShortestDigits out;
    out.negative = std::signbit(value);
    // Zero has to leave here, because the loop that strips trailing zeros would not end on it.
    if (value == 0.0) return out;
    // d.ddd…e±xx: at most 17 digits, the point, and an exponent of up to three digits.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), std::fabs(value),
                                       std::chars_format::scientific);
    const char* p = text.data();
    int fraction_digits = 0;
    bool after_point = false;
    for (; p < written.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        out.digits = out.digits * 10 + static_cast<std::uint64_t>(*p - '0');
        if (after_point) ++fraction_digits;
    }
    ++p;  // the 'e'
    const bool negative_exponent = p < written.ptr && *p == '-';
    ++p;  // its sign
    int exponent = 0;
    for (; p < written.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    out.exponent = (negative_exponent ? -exponent : exponent) - fraction_digits;
    while (out.digits % 10 == 0) {
        out.digits /= 10;
        ++out.exponent;
    }
    return out;
}

TickRounding round_to_tick(double value, double tick) noexcept {
    return TickRounder(tick).round(value);
}

// Snaps the value, then prints it with as many decimals as the tick has and strips trailing zeros.
// With a tick of 0.05, 10.13 gives "10.15" and 10.1 gives "10.1". The result is empty if the value
// could not be snapped.
std::optional<std::string> format_decimal(double value, double tick) {
    const TickRounding rounded = round_to_tick(value, tick);
    if (!rounded.rounded) return std::nullopt;
    // A finite double's fixed form is at most 309 integral digits and 1074 decimals; the tick's
    // shortest form and the value at that precision both fit here.
    std::array<char, 1500> buffer{};
    const auto tick_text =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), tick, std::chars_format::fixed);
    std::string_view tick_digits(buffer.data(),
                                 static_cast<std::size_t>(tick_text.ptr - buffer.data()));
    int decimals = 0;
    if (const std::size_t point = tick_digits.find('.'); point != std::string_view::npos) {
        std::string_view fraction = tick_digits.substr(point + 1);
        while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
        decimals = static_cast<int>(fraction.size());
    }
    // This overwrites the buffer that tick_digits views, so decimals must be worked out before it.
    const auto written = decimals > 0
                             ? std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                             rounded.value, std::chars_format::fixed, decimals)
                             : std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                             rounded.value, std::chars_format::fixed);
    std::string text(buffer.data(), written.ptr);
    // Zeros are stripped only after a decimal point, so "100" keeps its own.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace ozmira_shared::utils
