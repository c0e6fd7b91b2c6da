// The VKM back end's reply envelope, REST and websocket alike: `response_code` 0 carries the
// payload in `result` (and a `message`); anything else is a rejection, which becomes an
// `ApiError` under the worker's codes with the back end's own code, text and suggested action in
// its fields. Pure functions, but for the two log events named below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::vkm::infra::rest::response {

using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;

// The envelope as read: a member of another JSON type than the one read counts as absent.
struct VkmReplyStatus {
    std::int64_t response_code = -1;  // -1 when absent or not an integer within i64
    Value result;                     // null when absent
    Value message;                    // null when absent
    std::string error_code;           // "unknown" when absent or not a text
    std::string error_message;        // "VKM request rejected" when absent or not a text
    std::string action_message;       // "n/a" when absent or not a text
};

// A successful reply's payload.
struct VkmReplyPayload {
    Value result;
    Value message;
};

VkmReplyStatus read_vkm_reply_status(const Value& reply);

// The payload when `response_code` is the integer 0; otherwise the rejection under `code` (the
// catalogue's message and action, "Unknown error" and none for a code it lacks) with the fields
// error_code, error_message, action_message and detail. Special cases: ST0002 with the back end's
// "STRATEGY0000" loses its action; ST0002/ST0003 with the refused price formula name the field
// `validation_field` "price_formula"; a VKM0001 login refusal ("USER0000",
// "WEB_USER_LOGIN_FAILED") takes the key "VKM0001.userLoginFailed" and no action.
Result<VkmReplyPayload, ApiError> parse_vkm_error_response(const Value& reply,
                                                           std::string_view code);

// As parse_vkm_error_response, without copying the payload: the rejection, or none when the reply
// carries a result (the decoding entry points read `result` in place).
std::optional<ApiError> vkm_reply_rejection(const Value& reply, std::string_view code);

// A websocket reply: the payload, or VKM0002 when the back end named no code, or else an error
// whose code is the back end's own (the classifiers rely on codes such as "SOCKET0009"), its
// message the back end's text, with action_message, wrapped_error_code "VKM0002" and detail.
Result<VkmReplyPayload, ApiError> wrap_vkm_error(const Value& reply);

// A strategy contract mutation's reply: as parse_vkm_error_response when `response_code` is an
// integer within i64; otherwise ST0007, the outcome unknown.
Result<VkmReplyPayload, ApiError> check_vkm_mutation_reply(const Value& reply,
                                                           std::string_view code);

// Logs "vkm strategy contract mutation outcome is unknown" (a warning with operation, endpoint,
// stage and error_code) for an ST0007 error; nothing for any other.
void log_vkm_rest_outcome(std::string_view operation, std::string_view endpoint,
                          std::string_view stage, const ApiError& error);

// VKM0004 with the writer's error text as detail, logged through log_api_error.
ApiError vkm_ws_status_error(const ozmira_shared::codec::Error& error);

// The login result's `token` text (an empty one included), else US0004
// "VKM login response missing token payload" with the key "US0004.loginTokenPayloadMissing".
Result<std::string, ApiError> extract_vkm_login_token(const Value& result);

}  // namespace tessaro::adapters::vkm::infra::rest::response
