// decode_adapter_ack: the desktop program's one reader of a worker's reply.
//
//     auto products = decode_adapter_ack<std::vector<Product>>(reply_bytes, "MD0004");
//
// The reply is read as a bare NatsAck<T>, else as a NatsEnvelope<T> whose `payload` is kept; in
// both readings only white space may follow the value. Then:
// - neither reading works: the catalogue error of `decode_code` with "detail" = the envelope
//   reading's error text, logged once;
// - `ok` false with `error`: the worker's error exactly as sent;
// - `ok` false without `error`: the code's error with the message "adapter returned malformed ack"
//   (and so no key);
// - `ok` true with `data`: the data, any `error` ignored;
// - `ok` true without data: T read from null (EmptyData gives its value), else the code's error
//   with the message "adapter returned empty ack payload" and the code as key.
// Only the first case is logged. No size limit is applied to the reply.
#pragma once

#include <string_view>
#include <utility>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_shared/wire/ack.hpp"
#include "ozmira_shared/wire/envelope.hpp"

namespace ozmira_shared::nats {

namespace detail {
// The three errors the decoder builds itself; the first one is logged.
error::ApiError undecodable_reply_error(std::string_view decode_code, std::string_view detail);
error::ApiError malformed_ack_error(std::string_view decode_code);
error::ApiError empty_ack_error(std::string_view decode_code);
}  // namespace detail

template <class T>
Result<T, error::ApiError> decode_adapter_ack(std::string_view body, std::string_view decode_code) {
    NatsAck<T> ack;
    if (auto bare = codec::read_text<NatsAck<T>>(body)) {
        ack = std::move(*bare);
    } else {
        // The bare reading's error is dropped: a reply that is neither form is described by what
        // the envelope reading found.
        auto enveloped = codec::read_text<NatsEnvelope<T>>(body);
        if (!enveloped) {
            return Err(detail::undecodable_reply_error(decode_code, enveloped.error().text()));
        }
        ack = std::move(enveloped->payload);
    }

    if (!ack.ok) {
        if (ack.error) return Err(std::move(*ack.error));
        return Err(detail::malformed_ack_error(decode_code));
    }
    if (ack.data) return Result<T, error::ApiError>(std::in_place, std::move(*ack.data));
    if (auto from_null = codec::read_text<T>("null")) {
        return Result<T, error::ApiError>(std::in_place, std::move(*from_null));
    }
    return Err(detail::empty_ack_error(decode_code));
}

}  // namespace ozmira_shared::nats
