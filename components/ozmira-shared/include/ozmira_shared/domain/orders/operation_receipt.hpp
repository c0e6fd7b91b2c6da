// What a worker reports about the order operations it was sent: the receipt that answers each
// operation request (inside NatsAck) and the order operation events of `order-operation.result.evt`
// ("receipt", "provider_received", "provider_result"). The front end hands receipts back too, in
// the audit events it appends.
//
// These messages carry the progress record of operation_progress.hpp, so they sit beside it.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/domain/orders/operation_progress.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/worker_event.hpp"
#include "ozmira_shared/wire/ack.hpp"

namespace ozmira_shared::domain::orders {

struct OrderOperationReceipt {
    std::string operation_id;
    OperationProgress progress;

    friend bool operator==(const OrderOperationReceipt&, const OrderOperationReceipt&) = default;
};

// The broker's verdict for one account of an operation. Strict: an unknown member fails.
struct ProviderOperationResult {
    std::string operation_id;
    std::string account;
    bool accepted = false;
    bool inferred =
        false;  // the worker inferred the verdict instead of receiving the broker's answer
    std::optional<error::ApiError> error;  // written as null when absent

    friend bool operator==(const ProviderOperationResult&,
                           const ProviderOperationResult&) = default;
};

// The broker has received the operation for an account. Read from an object only.
struct ProviderReceived {
    std::string operation_id;
    std::string account;

    friend bool operator==(const ProviderReceived&, const ProviderReceived&) = default;
};

// {"kind": "receipt" | "provider_received" | "provider_result", "data": {...}}.
struct OrderOperationEvent
    : std::variant<OrderOperationReceipt, ProviderReceived, ProviderOperationResult> {
    using variant::variant;
};

// An operation event as the worker publishes it on `order-operation.result.evt`: the route
// identity as `target` beside the event's "kind" and "data".
using OrderOperationWorkerEvent = nats::nats_payload::WorkerEvent<OrderOperationEvent>;

// The acknowledgement of an order operation request.
using OrderOperationAck = nats::NatsAck<OrderOperationReceipt>;

}  // namespace ozmira_shared::domain::orders

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OrderOperationReceipt> {
    using T = ozmira_shared::domain::orders::OrderOperationReceipt;
    static constexpr auto decl =
        record<T>("OrderOperationReceipt")
            .declared_in("ozmira_shared::nats::nats_payload::order_operation")
            .members(field("operation_id", &T::operation_id), field("progress", &T::progress));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::ProviderOperationResult> {
    using T = ozmira_shared::domain::orders::ProviderOperationResult;
    static constexpr auto decl =
        record<T>("ProviderOperationResult")
            .deny_unknown_members()
            .members(field("operation_id", &T::operation_id), field("account", &T::account),
                     field("accepted", &T::accepted), field("inferred", &T::inferred).defaulted(),
                     field("error", &T::error));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::ProviderReceived> {
    using T = ozmira_shared::domain::orders::ProviderReceived;
    static constexpr auto decl =
        record<T>("ProviderReceived")
            .serialized_name("variant OrderOperationEvent::ProviderReceived")
            .object_only()
            .members(field("operation_id", &T::operation_id), field("account", &T::account));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OrderOperationEvent> {
    using T = ozmira_shared::domain::orders::OrderOperationEvent;
    static constexpr auto decl = adjacently_tagged<T>(
        "OrderOperationEvent", "kind", "data", {"receipt", "provider_received", "provider_result"});
};

OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OrderOperationReceipt);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::ProviderOperationResult);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::ProviderReceived);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OrderOperationEvent);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OrderOperationAck);
OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OrderOperationWorkerEvent);
