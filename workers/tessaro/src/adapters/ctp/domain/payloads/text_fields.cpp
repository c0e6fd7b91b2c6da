/*
 * Finds where a native field's text ends, judges the bytes before that point, and builds the error
 * for a native error answer. The text readers copy nothing: their views point into the caller's
 * payload, which must outlive them. The digit reader builds on the general text reader, which
 * tries a quick ASCII pass before the full UTF-8 check. Error answers meet two tests, a looser one
 * for queueing and a stricter one for showing the message.
 */
#include "adapters/ctp/domain/payloads/text_fields.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "adapters/ctp/domain/payloads/payload_fields.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"

namespace tessaro::adapters::ctp::domain::payloads {

namespace {

constexpr std::string_view kTextFieldsTarget =
    "tessaro::adapters::ctp::domain::payloads::text_fields";

}  // namespace

std::optional<std::string_view> ctp_text_before_nul(std::span<const std::uint8_t> field) {
    const auto* begin = reinterpret_cast<const char*>(field.data());
    // The search is bounded by the field's width, so a field filled to its last byte yields none
    // instead of running on into the next field.
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, field.size()));
    if (nul == nullptr) return std::nullopt;
    return std::string_view(begin, static_cast<std::size_t>(nul - begin));
}

bool is_printable_ctp_text(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Most fields are plain ASCII (ids, codes, days): one pass decides them.
    std::size_t ascii = 0;
    while (ascii < text.size() && bytes[ascii] >= 0x20 && bytes[ascii] < 0x7F) ++ascii;
    // An empty text ends here too and counts as printable.
    if (ascii == text.size()) return true;
    if (bytes[ascii] < 0x80) return false;  // a control character
    // This must precede the loop, whose reasoning about C2 holds only for valid UTF-8.
    if (!ozmira_shared::utils::text::is_valid_utf8(bytes, text.size())) return false;
    // In valid UTF-8 the controls are single bytes below 0x20 and 0x7F, and U+0080..U+009F are
    // C2 80..C2 9F; every other byte belongs to a printable character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes[i] < 0x20 || bytes[i] == 0x7F) return false;
        // For example, C2 85 is refused, while C2 A0 passes.
        if (bytes[i] == 0xC2 && i + 1 < text.size() && bytes[i + 1] <= 0x9F) return false;
    }
    return true;
}

Result<std::string_view> read_ctp_native_text(std::span<const std::uint8_t> field) {
    // Most fields are short printable ASCII (ids, codes, days) ended by a NUL: one pass up to the
    // first byte that is not, which decides them when it is the NUL.
    const auto* bytes = field.data();
    std::size_t ascii = 0;
    while (ascii < field.size() && bytes[ascii] >= 0x20 && bytes[ascii] < 0x7F) ++ascii;
    if (ascii < field.size() && bytes[ascii] == 0)
        return std::string_view(reinterpret_cast<const char*>(bytes), ascii);
    // Reached for a non-ASCII byte, a control character or a missing NUL; the search restarts at
    // the field's first byte.
    const auto text = ctp_text_before_nul(field);
    if (!text || !is_printable_ctp_text(*text)) return Err(ctp_error("nativeFailure"));
    return *text;
}

bool ctp_native_text_is(std::span<const std::uint8_t> field, std::string_view expected) {
    // The NUL needs a byte of its own: a 9-byte field can match at most 8 characters.
    if (expected.size() >= field.size() || field[expected.size()] != 0) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto byte = static_cast<unsigned char>(expected[i]);
        if (field[i] != byte || byte < 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

Result<std::string_view> decode_ctp_digit_text(std::span<const std::uint8_t> field) {
    auto text = read_ctp_native_text(field);
    if (!text) return text;
    // The empty test is needed because all_of is true for an empty range.
    if (text->empty() || !std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; }))
        return Err(ctp_error("nativeFailure"));
    return text;
}

bool is_queueable_ctp_error_response(std::span<const std::uint8_t> payload) {
    if (payload.size() != kCtpErrorResponseBytes) return false;
    // The size check above makes this subspan valid; it covers the remaining 248 - 4 = 244 bytes.
    const auto text = ctp_text_before_nul(payload.subspan(kCtpErrorMessageAt));
    // Control characters pass here; such a message loses its text later, in
    // ctp_native_error_response.
    return text && ozmira_shared::utils::text::is_valid_utf8(
                       reinterpret_cast<const unsigned char*>(text->data()), text->size());
}

ozmira_shared::error::ApiError ctp_native_error_response(CtpReason reason,
                                                         std::span<const std::uint8_t> payload) {
    if (payload.size() != kCtpErrorResponseBytes) return ctp_error("nativeFailure");
    const std::int32_t code = read_ctp_i32(payload, 0);
    const auto message = ctp_text_before_nul(payload.subspan(kCtpErrorMessageAt));
    if (!message) return ctp_error("nativeFailure");
    // A blank message also takes this path and ends as ".ctpCodeOnly", but without the warning.
    if (is_printable_ctp_text(*message)) return ctp_error_with_native_code(reason, code, *message);
    // The empty message selects the code-only key.
    auto error = ctp_error_with_native_code(reason, code, {});
    namespace logging = ozmira_shared::utils::logging;
    const logging::LogField fields[] = {{"error_key", error.error_key.value_or("")},
                                        {"ctp_error_code", std::to_string(code)}};
    logging::log_event(logging::Level::Warn, kTextFieldsTarget,
                       "CTP native error message is not readable text", fields);
    return error;
}

}  // namespace tessaro::adapters::ctp::domain::payloads
