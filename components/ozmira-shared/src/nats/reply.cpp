/*
 * Publishes reply bytes and turns a failed publish into an error with the caller's code.
 */
#include "ozmira_shared/nats/reply.hpp"

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::nats::reply {

ApiError reply_failure(std::string_view code, std::string_view text) {
    // The client's wording travels in the "detail" field, leaving the code's own message as it is.
    return error::api_error_from_code(code).with_field("detail", text);
}

Result<void> publish_reply_bytes(const NatsClient& client, std::string_view subject,
                                 std::string_view bytes, std::string_view code) {
    auto sent = client.publish(subject, bytes);
    if (!sent) return Err(reply_failure(code, sent.error().text));
    return Ok;
}

}  // namespace ozmira_shared::nats::reply
