/*
 * Sorts VKM reply envelopes into payloads and rejections, and words each rejection as an ApiError.
 * Every entry point that judges an envelope starts from vkm_integer_response_code, where only the
 * integer 0 means success, so a missing or mistyped code counts as a failure. On failure,
 * vkm_rejection_texts gathers the back end's three texts with fallbacks, and vkm_rejection or
 * wrap_vkm_error builds the error from them. Mutation replies go through check_vkm_mutation_reply
 * first, because an unreadable code there means an unknown outcome and not a refusal. No state is
 * kept between calls.
 */
#include "adapters/vkm/infra/rest/response/error_response.hpp"

#include <vector>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::infra::rest::response {

namespace {

using ozmira_shared::error::api_error_from_code;
namespace logging = ozmira_shared::utils::logging;

constexpr std::string_view kVkmResponseLog = "tessaro::adapters::vkm::infra::rest::response";

// `response_code` when it is a JSON integer within i64; else none.
std::optional<std::int64_t> vkm_integer_response_code(const Value& reply) {
    if (!reply.is_object()) return std::nullopt;
    const Value* code = reply.find("response_code");
    if (!code) return std::nullopt;
    // Both integer kinds are accepted, and the bound keeps the cast exact: 9223372036854775807
    // passes, one more yields none. A text such as "0" also yields none, so it is not taken for
    // success.
    if (code->kind() == Value::Kind::signed_integer) return code->as_signed();
    if (code->kind() == Value::Kind::unsigned_integer &&
        code->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(code->as_unsigned());
    return std::nullopt;
}

// The fallback covers an absent member or one that is not a text; an empty text is kept as it is.
// The view returned points into `reply` or at `fallback`, so both must outlive it.
std::string_view vkm_text_member(const Value& reply, std::string_view key,
                                 std::string_view fallback) {
    if (!reply.is_object()) return fallback;
    const Value* v = reply.find(key);
    return v && v->is_string() ? std::string_view(v->as_string()) : fallback;
}

// Borrowed views into the reply or at literal fallbacks: use them while the reply is alive, and
// copy them to keep them.
struct VkmRejectionTexts {
    std::string_view error_code;
    std::string_view error_message;
    std::string_view action_message;
};

VkmRejectionTexts vkm_rejection_texts(const Value& reply) {
    return {vkm_text_member(reply, "error_code", "unknown"),
            vkm_text_member(reply, "error_message", "VKM request rejected"),
            vkm_text_member(reply, "action_message", "n/a")};
}

// With all three members absent this gives "code=unknown message=VKM request rejected action=n/a".
std::string vkm_detail_text(const VkmRejectionTexts& texts) {
    std::string detail = "code=";
    detail.append(texts.error_code);
    detail.append(" message=");
    detail.append(texts.error_message);
    detail.append(" action=");
    detail.append(texts.action_message);
    return detail;
}

ApiError vkm_rejection(const VkmRejectionTexts& texts, std::string_view code) {
    ApiError error = api_error_from_code(code);
    error.with_field("error_code", texts.error_code)
        .with_field("error_message", texts.error_message)
        .with_field("action_message", texts.action_message)
        .with_field("detail", vkm_detail_text(texts));
    // The special cases compare whole texts exactly, and they can add up: a refused price formula
    // under ST0002 both loses its action here and gains validation_field below, while under ST0003
    // it keeps its action.
    if (code == "ST0002" && texts.error_code == "STRATEGY0000") error.without_action();
    if ((code == "ST0002" || code == "ST0003") && texts.error_code == "STRATEGY0000" &&
        texts.error_message == "WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED" &&
        texts.action_message == "INVALID PRICE FORMULA")
        error.with_field("validation_field", "price_formula");
    if (code == "VKM0001" && texts.error_code == "USER0000" &&
        texts.error_message == "WEB_USER_LOGIN_FAILED")
        error.with_key("VKM0001.userLoginFailed").without_action();
    return error;
}

// `reply` must be an object, since find is called unchecked. Callers either test that or have
// already read an integer response_code, which implies it.
VkmReplyPayload vkm_payload_of(const Value& reply) {
    VkmReplyPayload payload;
    if (const Value* r = reply.find("result")) payload.result = *r;
    if (const Value* m = reply.find("message")) payload.message = *m;
    return payload;
}

}  // namespace

VkmReplyStatus read_vkm_reply_status(const Value& reply) {
    VkmReplyStatus status;
    status.response_code = vkm_integer_response_code(reply).value_or(-1);
    if (reply.is_object()) {
        const VkmReplyPayload payload = vkm_payload_of(reply);
        status.result = payload.result;
        status.message = payload.message;
    }
    // The texts are filled in on success too, so error_code "unknown" does not by itself mean a
    // failure; response_code decides.
    const VkmRejectionTexts texts = vkm_rejection_texts(reply);
    status.error_code = texts.error_code;
    status.error_message = texts.error_message;
    status.action_message = texts.action_message;
    return status;
}

std::optional<ApiError> vkm_reply_rejection(const Value& reply, std::string_view code) {
    // An empty optional compares unequal to 0, so a reply without a usable code is rejected here
    // as well.
    if (vkm_integer_response_code(reply) == 0) return std::nullopt;
    return vkm_rejection(vkm_rejection_texts(reply), code);
}

Result<VkmReplyPayload, ApiError> parse_vkm_error_response(const Value& reply,
                                                           std::string_view code) {
    if (auto rejected = vkm_reply_rejection(reply, code)) return Err(std::move(*rejected));
    return vkm_payload_of(reply);
}

Result<VkmReplyPayload, ApiError> wrap_vkm_error(const Value& reply) {
    if (vkm_integer_response_code(reply) == 0) return vkm_payload_of(reply);
    const VkmRejectionTexts texts = vkm_rejection_texts(reply);
    // Without a back-end code there is nothing to pass on, so the error is VKM0002 itself.
    // Otherwise the back end's code becomes the error's own and VKM0002 moves to a field, with a
    // detail such as "wrapped_code=VKM0002 code=SOCKET0009 message=... action=n/a".
    if (texts.error_code == "unknown") return Err(vkm_rejection(texts, "VKM0002"));
    std::string detail = "wrapped_code=VKM0002 ";
    detail.append(vkm_detail_text(texts));
    ApiError error = api_error_from_code(texts.error_code);
    error.with_message(texts.error_message)
        .with_field("action_message", texts.action_message)
        .with_field("wrapped_error_code", "VKM0002")
        .with_field("detail", detail);
    return Err(std::move(error));
}

Result<VkmReplyPayload, ApiError> check_vkm_mutation_reply(const Value& reply,
                                                           std::string_view code) {
    // This test must come first: parse_vkm_error_response would report a missing code as a
    // definite refusal under `code`, though the mutation may have taken effect.
    if (!vkm_integer_response_code(reply)) return Err(api_error_from_code("ST0007"));
    return parse_vkm_error_response(reply, code);
}

void log_vkm_rest_outcome(std::string_view operation, std::string_view endpoint,
                          std::string_view stage, const ApiError& error) {
    if (error.error_code != "ST0007") return;
    // Checked before the fields are built, so a disabled level costs no string copies.
    if (!logging::log_enabled(logging::Level::Warn, kVkmResponseLog)) return;
    const std::vector<logging::LogField> fields{{"operation", std::string(operation)},
                                                {"endpoint", std::string(endpoint)},
                                                {"stage", std::string(stage)},
                                                {"error_code", error.error_code}};
    logging::log_event(logging::Level::Warn, kVkmResponseLog,
                       "vkm strategy contract mutation outcome is unknown", fields);
}

ApiError vkm_ws_status_error(const ozmira_shared::codec::Error& error) {
    ApiError out = api_error_from_code("VKM0004");
    out.with_field("detail", error.text());
    ozmira_shared::error::log_api_error(out);
    return out;
}

Result<std::string, ApiError> extract_vkm_login_token(const Value& result) {
    // `result` is the envelope's result member, not the whole envelope; a null one, as left by a
    // reply without it, ends in the error below.
    if (result.is_object())
        if (const Value* token = result.find("token"); token && token->is_string())
            return token->as_string();
    ApiError error = api_error_from_code("US0004");
    error.with_message("VKM login response missing token payload")
        .with_key("US0004.loginTokenPayloadMissing");
    return Err(std::move(error));
}

}  // namespace tessaro::adapters::vkm::infra::rest::response
