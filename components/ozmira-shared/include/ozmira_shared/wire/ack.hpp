// NatsAck: the body with which a worker answers a request of the desktop program.
//
// Written only by the worker (`codec::write_text(ack)`: `ok`, then `data` or `error`, compact) and
// read only by the desktop program (`decode_adapter_ack` in ack_decode.hpp, or
// `codec::read_value<NatsAck<OrderOperationReceipt>>` for order operations). It travels bare or as
// the `payload` of a NatsEnvelope (envelope.hpp).
#pragma once

#include <optional>
#include <utility>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_shared::nats {

// The data record of the reply kinds that return nothing: written as null, reads only null.
using EmptyData = codec::Unit;

template <class T>
struct NatsAck {
    bool ok = false;
    std::optional<T> data;
    std::optional<error::ApiError> error;

    // The only two shapes a worker writes.
    static NatsAck success(T value) { return NatsAck{true, std::move(value), std::nullopt}; }
    static NatsAck failure(error::ApiError failure) {
        return NatsAck{false, std::nullopt, std::move(failure)};
    }

    friend bool operator==(const NatsAck&, const NatsAck&) = default;
};

}  // namespace ozmira_shared::nats

// Members are written in this order and only when set; null or a missing member reads as none.
// A missing `ok` fails; a `data` that is not T's form fails the whole acknowledgement.
template <class T>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::NatsAck<T>> {
    using A = ozmira_shared::nats::NatsAck<T>;
    static constexpr auto decl = record<A>("NatsAck").members(
        field("ok", &A::ok), field("data", &A::data).omit_when_absent(),
        field("error", &A::error).omit_when_absent());
};

// The acknowledgement of the replies that return nothing, compiled once in the wire library.
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::NatsAck<ozmira_shared::nats::EmptyData>);
