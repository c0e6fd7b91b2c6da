// The amendment check between the programs: the desktop program asks the worker of a connection
// for the state of the orders of an amendment chain (and, with `reserve`, hands over the child
// order it means to submit); the worker answers with what it knows of them.
//
// The request travels as WorkerEvent<AmendmentCheck> (the route identity as `target` beside these
// members); the reply is the `data` of the acknowledgement.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/nats/nats_payload/worker_event.hpp"

namespace ozmira_shared::domain::orders {

struct AmendmentCheck {
    std::string account;                  // the trader account that owns the orders
    bool reserve = false;                 // also reserve `candidate` for the chain
    std::vector<std::string> native_ids;  // the broker ids to report, in the caller's order
    std::optional<nats::nats_payload::NewOutrightOrder> candidate;  // the intended child order

    friend bool operator==(const AmendmentCheck&, const AmendmentCheck&) = default;
};

using AmendmentCheckRequest = nats::nats_payload::WorkerEvent<AmendmentCheck>;

struct AmendmentSnapshot {
    nats::nats_payload::AuthDisconnectRequest target;  // the worker that answered
    std::vector<nats::nats_payload::Order> orders;     // what it knows of the requested orders
    std::vector<std::string> requested_ids;            // the ids it was asked about
    std::optional<std::string> reservation;            // the reserved child's native id

    friend bool operator==(const AmendmentSnapshot&, const AmendmentSnapshot&) = default;
};

}  // namespace ozmira_shared::domain::orders

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::AmendmentCheck> {
    using T = ozmira_shared::domain::orders::AmendmentCheck;
    static constexpr auto decl =
        record<T>("AmendmentCheck")
            .declared_in("ozmira_shared::domain::orders::amendment_check")
            .object_only()
            .members(field("account", &T::account), field("reserve", &T::reserve).defaulted(),
                     field("native_ids", &T::native_ids),
                     field("candidate", &T::candidate).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::AmendmentSnapshot> {
    using T = ozmira_shared::domain::orders::AmendmentSnapshot;
    static constexpr auto decl =
        record<T>("AmendmentSnapshot")
            .declared_in("ozmira_shared::domain::orders::amendment_check")
            .members(field("target", &T::target), field("orders", &T::orders),
                     field("requested_ids", &T::requested_ids),
                     field("reservation", &T::reservation));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::AmendmentCheck);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::AmendmentCheckRequest);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::AmendmentSnapshot);
