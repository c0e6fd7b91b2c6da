// Arithmetic on prices in decimal: 3.3 - 3.1 is 0.2 in decimal, while the binary subtraction gives
// 0.19999999999999973, which a trader reads as a wrong change. The floats are taken as the short
// decimals they print as, the operation is exact (or rounded once at 28 places), and the result
// is handed back as the nearest float.
#pragma once

#include <cstdint>

#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::infra::numeric {

enum class DecimalOperation : std::uint8_t { Add, Subtract, Multiply, Divide };

// a (op) b. A float without a decimal form (not finite, or of magnitude 2^96 and more) fails with
// "f64 `<value>`", a zero divisor with "division by zero", a result beyond the decimal range with
// "overflow": each NM0001 ("Numeric calculation error: <detail>", the field `detail`), logged
// once. `fallback` is the answer should the decimal result have no float.
Result<double, ozmira_shared::error::ApiError> decimal_operation(double a, double b,
                                                                 DecimalOperation operation,
                                                                 double fallback);

}  // namespace tessaro::infra::numeric
