// Admission of order operations: the first step of every adapter's order handler, before a body is
// decoded for broker work.
//
// An order request carries the operation identity the desktop program journaled before sending it
// (the member "operation"). Admission proves that the request is intact (its payload hash), meant
// for this very worker (its target), still within its deadline, consistent with its identity (the
// accounts, action and order ids the body implies) and not a second copy of a live operation; it
// registers the operation and publishes its "receipt" on order-operation.result.evt before any
// broker work (or hands it to an adapter that publishes it right after its command is written,
// holding the broker's answers of the operation until then). A refused operation is answered at
// once. When the adapter is done, reply_order_operation answers with the operation's receipt, which
// tells the desktop program whether it was refused, dispatched or of unknown outcome.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::services::orders::operation_service {

using operation_registry::HandlerAck;
using operation_registry::OperationIdentity;
using operation_registry::OperationRecord;
using operation_registry::OperationRegistry;
using ozmira_shared::domain::orders::OrderOperationEvent;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;

inline constexpr std::string_view kTarget = "tessaro::services::orders::operation_service";
// Bodies longer than this are refused before they are parsed.
inline constexpr std::size_t kMaxOperationPayloadBytes = 131'072;

struct AdmissionOutcome {
    enum class Kind : std::uint8_t {
        Continue,  // admitted: `record` holds the registered operation
        Answered,  // refused and answered already (or nobody to answer): the handler stops
    };
    Kind kind = Kind::Continue;
    std::shared_ptr<OperationRecord> record;
    // An admitted operation's receipt as of its admission, when admission left its publication
    // to the caller (admit_order_operation_unpublished).
    std::optional<OrderOperationEvent> receipt;
};

// What admission needs besides the message: the registry (none before installation) and the time.
struct AdmissionContext {
    OperationRegistry* registry = nullptr;
    std::uint64_t now_ms = 0;
};

// The context of this process: its installed registry and the wall clock now.
AdmissionContext process_admission_context();

// The checks and the registration. A record: admitted. An error: refused (OR0001.operationInvalid,
// also for a body that is not a JSON object or has no "operation", unless another key is named: the
// registry's duplicate and backlog refusals, a subject builder's error).
Result<std::shared_ptr<OperationRecord>> build_operation_identity(const NatsMessage& message,
                                                                  const AdmissionContext& context);

// SHA-256 over the compact text of the body's value tree without "operation" (objects sorted by
// name at every depth), 64 lower-case hex digits.
Result<std::string> compute_operation_payload_hash(const ozmira_shared::codec::Value& body);

// Publishes the event with the operation's route as `target` on order-operation.result.evt
// (OR0001.operationUnavailable with the client's text as "detail" when the client refuses it). It
// is published where it is made, as
// the prices are: the client's publish does not wait for the server, and the write deadline of its
// connection bounds a server that stops reading.
Result<void> publish_order_operation_event(const NatsClient& client,
                                           const OperationIdentity& identity,
                                           const OrderOperationEvent& event);

// Admission as a whole: build the identity; publish the receipt of an admitted operation (a failure
// is logged and admission goes on); answer a refused one (a rejection receipt when its operation id
// is readable, else the error) and return Answered. An error only when that answer failed.
boost::asio::awaitable<Result<AdmissionOutcome>> admit_order_operation(NatsClient client,
                                                                       const NatsMessage& message,
                                                                       std::string_view reply_code);
boost::asio::awaitable<Result<AdmissionOutcome>> admit_order_operation(
    NatsClient client, const NatsMessage& message, std::string_view reply_code,
    const AdmissionContext& context);

// Admission as above on the calling thread (it never waits), except that an admitted operation's
// receipt is not published but handed back in `receipt`: for an adapter that writes the command
// first and publishes the receipt (publish_admission_receipt) right after, holding the back end's
// answers of the operation until then.
Result<AdmissionOutcome> admit_order_operation_unpublished(const NatsClient& client,
                                                           const NatsMessage& message,
                                                           std::string_view reply_code,
                                                           const AdmissionContext& context);

// Publishes an admission receipt; a failure is logged (the desktop program learns the outcome from
// the reply all the same).
void publish_admission_receipt(const NatsClient& client, const OperationIdentity& identity,
                               const OrderOperationEvent& receipt);

// The final answer: with a record, its settled receipt as {ok: true, data}; without, the handler's
// own acknowledgement unchanged. Enveloped.
boost::asio::awaitable<Result<void>> reply_order_operation(NatsClient client,
                                                           std::string reply_subject,
                                                           HandlerAck ack,
                                                           std::shared_ptr<OperationRecord> record,
                                                           std::string_view reply_code);

// The WARN line of a receipt that could not be published.
void log_operation_admission_error(const ozmira_shared::error::ApiError& error);

// The payload of order-operation.result.evt: the operation's route, then the event's kind and data.
template <class Data>
struct TargetedOperationEvent {
    ozmira_shared::nats::nats_payload::AuthDisconnectRequest target;
    std::string kind;
    Data data;
};

// The event as it is published; OR0001.operationInvalid when a value has no written form.
Result<std::string> write_targeted_operation_event(
    const OrderOperationEvent& event,
    const ozmira_shared::nats::nats_payload::AuthDisconnectRequest& target);

}  // namespace tessaro::services::orders::operation_service

template <class Data>
struct ozmira_shared::codec::Describe<
    tessaro::services::orders::operation_service::TargetedOperationEvent<Data>> {
    using T = tessaro::services::orders::operation_service::TargetedOperationEvent<Data>;
    static constexpr auto decl =
        record<T>("TargetedOperationEvent")
            .members(field("target", &T::target), field("kind", &T::kind), field("data", &T::data));
};
