// NatsEnvelope: the outer record in which a worker may wrap its acknowledgement.
//
// The worker builds it with `NatsEnvelope<T>::wrap(ack)` (a fresh UTC timestamp with milliseconds
// and a fresh random UUID per reply, from the operating system's random source only: when that
// source fails the envelope is not made) and writes it at once with `codec::write_text`, so an
// envelope on the wire has exactly `payload`, `timestamp`, `request_id` and `version`. The desktop
// program keeps only `payload` (see ack_decode.hpp); nothing looks at the other members.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_shared/wire/ack.hpp"

namespace ozmira_shared::nats {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, the milliseconds truncated.
std::string envelope_timestamp(std::chrono::system_clock::time_point time);

// A version 4 UUID from 16 bytes of the operating system's random source, 36 lower-case
// characters; the system's text when that source fails (no weaker generator stands in).
Result<std::string, std::string> new_request_id();

template <class T>
struct NatsEnvelope {
    NatsAck<T> payload;
    std::string timestamp;
    std::string request_id;
    std::optional<std::string> correlation_id;
    std::optional<std::string> trace_id;
    std::string version = "1";
    std::map<std::string, std::string> meta;

    // The request id is new for every envelope, never taken from the request. Fails only when
    // the operating system's random source does (its text).
    static Result<NatsEnvelope, std::string> wrap(NatsAck<T> ack) {
        auto id = new_request_id();
        if (!id) return Err(std::move(id).error());
        NatsEnvelope envelope;
        envelope.timestamp = envelope_timestamp(std::chrono::system_clock::now());
        envelope.request_id = std::move(*id);
        envelope.payload = std::move(ack);
        return envelope;
    }

    friend bool operator==(const NatsEnvelope&, const NatsEnvelope&) = default;
};

}  // namespace ozmira_shared::nats

// Reading: `payload`, `timestamp` and `request_id` are required (in that order of complaint); a
// missing `version` is "1", missing or null identifiers are none, a missing `meta` is empty and
// its values must all be strings (a repeated key keeps the later value). Contents are not checked.
template <class T>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::NatsEnvelope<T>> {
    using E = ozmira_shared::nats::NatsEnvelope<T>;
    static constexpr auto decl =
        record<E>("NatsEnvelope")
            .members(field("payload", &E::payload), field("timestamp", &E::timestamp),
                     field("request_id", &E::request_id),
                     field("correlation_id", &E::correlation_id).omit_when_absent(),
                     field("trace_id", &E::trace_id).omit_when_absent(),
                     field("version", &E::version).defaulted(),
                     field("meta", &E::meta).defaulted().omit_when_absent());
};

// The envelope of the replies that return nothing, compiled once in the wire library.
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::NatsEnvelope<ozmira_shared::nats::EmptyData>);
