// Request helpers: the one way of asking a worker something and waiting for its answer.
//
// Every failure becomes an ApiError of a catalogue code the caller chooses, with the cause in the
// field "detail": "request timed out", "no responders" or "request failed", then ": " and the
// client's own words when it gives any. Those errors are logged once, here. A caller that needs a
// shorter wait than the client's request timeout puts its own deadline around the call; the
// abandoned request's late reply is discarded by the client.
//
// `request_json` writes a record with the record codec; `request_ack` sends a body the caller has
// encoded; both read the worker's acknowledgement with `decode_adapter_ack`. `nats_request` and
// `nats_request_with_timeout` are the same operations under the names some callers use.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_shared/wire/ack_decode.hpp"

namespace ozmira_shared::nats::request {

using error::ApiError;
using nats_client::NatsClient;
using nats_client::NatsMessage;

// The error of a failed request under `code`, logged.
ApiError request_failure_error(std::string_view code, const nats_client::NatsRequestError& failure);

// The error of a body that could not be encoded, logged.
ApiError encode_failure_error(std::string_view code, std::string_view encoder_message);

// Sends an already encoded body and waits for the first reply, for `timeout` or else the
// client's request timeout. The send failure is the error of `code` with "detail", logged.
boost::asio::awaitable<Result<NatsMessage>> nats_request_bytes(
    NatsClient client, std::string subject, std::string body, std::string code,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// request_ack_with: sends an encoded body, then hands the reply's payload to `decode` (the
// acknowledgement decoder of the reply's data type, called with the payload and `decode_code`)
// and returns what it gives.
template <class Decode>
auto request_ack_with(NatsClient client, std::string subject, std::string body,
                      std::string send_code, std::string decode_code, Decode decode,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt)
    -> boost::asio::awaitable<decltype(decode(std::string_view{}, std::string_view{}))> {
    auto reply = co_await nats_request_bytes(std::move(client), std::move(subject), std::move(body),
                                             std::move(send_code), timeout);
    if (!reply) co_return Err(std::move(reply).error());
    co_return decode(std::string_view(reply->payload), std::string_view(decode_code));
}

// request_json_with: encodes `record` with `encode` (Result<std::string, std::string>: the compact
// JSON text, or the encoder's message), then runs request_ack_with. An encoding failure is the
// error of `send_code` with the encoder's message in "detail", logged.
template <class Record, class Encode, class Decode>
auto request_json_with(NatsClient client, std::string subject, const Record& record,
                       std::string send_code, std::string decode_code, Encode encode, Decode decode,
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt)
    -> boost::asio::awaitable<decltype(decode(std::string_view{}, std::string_view{}))> {
    Result<std::string, std::string> body = encode(record);
    if (!body) co_return Err(encode_failure_error(send_code, body.error()));
    co_return co_await request_ack_with(std::move(client), std::move(subject), std::move(*body),
                                        std::move(send_code), std::move(decode_code),
                                        std::move(decode), timeout);
}

// Sends an encoded body and decodes the reply as the acknowledgement of T. No deadline of its
// own: the client's request timeout (120 s) applies unless `timeout` is given.
template <class T>
boost::asio::awaitable<Result<T>> request_ack(
    NatsClient client, std::string subject, std::string body, std::string send_code,
    std::string decode_code, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    co_return co_await request_ack_with(
        std::move(client), std::move(subject), std::move(body), std::move(send_code),
        std::move(decode_code),
        [](std::string_view payload, std::string_view code) {
            return decode_adapter_ack<T>(payload, code);
        },
        timeout);
}

namespace detail {
template <class T>
boost::asio::awaitable<Result<T>> failed_request(ApiError failure) {
    co_return Err(std::move(failure));
}
}  // namespace detail

// Writes `record` as compact JSON (the unit record as "null") and runs request_ack. The body is
// written before this returns, so the record need not outlive the call. A record that cannot be
// written (an enumeration value outside its declaration) is the error of `send_code`, logged,
// and nothing is sent.
template <class T, class Record>
boost::asio::awaitable<Result<T>> request_json(
    NatsClient client, std::string subject, const Record& record, std::string send_code,
    std::string decode_code, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    auto body = codec::write_text(record);
    if (!body)
        return detail::failed_request<T>(encode_failure_error(send_code, body.error().text()));
    return request_ack<T>(std::move(client), std::move(subject), std::move(*body),
                          std::move(send_code), std::move(decode_code), timeout);
}

template <class T, class Record>
boost::asio::awaitable<Result<T>> nats_request(NatsClient client, std::string subject,
                                               const Record& record, std::string send_code,
                                               std::string decode_code) {
    return request_json<T>(std::move(client), std::move(subject), record, std::move(send_code),
                           std::move(decode_code));
}

// The reply wait is `timeout` instead of the client's, and one code serves for every failure.
template <class T, class Record>
boost::asio::awaitable<Result<T>> nats_request_with_timeout(NatsClient client, std::string subject,
                                                            const Record& record,
                                                            std::chrono::milliseconds timeout,
                                                            std::string code) {
    return request_json<T>(std::move(client), std::move(subject), record, code, code, timeout);
}

}  // namespace ozmira_shared::nats::request
