// WorkerEvent<T>: how a worker publishes an order, fill or connection status event: one JSON
// object with the worker's route identity as an optional leading `target` and, beside it, the
// members of the payload record.
//
// `target` is left out while the worker has no runtime identity; null reads as absent, a second
// `target` fails. Every other member is handed to the payload's reader; a failure of either fails
// the whole event. Only the object form is read.
#pragma once

#include <optional>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

namespace ozmira_shared::nats::nats_payload {

template <class T>
struct WorkerEvent {
    std::optional<AuthDisconnectRequest> target;
    T payload;

    friend bool operator==(const WorkerEvent&, const WorkerEvent&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <class T>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::WorkerEvent<T>> {
    using W = ozmira_shared::nats::nats_payload::WorkerEvent<T>;
    static constexpr auto decl = record<W>("WorkerEvent")
                                     .members(field("target", &W::target).omit_when_absent(),
                                              field("payload", &W::payload).flatten());
};
