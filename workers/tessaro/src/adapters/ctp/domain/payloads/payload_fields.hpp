// The number readers of native payloads: little-endian signed 32-bit integers (some holding one
// ASCII character code, such as 0x32 for "2") and IEEE doubles at 8-byte aligned offsets. Callers
// pass offsets inside a payload whose size was checked against its kind.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "adapters/ctp/errors.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::domain::payloads {

static_assert(std::endian::native == std::endian::little,
              "native payloads are read in place as little-endian");

inline std::int32_t read_ctp_i32(std::span<const std::uint8_t> payload, std::size_t at) {
    std::int32_t value = 0;
    std::memcpy(&value, payload.data() + at, sizeof value);
    return value;
}

inline double read_ctp_f64(std::span<const std::uint8_t> payload, std::size_t at) {
    double value = 0;
    std::memcpy(&value, payload.data() + at, sizeof value);
    return value;
}

// A figure the worker may take over: finite and below 1e100 in magnitude, else
// CT0001.queryFailed.
inline Result<double> check_ctp_finite_value(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e100) return Err(ctp_error("queryFailed"));
    return value;
}

// The amount at `at`, held to `check_ctp_finite_value`.
inline Result<double> read_ctp_amount(std::span<const std::uint8_t> payload, std::size_t at) {
    return check_ctp_finite_value(read_ctp_f64(payload, at));
}

// The character an integer field holds as its ASCII code (32..126), or none.
inline std::optional<char> read_ctp_char_code(std::span<const std::uint8_t> payload,
                                              std::size_t at) {
    const std::int32_t code = read_ctp_i32(payload, at);
    if (code < 0x20 || code > 0x7E) return std::nullopt;
    return static_cast<char>(code);
}

}  // namespace tessaro::adapters::ctp::domain::payloads
