/*
 * Sends a request over NATS and awaits its answer, turning failures into errors that carry the
 * caller's code and the failure's description.
 */
#include "ozmira_shared/nats/request.hpp"

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::nats::request {
namespace asio = boost::asio;

ApiError request_failure_error(std::string_view code,
                               const nats_client::NatsRequestError& failure) {
    return error::api_error_with_detail(code, failure.describe());
}

ApiError encode_failure_error(std::string_view code, std::string_view encoder_message) {
    return error::api_error_with_detail(code, encoder_message);
}

// The strings are taken by value because the coroutine can suspend: `code` is read after the wait,
// when a view's text might be gone.
asio::awaitable<Result<NatsMessage>> nats_request_bytes(
    NatsClient client, std::string subject, std::string body, std::string code,
    std::optional<std::chrono::milliseconds> timeout) {
    auto reply = co_await client.request(std::move(subject), std::move(body), timeout);
    if (!reply) co_return Err(request_failure_error(code, reply.error()));
    co_return std::move(*reply);
}

}  // namespace ozmira_shared::nats::request
