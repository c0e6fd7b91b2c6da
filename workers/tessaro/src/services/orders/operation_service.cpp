/*
 * Decides whether an incoming order request may reach the adapter, and reports what became of it.
 * A request passes through build_operation_identity, which parses it, splits off "operation",
 * checks the rest against it and ends by registering a record. That record then travels with the
 * handler until reply_order_operation turns it into the final answer. Both public ways in share
 * admit_order_operation_now and differ only in who publishes the receipt. The operation registry
 * is the state shared between admission and reply, and an admitted request settles there even when
 * nobody waits for an answer.
 */
#include "services/orders/operation_service.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "infra/time/unix_time.hpp"
#include "messaging/nats_service.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::services::orders::operation_service {
namespace asio = boost::asio;
namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
namespace nats = ozmira_shared::nats;
namespace orders = ozmira_shared::domain::orders;
using nats::nats_payload::AuthDisconnectRequest;
using ozmira_shared::error::ApiError;

namespace {

constexpr std::string_view kOperationMember = "operation";

// Most checks in this file refuse with this one key, so the sender learns that the request was
// refused but not which check failed.
ApiError operation_invalid() {
    return orders::order_error("operationInvalid");
}

// The body's member "operation", taken out of the object; none when there is no such member.
std::optional<codec::Value> take_operation(codec::Value& body) {
    // The caller must have established that the body is an object.
    auto& members = body.as_object();
    const auto it = std::find_if(members.begin(), members.end(), [](const codec::Value::Member& m) {
        return m.first == kOperationMember;
    });
    if (it == members.end()) return std::nullopt;
    // The value is moved out before the erase, which destroys the member. The body that remains is
    // what gets hashed and decoded afterwards.
    codec::Value operation = std::move(it->second);
    members.erase(it);
    return operation;
}

// Whether the body implies exactly the identity's action and accounts, and only order ids the
// identity names.
bool scope_matches(const orders::OperationScope& scope, const OperationIdentity& identity) {
    // Action and accounts must be equal, while order ids need only be a subset. With an identity
    // naming orders a and b, a body naming just a passes, one naming a and c fails, and one naming
    // no order passes.
    if (scope.action != identity.action || scope.accounts != identity.accounts) return false;
    return std::all_of(
        scope.order_ids.begin(), scope.order_ids.end(), [&identity](const std::string& id) {
            return std::find(identity.order_ids.begin(), identity.order_ids.end(), id) !=
                   identity.order_ids.end();
        });
}

// The order request subjects of a worker, in the order request_scope tells them apart.
Result<std::vector<std::string>> build_order_request_subjects(const WorkerIdentity& identity) {
    auto outright = nats::outright_order_ops_req_subject(identity);
    if (!outright) return Err(std::move(outright).error());
    auto strategy = nats::strategy_order_ops_req_subject(identity);
    if (!strategy) return Err(std::move(strategy).error());
    return std::vector<std::string>{std::move(*outright), std::move(*strategy)};
}

// The scope of the body for the subject it came on; none when it does not read as that subject's
// request (a strategy request on the outright subject, say).
Result<std::optional<orders::OperationScope>> request_scope(const std::string& subject,
                                                            const codec::Value& body,
                                                            const AuthDisconnectRequest& route) {
    // The expected subjects are built from the registry's route, not from anything the message
    // says about itself.
    auto identity = build_worker_identity(route.adapter_type, route.connection_id);
    if (!identity) return Err(std::move(identity).error());
    auto found = ::tessaro::infra::messaging::find_command_subject(build_order_request_subjects,
                                                                   *identity, subject);
    if (!found) return Err(std::move(found).error());
    // The number is the position in the list from build_order_request_subjects: 0 is outright, 1
    // is strategy. Reordering that list without changing these branches would decode each request
    // as the other type. A subject matching neither falls through to the empty scope at the end.
    if (*found == std::optional<std::size_t>(0)) {
        auto request = codec::read_value<nats::nats_payload::OutrightOrderRequest>(body);
        // A body that does not decode gives an empty scope rather than an error. The caller turns
        // that into operationInvalid, whereas errors from building the identity or the subjects
        // keep their own key.
        if (!request) return std::optional<orders::OperationScope>();
        return std::optional(orders::outright_operation_scope(*request));
    }
    if (*found == std::optional<std::size_t>(1)) {
        auto request = codec::read_value<nats::nats_payload::StrategyOrderRequest>(body);
        if (!request) return std::optional<orders::OperationScope>();
        return std::optional(orders::strategy_operation_scope(*request));
    }
    return std::optional<orders::OperationScope>();
}

// The operation id of a refused body, when it can be read: a well-formed UUID in
// operation.operation_id of a body that parses as JSON.
std::optional<std::string> recover_operation_id(std::string_view payload) {
    // A body refused for its length comes through here too, so the limit is applied again to keep
    // it from being parsed after all.
    if (payload.size() > kMaxOperationPayloadBytes) return std::nullopt;
    // The payload is parsed afresh because build_operation_identity keeps its own tree to itself
    // and takes "operation" out of it.
    auto body = codec::parse_value(payload);
    if (!body || !body->is_object()) return std::nullopt;
    const codec::Value* operation = body->find(kOperationMember);
    if (operation == nullptr || !operation->is_object()) return std::nullopt;
    const codec::Value* id = operation->find("operation_id");
    // Text that is not a UUID counts as no id, so the sender gets the plain error instead of a
    // receipt for an operation it could not match.
    if (id == nullptr || !id->is_string() || !orders::parses_as_uuid(id->as_string()))
        return std::nullopt;
    return id->as_string();
}

// A template because each kind of event data has its own written form. The codec's error is
// reduced to false, which write_targeted_operation_event reports as operationInvalid.
template <class Data>
bool append_event(std::string& out, const AuthDisconnectRequest& target, std::string_view kind,
                  const Data& data) {
    return codec::write_text(out, TargetedOperationEvent<Data>{target, std::string(kind), data})
        .has_value();
}

}  // namespace

// The clock is read once per admission, so the deadline check and the registration work with the
// same instant. The registry pointer may be null here; build_operation_identity refuses the
// request in that case.
AdmissionContext process_admission_context() {
    return AdmissionContext{operation_registry::installed_operation_registry(),
                            infra::time::now_unix_ms()};
}

// The caller must already have taken "operation" out, as this function does not. The expected hash
// sits inside that member, so a hash that covered it would depend on itself.
Result<std::string> compute_operation_payload_hash(const codec::Value& body) {
    auto hash = codec::payload_hash(body);
    if (!hash) return Err(operation_invalid());
    return std::move(*hash);
}

// The steps run from cheap to costly and registration comes last, so a request that fails a check
// leaves nothing behind in the registry.
Result<std::shared_ptr<OperationRecord>> build_operation_identity(const NatsMessage& message,
                                                                  const AdmissionContext& context) {
    // The limit itself is allowed: 131072 bytes pass, 131073 are refused.
    if (message.payload.size() > kMaxOperationPayloadBytes) return Err(operation_invalid());
    // The desktop program journals every order operation before sending it, so a body that is not
    // a JSON object carrying "operation" cannot be one of its requests: it is refused, never
    // dispatched.
    auto parsed = codec::parse_value(message.payload);
    if (!parsed || !parsed->is_object()) return Err(operation_invalid());
    codec::Value body = std::move(*parsed);
    auto operation = take_operation(body);
    if (!operation) return Err(operation_invalid());

    // Must stay ahead of the route() call below, which needs a registry.
    if (context.registry == nullptr) return Err(operation_invalid());
    auto identity = codec::read_value<OperationIdentity>(*operation);
    if (!identity) return Err(operation_invalid());
    // One copy of the route serves both the identity check and the subject match, so the two
    // cannot judge by different routes.
    const AuthDisconnectRequest route = context.registry->route();
    if (!orders::validate_operation_identity(*identity, route, context.now_ms))
        return Err(operation_invalid());

    // By now the body has lost its "operation" member, which is the form the hash is defined over.
    auto hash = compute_operation_payload_hash(body);
    if (!hash) return Err(std::move(hash).error());
    if (*hash != identity->payload_hash) return Err(operation_invalid());

    auto scope = request_scope(message.subject, body, route);
    if (!scope) return Err(std::move(scope).error());
    // Two levels are tested: an empty scope means the body did not fit its subject, and a filled
    // one must still agree with the identity.
    if (!*scope || !scope_matches(**scope, *identity)) return Err(operation_invalid());

    // Errors from the registry pass through unchanged, which is how its own refusals keep their
    // keys.
    return context.registry->insert_operation_record(std::move(*identity), context.now_ms);
}

Result<std::string> write_targeted_operation_event(const OrderOperationEvent& event,
                                                   const AuthDisconnectRequest& target) {
    std::string out;
    out.reserve(128);
    // The visitor picks the kind text from the static type of the data, so kind and data cannot
    // disagree.
    const bool written = std::visit(
        [&](const auto& data) {
            using Data = std::remove_cvref_t<decltype(data)>;
            if constexpr (std::is_same_v<Data, orders::OrderOperationReceipt>) {
                return append_event(out, target, "receipt", data);
            } else if constexpr (std::is_same_v<Data, orders::ProviderReceived>) {
                return append_event(out, target, "provider_received", data);
            } else {
                // This branch takes every remaining alternative. A type added to the event variant
                // would be published as "provider_result" until it gets a branch of its own.
                return append_event(out, target, "provider_result", data);
            }
        },
        static_cast<const OrderOperationEvent::variant&>(event));
    if (!written) return Err(operation_invalid());
    return out;
}

Result<void> publish_order_operation_event(const NatsClient& client,
                                           const OperationIdentity& identity,
                                           const OrderOperationEvent& event) {
    // Generation 0 is not accepted as a target, and the event is refused before a subject or
    // payload is built.
    if (identity.target.worker_generation == 0) return Err(operation_invalid());
    auto scope = build_worker_identity(identity.target.adapter_type, identity.target.connection_id);
    if (!scope) return Err(std::move(scope).error());
    auto subject = nats::order_operation_result_evt_subject(*scope);
    if (!subject) return Err(std::move(subject).error());
    auto payload = write_targeted_operation_event(event, identity.target);
    if (!payload) return Err(std::move(payload).error());
    // Only a failed publish gets the key operationUnavailable; the errors above are returned as
    // they came.
    if (auto published = client.publish(*subject, *payload); !published)
        return Err(orders::order_error("operationUnavailable")
                       .with_field("detail", published.error().text));
    return Ok;
}

void log_operation_admission_error(const ApiError& error) {
    // Checked first so that the error text is not built when warnings are switched off.
    if (!logging::log_enabled(logging::Level::Warn, kTarget)) return;
    const logging::LogField fields[] = {{"error", ozmira_shared::error::to_display_string(error)}};
    logging::log_event(logging::Level::Warn, kTarget,
                       "failed to publish adapter admission milestone", fields);
}

asio::awaitable<Result<AdmissionOutcome>> admit_order_operation(NatsClient client,
                                                                const NatsMessage& message,
                                                                std::string_view reply_code) {
    const AdmissionContext context = process_admission_context();
    // The context lives in this coroutine's frame and the inner coroutine holds only a reference
    // to it. Awaiting here keeps it alive until the inner one has finished; returning the inner
    // awaitable directly would not.
    auto outcome = co_await admit_order_operation(std::move(client), message, reply_code, context);
    co_return outcome;
}

namespace {

// Admission on the calling thread; the receipt of an admitted operation is published here when
// `publish_receipt`, else handed back.
Result<AdmissionOutcome> admit_order_operation_now(const NatsClient& client,
                                                   const NatsMessage& message,
                                                   std::string_view reply_code,
                                                   const AdmissionContext& context,
                                                   bool publish_receipt) {
    auto built = build_operation_identity(message, context);
    if (built) {
        std::shared_ptr<OperationRecord> record = std::move(*built);
        // The snapshot is taken before the handler gets the record, so the receipt shows the state
        // at admission and not later progress.
        OrderOperationEvent receipt{operation_registry::snapshot_operation_record(*record)};
        if (!publish_receipt)
            return AdmissionOutcome{AdmissionOutcome::Kind::Continue, std::move(record),
                                    std::move(receipt)};
        // A failed publication does not undo the admission. The empty receipt in the outcome tells
        // the caller that nothing is left to publish.
        publish_admission_receipt(client, record->identity(), receipt);
        return AdmissionOutcome{AdmissionOutcome::Kind::Continue, std::move(record), std::nullopt};
    }

    ApiError refusal = std::move(built).error();
    // With nobody to answer the outcome is still Answered, because the handler must stop either
    // way.
    if (message.reply.empty())
        return AdmissionOutcome{AdmissionOutcome::Kind::Answered, nullptr, std::nullopt};
    Result<void> answered = Ok;
    if (auto operation_id = recover_operation_id(message.payload)) {
        orders::OperationProgress progress;
        // An error that leaves the outcome open must not be reported as a rejection, since the
        // order may have taken effect. It is marked unknown; any other refusal is recorded in the
        // progress as the reason.
        if (orders::has_unknown_outcome(refusal)) {
            progress.mark_outcome_unknown();
        } else {
            operation_registry::advance_operation_state(progress, std::move(refusal));
        }
        // A refusal with a readable id goes out as a successful acknowledgement whose receipt
        // carries the refusal. For example, a hash mismatch under a valid UUID takes this path,
        // while a body of [] gets the failure acknowledgement below.
        answered = nats::reply::reply_with_payload(
            client, message.reply,
            orders::OrderOperationAck::success(
                orders::OrderOperationReceipt{std::move(*operation_id), std::move(progress)}),
            reply_code);
    } else {
        answered = nats::reply::reply_with_payload(
            client, message.reply, orders::OrderOperationAck::failure(std::move(refusal)),
            reply_code);
    }
    if (!answered) return Err(std::move(answered).error());
    return AdmissionOutcome{AdmissionOutcome::Kind::Answered, nullptr, std::nullopt};
}

}  // namespace

void publish_admission_receipt(const NatsClient& client, const OperationIdentity& identity,
                               const OrderOperationEvent& receipt) {
    auto published = publish_order_operation_event(client, identity, receipt);
    if (!published) log_operation_admission_error(published.error());
}

asio::awaitable<Result<AdmissionOutcome>> admit_order_operation(NatsClient client,
                                                                const NatsMessage& message,
                                                                std::string_view reply_code,
                                                                const AdmissionContext& context) {
    // Nothing is awaited, so once started this runs to its end without suspending.
    co_return admit_order_operation_now(client, message, reply_code, context, true);
}

Result<AdmissionOutcome> admit_order_operation_unpublished(const NatsClient& client,
                                                           const NatsMessage& message,
                                                           std::string_view reply_code,
                                                           const AdmissionContext& context) {
    return admit_order_operation_now(client, message, reply_code, context, false);
}

// The coroutine owns its client, subject, acknowledgement and record, but reply_code is a view
// whose text must outlive it.
asio::awaitable<Result<void>> reply_order_operation(NatsClient client, std::string reply_subject,
                                                    HandlerAck ack,
                                                    std::shared_ptr<OperationRecord> record,
                                                    std::string_view reply_code) {
    // The handler is done with the operation: it is no longer in flight, answered or not.
    if (record) {
        // Done ahead of the check for an empty reply subject; after it, operations sent without
        // one would stay in flight. The shared pointer keeps the record usable below even if the
        // registry lets go of it.
        if (auto* registry = operation_registry::installed_operation_registry())
            registry->settle_operation(record->identity().operation_id);
    }
    if (reply_subject.empty()) co_return Ok;  // nobody to answer
    if (record) {
        // The handler's acknowledgement is folded into the record, so even a failed one is sent
        // inside a successful acknowledgement and the receipt tells the outcome.
        auto receipt = operation_registry::settle_operation_from_reply(*record, ack);
        co_return nats::reply::reply_with_payload(
            client, reply_subject, orders::OrderOperationAck::success(std::move(receipt)),
            reply_code);
    }
    co_return nats::reply::reply_with_payload(client, reply_subject, std::move(ack), reply_code);
}

}  // namespace tessaro::services::orders::operation_service
