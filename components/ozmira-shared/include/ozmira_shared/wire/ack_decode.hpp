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

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozmira_shared/codec/api.hpp"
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

// The reader of the reply's `data`: reads a T into `target` (a std::optional<T>). The reply around
// it (bare acknowledgement or envelope) is read by one compiled body for every data type.
struct AckDataReader {
    void* target;
    bool (*read)(codec::detail::TextReader& r, void* target);
    void (*reset)(void* target);
};

struct AckHead {
    bool ok = false;
    std::optional<error::ApiError> error;
};

// The bare reading, else the envelope's; on failure the envelope reading's error text.
Result<AckHead, std::string> read_ack(std::string_view body, const AckDataReader& data);
}  // namespace detail

template <class T>
Result<T, error::ApiError> decode_adapter_ack(std::string_view body, std::string_view decode_code) {
    std::optional<T> data;
    const detail::AckDataReader reader{
        &data,
        [](codec::detail::TextReader& r, void* target) {
            return codec::Codec<T>::read(r, static_cast<std::optional<T>*>(target)->emplace());
        },
        [](void* target) { static_cast<std::optional<T>*>(target)->reset(); }};
    auto head = detail::read_ack(body, reader);
    if (!head) return Err(detail::undecodable_reply_error(decode_code, head.error()));

    if (!head->ok) {
        if (head->error) return Err(std::move(*head->error));
        return Err(detail::malformed_ack_error(decode_code));
    }
    if (data) return Result<T, error::ApiError>(std::in_place, std::move(*data));
    if (auto from_null = codec::read_text<T>("null")) {
        return Result<T, error::ApiError>(std::in_place, std::move(*from_null));
    }
    return Err(detail::empty_ack_error(decode_code));
}

}  // namespace ozmira_shared::nats
