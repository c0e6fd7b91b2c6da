// The 96-bit decimal: conversion tables, arithmetic edges, and a randomized comparison of the
// whole tick rounding path (float to decimal, divide, round, multiply, back to float) against a
// reference that carries out the same steps in unbounded integer arithmetic.
#include "ozmira_shared/utils/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>

namespace ozmira_shared::utils {
namespace {

using Big = boost::multiprecision::cpp_int;
using U128 = unsigned __int128;

// Writes the mantissa with its scale exactly as stored, keeping trailing zeros and the sign of a
// zero, so tests can see both. The do-while gives zero its one digit, and the padding puts a digit
// before the point: mantissa 5 with scale 2 becomes "005" and then "0.05".
std::string text_of(const Decimal& d) {
    U128 m = d.mantissa();
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    while (digits.size() <= d.scale()) digits.insert(digits.begin(), '0');
    if (d.scale() > 0) digits.insert(digits.end() - d.scale(), '.');
    return (d.negative() ? "-" : "") + digits;
}

std::string from(double v) {
    const auto d = Decimal::from_double(v);
    return d ? text_of(*d) : "none";
}

TEST(DecimalFromDouble, FloatsBecomeTheirShortDecimal) {
    EXPECT_EQ(from(0.1), "0.1");
    EXPECT_EQ(from(1.005), "1.005");
    EXPECT_EQ(from(2.675), "2.675");
    // The digits are cut while the mantissa is at least 2^52, about 4.5e15. 30000000000000004
    // therefore loses its last digit, and the zeros left behind are stripped, which gives 3 with
    // scale 1.
    EXPECT_EQ(from(0.30000000000000004), "0.3");
    EXPECT_EQ(from(-7.3), "-7.3");
    EXPECT_EQ(from(100), "100");
    EXPECT_EQ(from(1e20), "100000000000000000000");
    EXPECT_EQ(from(123456789.125), "123456789.125");
    EXPECT_EQ(from(0.0), "0");
    EXPECT_EQ(from(-0.0), "-0");
    EXPECT_EQ(from(1e-29), "0");  // below 1e-28
    EXPECT_EQ(from(1e-28), "0.0000000000000000000000000001");
    EXPECT_EQ(from(7.9e28), "78999999999999996926548246528");  // no places left to shorten
    EXPECT_EQ(from(8e28), "none");                             // beyond 96 bits
    EXPECT_EQ(from(std::numeric_limits<double>::infinity()), "none");
    EXPECT_EQ(from(std::nan("")), "none");
    EXPECT_EQ(from(std::numeric_limits<double>::denorm_min()), "0");
}

TEST(DecimalToDouble, SplitsIntegralAndFraction) {
    EXPECT_EQ(Decimal::make(101, 2, false)->to_double(), 1.01);
    EXPECT_EQ(Decimal::make(3, 1, true)->to_double(), -0.3);
    EXPECT_EQ(Decimal::make(0, 0, true)->to_double(), 0.0);
    // The decimal keeps the sign of a zero, but the conversion back to double gives plain positive
    // zero.
    EXPECT_FALSE(std::signbit(Decimal::make(0, 0, true)->to_double()));
    EXPECT_EQ(Decimal::make(12345, 0, false)->to_double(), 12345.0);
    // The two limits of make: 2^96 is the first mantissa that no longer fits, and 28 is the
    // largest scale.
    EXPECT_FALSE(Decimal::make(U128{1} << 96, 0, false));
    EXPECT_FALSE(Decimal::make(1, 29, false));
}

TEST(DecimalArithmetic, DivideMultiplyRound) {
    // Strips the sign, takes the scale from the digits after the point, then reads the rest as one
    // integer: "-0.75" becomes 75 with scale 2, negative. The result of make is dereferenced
    // unchecked, so a literal must stay below 2^96 and have at most 28 places.
    const auto d = [](const char* text) {
        // "1.005" style literals for the table.
        std::string s = text;
        const bool neg = s[0] == '-';
        if (neg) s.erase(0, 1);
        const auto dot = s.find('.');
        unsigned scale = 0;
        if (dot != std::string::npos) {
            scale = static_cast<unsigned>(s.size() - dot - 1);
            s.erase(dot, 1);
        }
        U128 m = 0;
        for (char c : s) m = m * 10 + static_cast<unsigned>(c - '0');
        return *Decimal::make(m, scale, neg);
    };
    // Normalized before printing, so the expected quotients do not depend on how many trailing
    // zeros the division leaves.
    auto q = [&](const char* a, const char* b) {
        const auto r = Decimal::divide(d(a), d(b));
        return r ? text_of(r->normalized()) : std::string("none");
    };
    EXPECT_EQ(q("1.005", "0.01"), "100.5");
    EXPECT_EQ(q("7.3", "0.2"), "36.5");
    EXPECT_EQ(q("1", "3"), "0.3333333333333333333333333333");
    EXPECT_EQ(q("2", "3"), "0.6666666666666666666666666667");  // last place rounded
    EXPECT_EQ(q("10", "3"), "3.3333333333333333333333333333");
    EXPECT_EQ(q("100", "3"),
              "33.333333333333333333333333333");  // fewer places fit beside the integer
    EXPECT_EQ(q("-1", "8"), "-0.125");
    EXPECT_EQ(q("1", "0"), "none");
    // The dividend is 2^96 - 1, the largest mantissa, and dividing by one half doubles it.
    EXPECT_EQ(q("79228162514264337593543950335", "0.5"), "none");  // the integral part does not fit

    EXPECT_EQ(text_of(d("36.5").round_half_away_from_zero()), "37");
    EXPECT_EQ(text_of(d("-36.5").round_half_away_from_zero()), "-37");
    EXPECT_EQ(text_of(d("36.4999").round_half_away_from_zero()), "36");
    EXPECT_EQ(text_of(d("12").round_half_away_from_zero()), "12");

    // Not normalized, unlike the quotients above, so the scale that multiply chose stays visible.
    auto p = [&](const char* a, const char* b) {
        const auto r = Decimal::multiply(d(a), d(b));
        return r ? text_of(*r) : std::string("none");
    };
    EXPECT_EQ(p("101", "0.01"), "1.01");
    EXPECT_EQ(p("-3", "0.25"), "-0.75");
    EXPECT_EQ(p("79228162514264337593543950335", "2"), "none");
    // Too many places for 96 bits: as few dropped as needed, rounded once.
    EXPECT_EQ(p("79228162514264337593543950335", "0.5"),
              "39614081257132168796771975168");  // .5, to even
    EXPECT_EQ(p("79228162514264337593543950335", "0.15"), "11884224377139650639031592550");  // .25
    // The exact digits 118842243771396506390315925495 exceed 96 bits, so one place goes. That
    // leaves a tie after ...2549, whose odd last digit rounds up to ...2550, printed with one
    // place as ...255.0.
    EXPECT_EQ(p("7922816251426433759354395033", "0.15"), "1188422437713965063903159255.0");
    // The product 10^-29 needs 29 places; it rounds to zero but keeps the scale of 28.
    EXPECT_EQ(p("0.0000000000000000000000000001", "0.1"), "0.0000000000000000000000000000");
    EXPECT_EQ(text_of(d("1.2300").normalized()), "1.23");

    // Sums and differences: exact at the larger scale; signs; near the limit of the range.
    const std::tuple<const char*, const char*, const char*, const char*> sums[] = {
        // a, b, a + b, a - b
        {"3.3", "3.1", "6.4", "0.2"},
        {"3.1", "3.3", "6.4", "-0.2"},
        {"-1.25", "0.5", "-0.75", "-1.75"},
        {"1.10", "0.001", "1.101", "1.099"},
        {"2", "2", "4", "0"},
        {"0.5", "-0.5", "0.0", "1.0"},
        {"79228162514264337593543950335", "1", "none", "79228162514264337593543950334"},
        {"-79228162514264337593543950335", "1", "-79228162514264337593543950334", "none"},
        // Too many places for 96 bits: as few dropped as needed, rounded once, half to even.
        {"39614081257132168796771975167", "0.5", "39614081257132168796771975168",
         "39614081257132168796771975166"},
        {"7922816251426433759354395033.5", "0.05", "7922816251426433759354395034",
         "7922816251426433759354395033.4"},
        {"79228162514264337593543950335", "0.5", "none", "79228162514264337593543950334"},
    };
    // One row drives both operations. For 1.10 and 0.001 the common scale is 3, so 1100 + 1 gives
    // 1.101 and 1100 - 1 gives 1.099. In the row ending in ...167 and 0.5, the exact results
    // ...167.5 and ...166.5 are ties that go to the even ...168 and ...166.
    for (const auto& [a, b, sum, difference] : sums) {
        const auto s = Decimal::add(d(a), d(b));
        EXPECT_EQ(s ? text_of(*s) : std::string("none"), sum) << a << " + " << b;
        const auto t = Decimal::subtract(d(a), d(b));
        EXPECT_EQ(t ? text_of(*t) : std::string("none"), difference) << a << " - " << b;
    }
    // A zero result is never negative.
    EXPECT_FALSE(Decimal::subtract(d("-1.5"), d("-1.5"))->negative());
}

// ---- the reference -----------------------------------------------------------------------------

struct RefDecimal {
    // Stands for mantissa / 10^scale with the sign kept apart, so a zero can be negative. The
    // mantissa is unbounded, and the steps below have to compare it with kLimit themselves.
    Big mantissa;
    unsigned scale = 0;
    bool negative = false;
};

// The first mantissa that does not fit in 96 bits: a fitting value is strictly below it.
const Big kLimit = Big(1) << 96;

Big pow10(unsigned n) {
    Big p = 1;
    for (unsigned i = 0; i < n; ++i) p *= 10;
    return p;
}

// Takes the double apart into bits * 2^e2, rewrites that as a decimal mantissa and exponent, then
// shortens it to what a double can vouch for. Gives nothing for infinities, NaN and values beyond
// 96 bits. The order of the loops matters, since each may round and the next starts from its
// result.
std::optional<RefDecimal> ref_from_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    std::uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    const bool negative = (raw >> 63) != 0;
    const int biased = static_cast<int>((raw >> 52) & 0x7FF);
    const std::uint64_t fraction = raw & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0 && fraction == 0) return RefDecimal{0, 0, negative};
    int e2 = biased - 1023;
    Big bits = fraction;
    // A subnormal has no implicit leading bit and shares the exponent of the smallest normal
    // numbers, hence the step of one. A normal number gets its leading bit added back.
    if (biased == 0)
        e2 += 1;
    else
        bits += Big(1) << 52;
    // The fraction counts units of 2^-52, so lowering the exponent by 52 makes bits a whole
    // number.
    e2 -= 52;
    // Since 2^e2 equals 10^e2 * 5^-e2, the value is now bits * 5^e5 * 10^e10. The two loops below
    // bring e5 to zero while keeping that product, apart from what integer division cuts off.
    int e5 = -e2, e10 = e2;
    // Even bits are halved, which is exact; odd bits are multiplied by 5 while that fits, and lose
    // their low bit otherwise. For 0.5, bits is 2^52, e5 is 53 and e10 is -53: 52 halvings leave 1
    // with e10 at -1, and the last step gives 5 * 10^-1.
    while (e5 > 0) {
        if (bits % 2 != 0 && bits * 5 < kLimit) {
            bits *= 5;
        } else {
            bits /= 2;
            ++e10;
        }
        --e5;
    }
    while (e5 < 0) {
        if (bits * 2 < kLimit) {
            bits *= 2;
            --e10;
        } else {
            bits /= 5;
        }
        ++e5;
    }
    // A scale cannot be negative, so a positive exponent is multiplied into the mantissa until it
    // is used up or 96 bits are exceeded.
    for (; e10 > 0; --e10) {
        bits *= 10;
        if (bits >= kLimit) return std::nullopt;
    }
    // At most 28 places can be kept, so digits are dropped one at a time, rounding half up at each
    // step. Once nothing is left the result is zero with scale 0, whatever the last dropped digit
    // was.
    while (e10 < -28) {
        const Big rem = bits % 10;
        bits /= 10;
        ++e10;
        if (bits == 0)
            e10 = 0;
        else if (rem >= 5)
            bits += 1;
    }
    // Leaves 15 or 16 significant digits when there are enough decimal places to drop; whole
    // digits are never touched. The rounding again happens digit by digit, so it can differ from a
    // single rounding of the full value.
    while (e10 < 0 && bits >= (Big(1) << 52)) {
        const Big rem = bits % 10;
        bits /= 10;
        ++e10;
        if (rem >= 5) bits += 1;
    }
    while (e10 < 0 && bits % 10 == 0) {
        bits /= 10;
        ++e10;
    }
    return RefDecimal{bits, static_cast<unsigned>(-e10), negative};
}

// Compares twice the remainder with the divisor, which avoids fractions. 5/2 is a tie with
// quotient 2 and stays at 2, while 7/2 is a tie with quotient 3 and becomes 4. Expects a
// non-negative n and a positive d.
Big round_half_even(const Big& n, const Big& d) {
    Big q = n / d;
    const Big r2 = (n % d) * 2;
    if (r2 > d || (r2 == d && q % 2 == 1)) q += 1;
    return q;
}

// Raises 10 to a power by repeated squaring: for b = 5 it takes 10, skips 100 and multiplies by
// 10^4. Powers above 10^22 are not exact in a double, so another order of multiplications could
// give another result.
double powi10(int b) {
    double a = 10, r = 1;
    for (;;) {
        if (b & 1) r *= a;
        b /= 2;
        if (b == 0) break;
        a *= a;
    }
    return r;
}

// Converts the whole part and the fraction separately, then rounds their sum to the decimal's own
// number of places: 101 with scale 2 becomes 1 + 0.01, times 100, rounded, divided by 100. Zero
// loses its sign. The casts to 128 bits rely on m below 2^96 and a scale of at most 28.
double to_double_of(const Big& m, unsigned scale, bool negative) {
    if (m == 0) return 0.0;
    const double sign = negative ? -1.0 : 1.0;
    if (scale == 0) return sign * static_cast<double>(static_cast<U128>(m));
    const Big precision = pow10(scale);
    const double frac = static_cast<double>(static_cast<U128>(m % precision)) /
                        static_cast<double>(static_cast<U128>(precision));
    const double integral = static_cast<double>(static_cast<U128>(m / precision));
    if (frac == 0.0) return sign * integral;
    const double round_to = powi10(static_cast<int>(scale));
    return std::round(sign * (integral + frac) * round_to) / round_to;
}

// The whole rounding of one value to a tick, step by step, in exact arithmetic.
std::optional<double> ref_round(double value, double tick) {
    if (!std::isfinite(value) || !std::isfinite(tick) || !(tick > 0)) return std::nullopt;
    auto v = ref_from_double(value);
    auto t = ref_from_double(tick);
    // A tiny positive tick such as 1e-29 turns into a zero mantissa, which would make the
    // denominator below zero.
    if (!v || !t || t->mantissa == 0 || t->negative) return std::nullopt;
    // The quotient with the most places (up to 28) that fit in 96 bits after rounding.
    const Big num = v->mantissa * pow10(t->scale);
    // The scales cross over so that the quotient becomes a ratio of integers: 1.005 / 0.01 is 1005
    // * 100 over 1 * 1000, or 100.5.
    const Big den = t->mantissa * pow10(v->scale);
    std::optional<Big> quotient;
    unsigned qscale = 0;
    // Each candidate is rounded from the exact ratio, not from the one before, so the quotient is
    // rounded once. Candidates do not shrink as s grows, so the loop can stop at the first that is
    // too large; if that happens at s = 0, there is no result.
    for (unsigned s = 0; s <= 28; ++s) {
        const Big candidate = round_half_even(num * pow10(s), den);
        if (candidate >= kLimit) break;
        quotient = candidate;
        qscale = s;
    }
    if (!quotient) return std::nullopt;
    // Halfway away from zero, to an integer.
    const Big unit = pow10(qscale);
    Big integer = *quotient / unit;
    // The mantissas carry no sign, so rounding a half up here means away from zero once the sign
    // is applied at the end.
    if ((*quotient % unit) * 2 >= unit) integer += 1;
    // The product, with the fewest places dropped (rounded once) to fit 28 places and 96 bits.
    const Big product = integer * t->mantissa;
    std::optional<Big> kept;
    unsigned pscale = 0;
    // The rounded quotient has no places, so the product has those of the tick. Trying k from zero
    // upwards makes the first fit the one that loses the fewest digits.
    for (unsigned k = 0; k <= t->scale; ++k) {
        if (t->scale - k > 28) continue;
        const Big candidate = round_half_even(product, pow10(k));
        if (candidate < kLimit) {
            kept = candidate;
            pscale = t->scale - k;
            break;
        }
    }
    if (!kept) return std::nullopt;
    // Trailing zeros go before the conversion because to_double_of rounds according to the scale;
    // this mirrors the normalized() call in round_with_decimal.
    while (pscale > 0 && *kept % 10 == 0) {
        *kept /= 10;
        --pscale;
    }
    return to_double_of(*kept, pscale, v->negative != t->negative);
}

// The same path as ref_round, built from Decimal's operations, with matching refusals: inputs that
// are not finite, ticks that are not positive or turn into zero, and results out of range.
std::optional<double> round_with_decimal(double value, double tick) {
    if (!std::isfinite(value) || !std::isfinite(tick) || !(tick > 0)) return std::nullopt;
    const auto v = Decimal::from_double(value);
    const auto t = Decimal::from_double(tick);
    if (!v || !t || !t->is_positive()) return std::nullopt;
    const auto q = Decimal::divide(*v, *t);
    if (!q) return std::nullopt;
    const auto p = Decimal::multiply(q->round_half_away_from_zero(), *t);
    if (!p) return std::nullopt;
    return p->normalized().to_double();
}

// Two absent results match, and so do 0.0 and -0.0, which differ in their bits but compare equal.
bool same(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Bit for bit first, so a NaN matches itself.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0 || *a == *b;
}

// Random 64-bit patterns reach infinities, NaN, subnormals and every magnitude. Many lie outside
// the decimal range; for those it is enough that both sides refuse. The count at the end makes
// sure some conversions were compared digit by digit.
TEST(DecimalReference, ConversionMatchesTheReferenceSteps) {
    std::mt19937_64 rng(20240105);
    std::uniform_int_distribution<std::uint64_t> any_bits;
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        double v;
        const std::uint64_t raw = any_bits(rng);
        std::memcpy(&v, &raw, sizeof v);
        const auto mine = Decimal::from_double(v);
        const auto ref = ref_from_double(v);
        ASSERT_EQ(mine.has_value(), ref.has_value()) << v;
        if (!mine) continue;
        ++checked;
        ASSERT_EQ(Big(mine->mantissa()), ref->mantissa) << v;
        ASSERT_EQ(mine->scale(), ref->scale) << v;
        ASSERT_EQ(mine->negative(), ref->negative) << v;
    }
    EXPECT_GT(checked, 0);
}

TEST(DecimalReference, TickRoundingMatchesTheReferenceSteps) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_int_distribution<int> small_exponent(-12, 3);
    std::uniform_int_distribution<int> digits(1, 999);
    // Mixes four kinds of value, chosen at random, since uniform bit patterns alone would rarely
    // produce an ordinary price.
    const auto random_value = [&] {
        switch (rng() % 4) {
            case 0:
                return (unit(rng) - 0.5) * std::pow(10.0, exponent(rng));  // any magnitude
            case 1:
                return std::round(unit(rng) * 1e6) / 1e3 *
                       (rng() % 2 ? 1 : -1);  // prices with 3 places
            // Adding half a power of ten to a short decimal makes values that lie on or near a tie
            // more likely.
            case 2:
                return static_cast<double>(digits(rng)) * std::pow(10.0, small_exponent(rng)) +
                       0.5 * std::pow(10.0, small_exponent(rng));
            default: {
                // Any bit pattern at all, so the refusals are exercised too.
                std::uint64_t raw = rng();
                double d;
                std::memcpy(&d, &raw, sizeof d);
                return d;
            }
        }
    };
    const auto random_tick = [&] {
        switch (rng() % 4) {
            case 0:
                return std::pow(10.0, small_exponent(rng));  // 0.01, 0.0001, ...
            case 1:
                return static_cast<double>(digits(rng)) *
                       std::pow(10.0, small_exponent(rng));  // 0.25, 0.5, 5
            case 2:
                return unit(rng) * std::pow(10.0, exponent(rng));  // anything
            default:
                return 1.0 / static_cast<double>(digits(rng));  // 1/3 and the like
        }
    };
    int rounded = 0;
    for (int i = 0; i < 50000; ++i) {
        const double value = random_value();
        const double tick = random_tick();
        const auto mine = round_with_decimal(value, tick);
        const auto ref = ref_round(value, tick);
        // Hexfloat prints the exact bits, so a failing pair can be reproduced. A printed -1 may
        // stand for an absent result.
        ASSERT_TRUE(same(mine, ref)) << std::hexfloat << value << " to " << tick << ": "
                                     << (mine ? *mine : -1.0) << " vs " << (ref ? *ref : -1.0);
        if (mine) ++rounded;
    }
    // More than half of the pairs must yield a number; otherwise the agreement could consist
    // mostly of shared refusals.
    EXPECT_GT(rounded, 25000);
}

TEST(TickRounding, HalvesGoAwayFromZeroAndTheRestIsNotRounded) {
    // The flag tells whether rounding took place, and a refused value comes back unchanged. 0.375
    // / 0.25 is 1.5, which goes to 2 and gives 0.5; 101.24 / 0.05 is 2024.8, which goes to 2025
    // and gives 101.25.
    const std::tuple<double, double, TickRounding> cases[] = {
        {0.375, 0.25, {true, 0.5}},
        {-0.375, 0.25, {true, -0.5}},
        {101.24, 0.05, {true, 101.25}},
        {1.005, 0.01, {true, 1.01}},
        {4500.3, 0, {false, 4500.3}},
        {4500.3, -0.25, {false, 4500.3}},
        {4500.3, std::numeric_limits<double>::infinity(), {false, 4500.3}},
        {1e300, 1e-20, {false, 1e300}},  // the quotient leaves the decimal range
    };
    for (const auto& [value, tick, want] : cases) {
        EXPECT_EQ(round_to_tick(value, tick), want) << value << " to " << tick;
    }
    // Kept out of the table because a NaN is unequal to itself and would fail the comparison
    // there.
    const TickRounding nan = round_to_tick(std::nan(""), 0.25);
    EXPECT_FALSE(nan.rounded);
    EXPECT_TRUE(std::isnan(nan.value));
}

std::string shortest(double v) {
    const auto d = Decimal::from_double_shortest(v);
    return d ? text_of(*d) : "none";
}

// The shortest reading keeps every digit a float needs (where the float-precision reading stops at
// about 16), and its result is the float nearest the snapped decimal at any magnitude.
TEST(TickRounding, TheShortestReadingLandsOnTheFloatNearestTheTickMultiple) {
    EXPECT_EQ(shortest(0.01), "0.01");
    // The float product is not the float nearest 158.39, and this reading shows it; from() would
    // cut the digits back to 158.39.
    EXPECT_EQ(shortest(15839 * 0.01), "158.39000000000001");
    EXPECT_EQ(shortest(-7.3), "-7.3");
    EXPECT_EQ(shortest(1e20), "100000000000000000000");
    EXPECT_EQ(shortest(-0.0), "-0");
    EXPECT_EQ(shortest(1e-28), "0.0000000000000000000000000001");
    EXPECT_EQ(shortest(1.6e-28), "0.0000000000000000000000000002");  // 28 places, half up
    EXPECT_EQ(shortest(4e-29), "0");
    EXPECT_EQ(shortest(8e28), "none");
    EXPECT_EQ(shortest(std::nan("")), "none");

    // The mantissa is odd and above 2^53, so no double holds it, though the decimal itself is
    // exactly 128000000001/128. Converting the mantissa first and dividing afterwards would round
    // on the way.
    EXPECT_EQ(Decimal::make(U128{10000000000078125}, 7, false)->to_nearest_double(),
              1000000000.0078125);
    EXPECT_EQ(Decimal::make(15839, 2, true)->to_nearest_double(), -158.39);
    // The literal is one lower in its last place, far below the resolution of a double, so both
    // name the same float.
    EXPECT_EQ(Decimal::make((U128{1} << 95) + 1, 28, false)->to_nearest_double(),
              3.9614081257132168796771975168e0);

    const auto snap = [](double value, double tick) {
        return TickRounder(tick, TickReading::shortest).round(value);
    };
    const std::tuple<double, double, TickRounding> cases[] = {
        {15839 * 0.01, 0.01, {true, 158.39}},
        {123457 * 0.00001, 0.00001, {true, 1.23457}},
        {128000000001 / 128.0, 1.0 / 128, {true, 1000000000.0078125}},
        {0.375, 0.25, {true, 0.5}},
        {-0.375, 0.25, {true, -0.5}},
        // Its shortest form, 836544.6552249998, is below the half tick the float-precision
        // reading takes it for.
        {836544.65522499976, 0.00005, {true, 836544.6552}},
        {4500.3, 0, {false, 4500.3}},
        {4500.3, -0.25, {false, 4500.3}},
        {1e300, 1e-20, {false, 1e300}},
    };
    for (const auto& [value, tick, want] : cases) {
        EXPECT_EQ(snap(value, tick), want) << value << " to " << tick;
    }
    // The same input under the default reading is cut to 836544.655225, which is 16730893104.5
    // ticks, and the tie goes up. The shortest reading stays just under the half and goes down.
    EXPECT_EQ(round_to_tick(836544.65522499976, 0.00005).value, 836544.65525);
}

TEST(TickRounding, PriceTextsHaveTheTicksDecimals) {
    // The texts carry no trailing zeros, so 4500.5 at a tick of 0.25 is "4500.5". 0.000123 at
    // 0.00001 is 12.3 ticks, so 12 are kept and the text is "0.00012". A tick of zero or below
    // gives no text.
    const std::tuple<double, double, std::optional<std::string>> cases[] = {
        {4500.5, 0.25, "4500.5"},  {4500, 0.25, "4500"},
        {4500.3, 0.25, "4500.25"}, {101.24, 0.05, "101.25"},
        {4500.3, 0, std::nullopt}, {4500.3, -0.25, std::nullopt},
        {123456.0, 5, "123455"},   {0.000123, 0.00001, "0.00012"},
        {-2.5, 1, "-3"},           {1e22, 1e21, "10000000000000000000000"},
    };
    for (const auto& [value, tick, want] : cases) {
        EXPECT_EQ(format_decimal(value, tick), want) << value << " to " << tick;
    }
}

// Ordinary prices and ticks, each a whole number of units of 10^-places: the tick multiple that
// round_to_tick picks is the one integer arithmetic on the same units picks (ties away from zero),
// read back through long double, which holds these integers exactly.
TEST(TickRounding, AgreesWithIntegerArithmeticOnOrdinaryPrices) {
    std::mt19937_64 rng(128);
    std::uniform_int_distribution<std::int64_t> units(-50'000'000, 50'000'000);
    std::uniform_int_distribution<int> places(0, 4);
    const std::int64_t tick_units[] = {1, 2, 5, 10, 25, 50};
    for (int i = 0; i < 10'000; ++i) {
        const int value_places = places(rng);
        const int tick_places = places(rng);
        const std::int64_t value_units = units(rng);
        const std::int64_t tick_unit = tick_units[rng() % std::size(tick_units)];
        // Both numbers are brought to the finer of the two units so that they divide as integers.
        // For 123.45 and a tick of 0.5, v is 12345 and t is 50: q is 246 with remainder 45, which
        // rounds to 247 and gives 12350 units, or 123.50.
        const int common = std::max(value_places, tick_places);
        const auto scale = [](int n) {
            std::int64_t p = 1;
            while (n-- > 0) p *= 10;
            return p;
        };
        const std::int64_t v = value_units * scale(common - value_places);
        const std::int64_t t = tick_unit * scale(common - tick_places);
        // v / t rounded half away from zero, in integers.
        std::int64_t q = v / t;
        const std::int64_t r = v % t;
        // Integer division truncates toward zero and the remainder takes the sign of v. The step
        // must follow v and not q, which can be zero: v = -3 and t = 5 give q = 0, r = -3, and
        // then q = -1.
        if (2 * (r < 0 ? -r : r) >= t) q += v < 0 ? -1 : 1;
        const std::int64_t expected_units = q * t;

        // Both integers are exact in a double, so the division rounds once and yields the float
        // nearest the intended decimal.
        const double value =
            static_cast<double>(value_units) / static_cast<double>(scale(value_places));
        const double tick =
            static_cast<double>(tick_unit) / static_cast<double>(scale(tick_places));
        const TickRounding got = round_to_tick(value, tick);
        ASSERT_TRUE(got.rounded) << value << " to " << tick;
        const long double got_units =
            static_cast<long double>(got.value) * static_cast<long double>(scale(common));
        // The result is a float near the tick multiple, so the scaled value is rounded to the
        // nearest whole unit before it is compared.
        ASSERT_EQ(std::llroundl(got_units), expected_units) << value << " to " << tick;
    }
}

}  // namespace
}  // namespace ozmira_shared::utils
