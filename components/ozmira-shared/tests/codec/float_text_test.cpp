// The float writer against the layout it replaced: std::to_chars's shortest scientific digits,
// laid out again by hand. Every double of a table of edges, of short decimals (the values the
// writer takes its fast way for) and of a bounded random sweep of bit patterns must be written
// byte for byte as before, compact and through the value tree.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records.hpp"

namespace {

using namespace fixture;
namespace codec = ozmira_shared::codec;

// The previous writer: scientific digits from std::to_chars, then the layout.
std::string previous_float_text(double d) {
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    std::string out;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    std::string digits;
    while (p < end && *p != 'e') {
        if (*p != '.') digits += *p;
        ++p;
    }
    ++p;
    const bool negative_exp = *p == '-';
    ++p;
    int exp = 0;
    while (p < end) exp = exp * 10 + (*p++ - '0');
    if (negative_exp) exp = -exp;
    const int length = static_cast<int>(digits.size());
    const int k = exp - (length - 1);
    const int kk = length + k;
    if (0 <= k && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
               digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(kk - 1);
    }
    return out;
}

void expect_previous_text(double d) {
    const std::string expected = previous_float_text(d);
    const std::string written = *codec::write_text(Sample{d});
    ASSERT_EQ(written, R"({"value":)" + expected + "}") << std::bit_cast<std::uint64_t>(d);
    ASSERT_EQ(codec::value_text(codec::Value(d)), expected) << std::bit_cast<std::uint64_t>(d);
}

TEST(FloatText, EdgesAsBefore) {
    const double min_normal = std::numeric_limits<double>::min();
    const double max = std::numeric_limits<double>::max();
    const double denorm = std::numeric_limits<double>::denorm_min();
    std::vector<double> values = {0.0,
                                  1.0,
                                  0.25,
                                  1800.0,
                                  0.00001,
                                  1e16,
                                  1.5e-7,
                                  0.1,
                                  0.2,
                                  0.3,
                                  0.30000000000000004,
                                  6021.25,
                                  6021.0,
                                  -12.5,
                                  1e15,
                                  9007199254740991.0,
                                  9007199254740992.0,
                                  4503599627370495.5,
                                  4503599627370496.0,
                                  4503599627370497.0,
                                  1e-5,
                                  9.999999999999999e-6,
                                  1.0000000000000002e-5,
                                  9999999999999998.0,
                                  1e16 - 2,
                                  1e16 + 2,
                                  123456789.123456789,
                                  min_normal,
                                  max,
                                  denorm,
                                  2 * denorm,
                                  min_normal - denorm,
                                  5e-324,
                                  1e-300,
                                  1e300,
                                  2.2250738585072014e-308,
                                  0.1 + 0.7,
                                  1.0 / 3.0,
                                  2.0 / 3.0,
                                  100.0 / 3.0};
    // Powers of ten and their neighbours, and the boundaries of the plain layout.
    for (int e = -325; e <= 308; ++e) {
        const double p = std::pow(10.0, e);
        values.push_back(p);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(std::nextafter(p, max));
    }
    // Powers of two: the narrower rounding interval below each.
    for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
    for (double v : values) {
        expect_previous_text(v);
        expect_previous_text(-v);
    }
}

TEST(FloatText, ShortDecimalsAsBefore) {
    // m / 10^k for many m and every k the fast way tries, and one beyond.
    std::mt19937_64 random(20261217);
    for (int k = 0; k <= 12; ++k) {
        const double scale = std::pow(10.0, k);
        for (int i = 0; i < 4000; ++i) {
            const std::uint64_t bound = i % 4 == 0   ? 100
                                        : i % 4 == 1 ? 1'000'000
                                        : i % 4 == 2 ? 10'000'000'000'000ULL
                                                     : 9'007'199'254'740'992ULL;
            const auto m = static_cast<double>(random() % bound);
            expect_previous_text(m / scale);
            expect_previous_text(-m / scale);
        }
    }
}

TEST(FloatText, RandomBitPatternsAsBefore) {
    std::mt19937_64 random(1765960000);
    for (int i = 0; i < 200'000; ++i) {
        const double d = std::bit_cast<double>(random());
        if (!std::isfinite(d)) continue;
        expect_previous_text(d);
    }
    // Doubles of the size of prices and quantities, where most of the values written lie.
    std::uniform_real_distribution<double> prices(0.0, 100'000.0);
    for (int i = 0; i < 100'000; ++i) expect_previous_text(prices(random));
}

}  // namespace
