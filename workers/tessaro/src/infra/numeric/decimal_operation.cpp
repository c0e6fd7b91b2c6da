/*
 * Carries out one arithmetic step on two floats by way of Decimal. Both operands are converted
 * first, then the operation runs, and its result is turned back into a float. Each step that can
 * fail gives an empty optional, which becomes an NM0001 error with its own detail.
 */
#include "infra/numeric/decimal_operation.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/decimal.hpp"

namespace tessaro::infra::numeric {

namespace {

using ozmira_shared::utils::Decimal;

// The float as the detail names it: "inf", "-inf", "NaN", or its shortest digits laid out
// without an exponent (1e30 is "1000000000000000000000000000000", 1e-7 "0.0000001").
std::string decimal_operand_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest scientific form of a double has at most 17 digits plus sign, point and
    // exponent, so 64 characters are enough and the result of to_chars needs no check.
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
    const std::string_view text(buffer.data(), written.ptr);
    const auto e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    // The digits without their point: 1250 is written "1.25e+03", which gives digits "125" and
    // exponent 3.
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits.push_back(c);
    // The value is 0.d1d2d3... × 10^(exponent + 1).
    const int point = exponent + 1;
    // `point` is how many digits stand before the decimal point. For 1e-7 it is -6: "0.", six
    // zeros, then "1". For 1250 it is 4 against three digits, so one zero is appended. For 12.5 it
    // is 2 with digits "125", which splits into "12" and "5".
    if (point <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out.append(digits).append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out.append(digits.substr(0, static_cast<std::size_t>(point)))
            .append(".")
            .append(digits.substr(static_cast<std::size_t>(point)));
    }
    return out;
}

ozmira_shared::error::ApiError decimal_numeric_failure(std::string_view detail) {
    return ozmira_shared::error::api_error_with_detail("NM0001", detail);
}

}  // namespace

Result<double, ozmira_shared::error::ApiError> decimal_operation(double a, double b,
                                                                 DecimalOperation operation,
                                                                 double fallback) {
    // The operands are checked in order, so when neither has a decimal form the error names `a`.
    const std::optional<Decimal> x = Decimal::from_double(a);
    if (!x) return Err(decimal_numeric_failure("f64 `" + decimal_operand_text(a) + "`"));
    const std::optional<Decimal> y = Decimal::from_double(b);
    if (!y) return Err(decimal_numeric_failure("f64 `" + decimal_operand_text(b) + "`"));
    std::optional<Decimal> result;
    switch (operation) {
        case DecimalOperation::Add:
            result = Decimal::add(*x, *y);
            break;
        case DecimalOperation::Subtract:
            result = Decimal::subtract(*x, *y);
            break;
        case DecimalOperation::Multiply:
            result = Decimal::multiply(*x, *y);
            break;
        case DecimalOperation::Divide:
            // Tested before dividing, so that a zero divisor, 0 / 0 included, gets its own detail
            // instead of falling under "overflow" below.
            if (y->is_zero()) return Err(decimal_numeric_failure("division by zero"));
            result = Decimal::divide(*x, *y);
            break;
    }
    // Whichever operation ran, an empty result is reported as an overflow.
    if (!result) return Err(decimal_numeric_failure("overflow"));
    const double value = result->to_double();
    // `fallback` stands in only for a decimal result whose float is not finite; the failures above
    // return errors and never use it.
    return std::isfinite(value) ? value : fallback;
}

}  // namespace tessaro::infra::numeric
