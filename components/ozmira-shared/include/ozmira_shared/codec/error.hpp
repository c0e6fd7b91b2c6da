// The one error type of every record read: a message and, when the input was JSON text, the
// line and column where reading stopped. Its text reaches users through an error's "detail".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ozmira_shared::codec {

enum class ErrorKind : std::uint8_t {
    syntax,    // malformed JSON, end of input, nesting too deep, number out of range
    trailing,  // "trailing characters" / "trailing comma"
    invalid_type,
    invalid_value,
    invalid_length,
    missing_field,
    duplicate_field,
    unknown_field,
    unknown_variant,
    custom,  // a member codec's own wording
};

struct Error {
    ErrorKind kind = ErrorKind::custom;
    std::string message;       // without position, e.g. "missing field `errorCode`"
    std::uint32_t line = 0;    // 0 when the input was not JSON text
    std::uint32_t column = 0;  // 1-based, counted in bytes

    bool has_position() const noexcept { return line != 0; }

    // The full text: the message, then " at line L column C" when a position is known.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace ozmira_shared::codec
