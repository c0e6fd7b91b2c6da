// Answering a request: the acknowledgement {ok, data, error} published on the request's reply
// subject, either inside a fresh envelope or bare.
//
// The caller chooses the form, builds the acknowledgement, passes the reply subject it took from
// the request and names the catalogue code under which a failure of the reply itself is reported:
// that error carries the client's text in "detail" and is not logged here (the caller knows what
// the reply was for). Both operations return as soon as the client has taken the message: they
// neither wait for delivery nor flush, and a failed reply is never retried.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_shared/wire/ack.hpp"
#include "ozmira_shared/wire/envelope.hpp"

namespace ozmira_shared::nats::reply {

using error::ApiError;
using nats_client::NatsClient;

// The error of `code` with "detail" = `text`: how a reply that could not go out is reported.
ApiError reply_failure(std::string_view code, std::string_view text);

// Publishes already written bytes on `subject` (no reply subject of its own, no headers). A
// refused publish is the error of `code` with "detail" = the client's text.
Result<void> publish_reply_bytes(const NatsClient& client, std::string_view subject,
                                 std::string_view bytes, std::string_view code);

// The acknowledgement inside a new envelope (fresh UTC timestamp and random request id, version
// "1"): {"payload":{...},"timestamp":"...","request_id":"...","version":"1"}. When the system's
// random source fails, nothing is sent and the result is the error of `code` with that text.
template <class T>
Result<void> reply_with_payload(const NatsClient& client, std::string_view reply_subject,
                                NatsAck<T> ack, std::string_view code) {
    const auto envelope = NatsEnvelope<T>::wrap(std::move(ack));
    if (!envelope) return Err(reply_failure(code, envelope.error()));
    std::string bytes;
    bytes.reserve(128);
    if (auto written = codec::write_text(bytes, *envelope); !written) {
        return Err(reply_failure(code, written.error().text()));
    }
    return publish_reply_bytes(client, reply_subject, bytes, code);
}

// The acknowledgement itself, without envelope.
template <class T>
Result<void> publish_request_payload(const NatsClient& client, std::string_view subject,
                                     const NatsAck<T>& ack, std::string_view code) {
    std::string bytes;
    bytes.reserve(128);
    if (auto written = codec::write_text(bytes, ack); !written)
        return Err(reply_failure(code, written.error().text()));
    return publish_reply_bytes(client, subject, bytes, code);
}

}  // namespace ozmira_shared::nats::reply
