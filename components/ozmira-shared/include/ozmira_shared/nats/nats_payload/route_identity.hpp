// The worker route identity: which worker process (adapter kind, broker connection, generation)
// a request, an operation or an event belongs to.
//
// It is the whole body of the shared disconnect request and the `target` member of operation
// identities, order request bodies and worker events. Its reader is strict: an unknown member
// fails, so a body meant for another shape of identity is never taken for this one.
#pragma once

#include <cstdint>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

struct AuthDisconnectRequest {
    std::string adapter_type;  // "vkm", "cqg" or "ctp", as the worker was started; not checked here
    std::string connection_id;
    std::uint64_t worker_generation = 0;

    friend bool operator==(const AuthDisconnectRequest&, const AuthDisconnectRequest&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::AuthDisconnectRequest> {
    using T = ozmira_shared::nats::nats_payload::AuthDisconnectRequest;
    static constexpr auto decl = record<T>("AuthDisconnectRequest")
                                     .deny_unknown_members()
                                     .members(field("adapter_type", &T::adapter_type),
                                              field("connection_id", &T::connection_id),
                                              field("worker_generation", &T::worker_generation));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::AuthDisconnectRequest);
