// The CQG price scaling on arbitrary floats: the first 8 bytes a price, the next 8 a scale (or a
// tick). Each float's decimal reading keeps the float (it reads back as the same float, so no
// digit is cut), and the quotient's verdict (whole units, not whole, beyond 64 bits) is the one an
// exact rational division gives; the tick's whole-multiple check agrees with it too.
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adapters/cqg/domain/orders/price_units.hpp"

namespace {

namespace orders = tessaro::adapters::cqg::domain::orders;
using Big = boost::multiprecision::cpp_int;

void require(bool condition) {
    if (!condition) std::abort();
}

Big big(unsigned __int128 value) {
    Big result = static_cast<std::uint64_t>(value >> 64U);
    result <<= 64;
    result += static_cast<std::uint64_t>(value);
    return result;
}

Big ten_to(int exponent) {
    Big result = 1;
    for (int i = 0; i < exponent; ++i) result *= 10;
    return result;
}

// The reading as text, read back by the C library: the same float.
void check_reading(double value, const orders::CqgDecimal& decimal) {
    std::string text = decimal.negative ? "-" : "";
    text += big(decimal.digits).str() + "e" + std::to_string(decimal.exponent);
    require(std::strtod(text.c_str(), nullptr) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    double value = 0;
    double unit = 0;
    std::memcpy(&value, data, sizeof value);
    std::memcpy(&unit, data + 8, sizeof unit);
    const auto v = orders::cqg_decimal(value);
    const auto u = orders::cqg_decimal(unit);
    require(v.has_value() == std::isfinite(value));
    require(u.has_value() == std::isfinite(unit));
    if (v) check_reading(value, *v);
    if (u) check_reading(unit, *u);
    if (!v || !u || u->digits == 0 || u->negative) return 0;

    Big numerator = big(v->digits);
    Big denominator = big(u->digits);
    const int shift = v->exponent - u->exponent;
    if (shift >= 0)
        numerator *= ten_to(shift);
    else
        denominator *= ten_to(-shift);
    const Big integral = numerator / denominator;
    const bool whole = integral * denominator == numerator;
    const Big top = Big(1) << 63;
    const bool fits = v->negative ? integral <= top : integral < top;

    const auto units = orders::cqg_units(*v, *u);
    if (!fits) {
        require(units.outcome == orders::CqgUnitsOutcome::out_of_range);
    } else if (!whole) {
        require(units.outcome == orders::CqgUnitsOutcome::not_whole);
    } else {
        require(units.outcome == orders::CqgUnitsOutcome::whole);
        require(Big(units.units) == (v->negative ? Big(-integral) : integral));
    }
    require(orders::cqg_whole_multiple(*v, *u) == whole);
    return 0;
}
