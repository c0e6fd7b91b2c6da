// The one way a text inside a native payload is read. A text field is a fixed-width byte field
// holding NUL-terminated UTF-8; the bytes after the first NUL are ignored. Every CTP reader goes
// through here, so a malformed field fails the same way everywhere: CT0001.nativeFailure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "adapters/ctp/errors.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp::domain::payloads {

// The bytes of `field` before its first NUL, or none when the field holds no NUL.
std::optional<std::string_view> ctp_text_before_nul(std::span<const std::uint8_t> field);

// Whether `text` is UTF-8 without control characters: every code point at least 32 and either
// below 127 or from 160 on.
bool is_printable_ctp_text(std::string_view text);

// The text of a native text field, a view into `field`; it may be empty. CT0001.nativeFailure
// for a field without a NUL or a text that is not printable UTF-8.
Result<std::string_view> read_ctp_native_text(std::span<const std::uint8_t> field);

// Whether `field` reads as `expected` with read_ctp_native_text: `expected` printable ASCII, then
// a NUL, within the field. False also for a field that reads as another text or not at all, which
// only a read tells apart; a session's own texts are ASCII, so its records are decided here.
bool ctp_native_text_is(std::span<const std::uint8_t> field, std::string_view expected);

// A digit text field (the login answer's day and order reference): a native text of at least one
// ASCII digit and nothing else, else CT0001.nativeFailure.
Result<std::string_view> decode_ctp_digit_text(std::span<const std::uint8_t> field);

// The native error answer (kind 4): an i32 error code at 0, a 244-byte message field at 4.
inline constexpr std::size_t kCtpErrorResponseBytes = 248;
inline constexpr std::size_t kCtpErrorMessageAt = 4;
inline constexpr std::size_t kCtpErrorMessageWidth = 244;

// Whether an error answer's message ends in a NUL within its field and is UTF-8: what the bridge
// callback requires before it queues one.
bool is_queueable_ctp_error_response(std::span<const std::uint8_t> payload);

// The error a native error answer carries under `reason` (ctp_error_with_native_code). A payload
// that is not 248 bytes, or a message field without a NUL, is CT0001.nativeFailure. A message
// that is not printable UTF-8 gives the code alone (".ctpCodeOnly") and a WARN: the broker's
// answer and its code stand even when its text cannot be shown.
ozmira_shared::error::ApiError ctp_native_error_response(CtpReason reason,
                                                         std::span<const std::uint8_t> payload);

}  // namespace tessaro::adapters::ctp::domain::payloads
