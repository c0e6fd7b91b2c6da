/*
 * Carries one order message from admission to answer, as a chain of coroutines sharing one
 * `CtpOrderWork`. After admission the body is parsed and its route, account and registry state are
 * checked; a new order or a cancel is then reduced to a `CtpOutgoingRequest`, and both kinds leave
 * through the same sending steps. Those steps write the registry before the native command runs,
 * so a failed send has an entry and a request in flight to settle. Changed orders collect in the
 * registry and are published after the operation, whether it succeeded or not, and before the
 * reply. Errors travel up as `Result` values and become the answer at the top.
 */
#include "adapters/ctp/services/orders/order_handler.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/orders/order_record.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/native_command.hpp"
#include "adapters/ctp/services/accounts/session.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "adapters/ctp/services/orders/amendment.hpp"
#include "adapters/ctp/services/orders/order_checks.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "api/orders/order_request_readers.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::adapters::ctp::services::orders {
namespace asio = boost::asio;
namespace nats = ozmira_shared::nats;
namespace operation_service = tessaro::services::orders::operation_service;
namespace operation_registry = tessaro::services::orders::operation_registry;
namespace stages = deadline::stages;
using lifecycle::CtpAccountState;
using lifecycle::CtpSessionContext;
using nats::nats_client::NatsClient;
using nats::nats_client::NatsMessage;
using operation_service::HandlerAck;
using operation_service::OperationRecord;
using ozmira_shared::dtos::orders::AmendmentGuard;
using OperationPointer = std::shared_ptr<OperationRecord>;

// Compares the error's key with a fixed list. An error without a key, or with one outside the list
// such as CT0001.invalidOrder, leaves the session running and is merely answered.
bool ctp_order_error_ends_session(const ApiError& error) {
    static constexpr std::array<std::string_view, 8> kSessionLevel = {
        "CT0001.queryFailed",       "CT0001.queryTimeout",       "CT0001.nativeTimeout",
        "CT0001.nativeFailure",     "CT0001.orderUnresolved",    "CT0001.callbackOverflow",
        "CT0001.tradingDayChanged", "CT0001.requestDisconnected"};
    if (!error.error_key) return false;
    for (const std::string_view key : kSessionLevel) {
        if (*error.error_key == key) return true;
    }
    return false;
}

// Two results are nested here: the outer one belongs to the stage, which fails when its time runs
// out, the inner one to the reply itself. Both have to be looked at, since a stage that ended in
// time can still hold a reply that failed.
asio::awaitable<Result<void>> acknowledge_ctp_order_request(const NatsClient& client,
                                                            std::string reply_subject,
                                                            OperationPointer record,
                                                            HandlerAck ack) {
    // Creating the awaitable does not start it; the reply begins once the stage awaits it, so its
    // whole run counts against the stage's time.
    auto replying = operation_service::reply_order_operation(
        client, std::move(reply_subject), std::move(ack), std::move(record), "CT0001");
    auto replied = co_await deadline::run_ctp_stage(stages::kOrderAck, std::move(replying));
    if (!replied) co_return Err(std::move(replied).error());
    co_return std::move(*replied);
}

namespace {

// Everything one order operation works on; the handler's caller owns all of it.
struct CtpOrderWork {
    CtpSessionContext& context;
    CtpOrderSession& orders;
    const CtpAccountState& account;
    const NatsClient& client;
    const WorkerIdentity& identity;
    native::CtpNativeSession& session;
    // May be null; the sending steps test it before each use, so an order can go out without an
    // operation record.
    OperationPointer record;
};

// A native request ready to go out: the order it is for, its record, and for a new order what
// the registry will hold of it.
struct CtpOutgoingRequest {
    std::string reference;
    domain::orders::CtpOrderInsertRecord native_record{};
    bool is_cancel = false;
    // Empty for a cancel, whose order is in the registry already; the sending steps then skip
    // registration.
    std::optional<CtpPreparedOrder> registration;
    const AmendmentGuard* guard = nullptr;  // a replacement's, checked again before sending
};

// The login's worker route as the request must name it.
WorkerRuntimeIdentity ctp_worker_route(const CtpOrderRegistry& registry) {
    return {registry.target.adapter_type, registry.target.connection_id,
            registry.target.worker_generation};
}

// The native outcome of a request that went out and failed.
ApiError settle_failed_request(CtpOrderWork& work, const CtpOutgoingRequest& request,
                               std::int32_t request_id, ApiError failure) {
    // Takes the request out of flight first, as its id will not be settled by a later answer, then
    // splits on whether the front may have received it. A definite failure is recorded on the
    // operation; an uncertain one marks the entry and changes the error. If this bookkeeping
    // fails, its own error is returned in place of the send's.
    CtpOrderRegistry& registry = work.orders.registry;
    registry.in_flight_requests.erase(request_id);
    ApiError result = std::move(failure);
    if (!ctp_order_outcome_uncertain(result)) {
        // It never left the worker: a new order is refused for good.
        if (!request.is_cancel) {
            // A refused cancel skips this: the order it was meant for still stands and must keep
            // its status.
            if (auto rejected =
                    domain::orders::mark_ctp_order_rejected(registry, request.reference);
                !rejected)
                return std::move(rejected).error();
        }
        if (work.record) operation_registry::record_operation_outcome(*work.record, result);
    } else {
        // The order may be live at the front, so it is flagged instead of rejected; calling it
        // rejected could invite a second order for the same position.
        if (auto flagged = flag_ctp_order_entry(registry, request.reference); !flagged)
            return std::move(flagged).error();
        result = ctp_order_unresolved(result);
    }
    // Stored after the branches so that the registry holds the same error the caller receives,
    // including the replacement made for an uncertain outcome.
    if (auto stored = store_ctp_order_error(registry, request.reference, result); !stored)
        return std::move(stored).error();
    // Queued even though the send failed, which is how the refusal or the doubt reaches the
    // publication step in `handle_ctp_order_message`.
    registry.changed_orders.insert(request.reference);
    return result;
}

// The sending steps: the trading day, the replacement's guard again, the dispatch mark, the
// order lane's watermark, a request id, the registration, the request in flight, the command.
asio::awaitable<Result<void>> send_ctp_order_request(CtpOrderWork& work, CtpOutgoingRequest request,
                                                     const payload::OutrightOrderAction& action) {
    // The order of steps matters: whatever can refuse without a trace comes first, then the
    // registry changes, then the command. A refusal up to the request id leaves no registration
    // and no request in flight behind, though the operation may already carry its dispatch mark.
    CtpOrderRegistry& registry = work.orders.registry;
    if (auto day = co_await accounts::poll_ctp_account_event(work.session, registry.trading_day);
        !day)
        co_return day;
    // The guard already passed in `execute_ctp_order_operation`, but the position and order checks
    // since then suspended this coroutine, and the registry may have changed meanwhile. No
    // suspension follows until the command itself.
    if (request.guard != nullptr) {
        if (auto guarded = domain::orders::check_ctp_resubmit_guard(
                registry, work.orders.reservations, *request.guard, action);
            !guarded)
            co_return guarded;
    }
    if (work.record) {
        if (auto dispatched = operation_registry::mark_operation_dispatched(*work.record);
            !dispatched)
            co_return dispatched;
    }
    if (!work.session.callback_state) co_return Err(ctp_error("nativeFailure"));
    // Read before the command is built and sent along with it, so it describes the event lane as
    // it stood before this request could cause any event.
    auto watermark = native::ctp_order_event_watermark(*work.session.callback_state);
    if (!watermark) co_return Err(std::move(watermark).error());
    auto& clock = ozmira_shared::async::clock_of(co_await asio::this_coro::executor);
    // Order requests draw their ids from the session's read-query state, so orders and queries
    // share one source of ids.
    auto request_id =
        state::queries::reserve_ctp_request_id(work.session.read_queries, clock.now());
    if (!request_id) co_return Err(std::move(request_id).error());

    // The reservation is spent by whichever order registers under its id, so a stale one can
    // never hand its identity to a different payload later.
    work.orders.reservations.erase(request.reference);
    if (request.registration) {
        CtpPreparedOrder& prepared = *request.registration;
        // Registered ahead of the command because the front's first record can arrive while the
        // command is awaited, and it must find the order.
        if (auto registered =
                domain::orders::register_ctp_order(registry, prepared.reference, prepared.record);
            !registered)
            co_return registered;
        // Bounds the memory of submitted orders. Once the limit is reached the order still goes
        // out, but its identity and payload hash are not remembered here.
        if (registry.submitted_orders.size() < domain::orders::kCtpSubmittedOrderLimit) {
            registry.submitted_orders.insert_or_assign(
                prepared.reference, domain::orders::CtpSubmittedOrder{
                                        domain::orders::ctp_order_record_identity(prepared.record),
                                        prepared.payload_hash});
        }
    }
    // Clears what an earlier request for this order left, for example a refused cancel, so that an
    // old error is not shown beside the new attempt.
    if (auto cleared = store_ctp_order_error(registry, request.reference, std::nullopt); !cleared)
        co_return cleared;
    // Entered before the send so an answer can be matched by request id as soon as it comes. The
    // operation id is kept when there is a record, and the time is that of the sending, not of the
    // message's arrival.
    registry.in_flight_requests.insert_or_assign(
        *request_id,
        domain::orders::CtpPendingRequest{
            request.reference,
            work.record ? std::optional<std::string>(work.record->identity().operation_id)
                        : std::nullopt,
            request.is_cancel, clock.now()});

    native::CtpNativeCommand command = native::commands::SendOrder{
        registry.trading_day, request.native_record, *watermark, *request_id,
        static_cast<std::uint8_t>(request.is_cancel ? 1 : 0)};
    auto sent = co_await native::run_ctp_native_command(work.session, std::move(command));
    // From here on a failure needs settling, because the registry already holds the request; the
    // earlier returns had no request in flight to remove.
    if (!sent) co_return Err(settle_failed_request(work, request, *request_id, sent.error()));
    if (work.record) operation_registry::mark_operation_provider_sent(*work.record);
    // Publishes the order as sent, without waiting for the front's first record of it.
    registry.changed_orders.insert(request.reference);
    co_return Ok;
}

asio::awaitable<Result<void>> add_ctp_order(CtpOrderWork& work,
                                            const payload::TargetedOutrightOrderRequest& targeted,
                                            const payload::NewOutrightOrder& order) {
    const std::optional<AmendmentGuard>& guard = targeted.request.amendment;
    // An opening replacement skips this, as it has no position to close.
    if (guard && order.open_close != payload::CanonicalOpenClose::open) {
        // A closing replacement finds the position it closes afresh from the front.
        if (auto position = co_await check_ctp_replacement_position(
                order, work.orders, work.context, work.account, work.client, work.identity,
                work.session);
            !position)
            co_return position;
    }
    native::CtpEventLanes deferral_lanes = marketdata::new_ctp_publishing_lanes(
        work.context.market, work.context.deferred_events, work.client, work.identity);
    auto checked = co_await check_ctp_new_order(
        work.orders, order, work.account.trading_day, work.session, deferral_lanes,
        work.context.market, work.context.deferred_events, work.client, work.identity);
    if (!checked) co_return Err(std::move(checked).error());

    const CtpOrderRequest request{targeted.target, order};
    if (auto admitted = admit_ctp_order(work.orders, request); !admitted) co_return admitted;
    // Refers into `checked`, which therefore has to outlive the operands built below. The prepared
    // order takes its price, volume and flags from these checked terms, not from the request's own
    // fields.
    const domain::orders::CtpNativeOrderTerms& terms = checked->terms;
    const CtpOrderOperands operands{terms.price, terms.volume, terms.direction, terms.offset_flag,
                                    terms.hedge_flag};
    auto prepared = prepare_ctp_order(work.orders, request, checked->instrument, operands);
    if (!prepared) co_return Err(std::move(prepared).error());

    CtpOutgoingRequest outgoing;
    outgoing.reference = prepared->reference;
    outgoing.native_record = prepared->insert_record;
    // Points into `targeted`, which stays alive in `run_ctp_order_request` until the send has
    // finished.
    outgoing.guard = guard ? &*guard : nullptr;
    // Must come last: the move empties `prepared`, from which the reference and the native record
    // were copied just above.
    outgoing.registration = std::move(*prepared);
    co_return co_await send_ctp_order_request(work, std::move(outgoing), targeted.request.action);
}

// Builds the cancel from the registry's entry, not from the request, which supplies nothing but
// the client order id. The entry pointer is used up before the first suspension; what the send
// needs is copied into `outgoing`, so registry changes during the await cannot leave it dangling.
asio::awaitable<Result<void>> cancel_ctp_order(CtpOrderWork& work,
                                               const payload::OutrightOrderAction& action,
                                               const payload::CancelOutrightOrder& cancel) {
    CtpOrderRegistry& registry = work.orders.registry;
    auto reference = domain::orders::resolve_ctp_order_key(registry, cancel.client_order_id);
    if (!reference) co_return Err(ctp_error("invalidOrder"));
    const CtpOrderEntry* entry = domain::orders::get_ctp_order_entry(registry, *reference);
    if (entry == nullptr) co_return Err(ctp_error("invalidOrder"));
    using Status = payload::CanonicalOrderStatus;
    // A status of submitted is not enough, so a cancel that follows its insert too quickly is
    // refused until a record shows the order working.
    const bool live =
        entry->progress.status == Status::working || entry->progress.status == Status::part_filled;
    // Requests in flight are keyed by request id, hence the scan by reference. A part fill does
    // not settle a cancel, so an order of 5 lots with 2 filled while its cancel is in flight still
    // refuses a second one.
    const bool cancelling =
        std::any_of(registry.in_flight_requests.begin(), registry.in_flight_requests.end(),
                    [&](const auto& item) {
                        return item.second.is_cancel && item.second.order_reference == *reference;
                    });
    if (!live || entry->unresolved || cancelling) co_return Err(ctp_error("cancelUnavailable"));
    auto record = domain::orders::build_ctp_order_record(
        registry.broker_id, registry.investor_id,
        domain::orders::ctp_order_record_identity(entry->order), entry->order.instrument_id,
        std::nullopt);
    if (!record) co_return Err(std::move(record).error());

    CtpOutgoingRequest outgoing;
    outgoing.reference = *reference;
    outgoing.native_record = *record;
    outgoing.is_cancel = true;
    co_return co_await send_ctp_order_request(work, std::move(outgoing), action);
}

// The registry stands as the front's, on the account's trading day.
bool ctp_registry_reconciled(const CtpOrderWork& work) {
    // Applies to cancels as well as new orders: dirty positions alone are enough to hold back
    // both.
    return ctp_order_registry_ready(work.orders.registry, work.account.trading_day) &&
           !work.context.positions_dirty;
}

asio::awaitable<Result<void>> execute_ctp_order_operation(
    CtpOrderWork& work, const payload::TargetedOutrightOrderRequest& targeted) {
    const payload::OutrightOrderRequest& request = targeted.request;
    CtpOrderRegistry& registry = work.orders.registry;
    if (auto authority = domain::orders::check_ctp_account_authority(
            request.connection_id, request.routing_account, registry.connection_id,
            registry.trader_account, work.account.readiness);
        !authority)
        co_return authority;
    if (!ctp_registry_reconciled(work)) co_return Err(ctp_error("reconciliationRequired"));
    if (request.amendment) {
        // An early check, made before any suspension, that spares a replacement already out of
        // date the position and order checks.
        if (auto guarded = domain::orders::check_ctp_resubmit_guard(
                registry, work.orders.reservations, *request.amendment, request.action);
            !guarded)
            co_return guarded;
    }
    if (const auto* order = std::get_if<payload::NewOutrightOrder>(&request.action))
        co_return co_await add_ctp_order(work, targeted, *order);
    if (const auto* cancel = std::get_if<payload::CancelOutrightOrder>(&request.action))
        co_return co_await cancel_ctp_order(work, request.action, *cancel);
    co_return Err(ctp_error("unsupportedOrder"));  // an amendment is a cancel and a new order
}

// The request checks and the operation; Ok or the operation's error.
asio::awaitable<Result<void>> run_ctp_order_request(CtpOrderWork& work,
                                                    const NatsMessage& message) {
    // Tested before parsing, so an oversized body costs no parse: 65,536 bytes pass, 65,537 are
    // refused.
    if (message.payload.size() > kMaxCtpOrderRequestBytes) co_return Err(ctp_error("invalidOrder"));
    auto targeted =
        ::tessaro::api::orders::order_request_readers::read_routed_outright_order_request(
            message.payload);
    if (!targeted) co_return Err(ctp_error("invalidOrder"));
    // The route includes the worker generation, so a request addressed to an earlier generation of
    // the same connection is refused although adapter and connection match.
    if (!ctp_request_targets_worker(ctp_worker_route(work.orders.registry), targeted->target))
        co_return Err(ctp_error("staleSession"));
    co_return co_await execute_ctp_order_operation(work, *targeted);
}

}  // namespace

asio::awaitable<Result<void>> handle_ctp_order_message(NatsMessage message,
                                                       CtpSessionContext& context,
                                                       const NatsClient& client,
                                                       const WorkerIdentity& identity,
                                                       native::CtpNativeSession& session) {
    auto amendment_subject = nats::order_amendment_check_req_subject(identity);
    if (!amendment_subject) co_return Err(std::move(amendment_subject).error());
    // Branches off before admission, so an amendment check gets no operation record; its reply is
    // left to `check_ctp_amendment`.
    if (message.subject == *amendment_subject) {
        if (!context.order_session) co_return Err(ctp_error("reconciliationRequired"));
        co_return co_await check_ctp_amendment(std::move(message), *context.order_session, context,
                                               client, identity, session);
    }

    auto admitted = co_await operation_service::admit_order_operation(client, message, "CT0001");
    if (!admitted) co_return Err(std::move(admitted).error());
    // The admission step has already replied, for instance with a refusal; going on would answer
    // the request twice.
    if (admitted->kind == operation_service::AdmissionOutcome::Kind::Answered) co_return Ok;
    OperationPointer record = std::move(admitted->record);
    if (message.reply.empty()) {
        // Nobody waits for an answer, so nothing is sent: the operation only stops being live.
        co_return co_await acknowledge_ctp_order_request(client, {}, std::move(record),
                                                         HandlerAck::success({}));
    }
    auto strategy_subject = nats::strategy_order_ops_req_subject(identity);
    if (!strategy_subject) co_return Err(std::move(strategy_subject).error());
    if (!context.order_session || !context.account_state)
        co_return Err(ctp_error("reconciliationRequired"));

    Result<void> result = Ok;
    // Sets the result instead of returning, so the refusal passes through the publication and the
    // single acknowledgement below like any other outcome.
    if (message.subject == *strategy_subject) {
        result = Err(ctp_error("unsupportedOrder"));
    } else {
        // The work holds references into `context` and its own copy of the record pointer; the
        // local `record` is kept for the acknowledgement.
        CtpOrderWork work{
            context, *context.order_session, *context.account_state, client, identity, session,
            record};
        result = co_await run_ctp_order_request(work, message);
    }

    // A sent, refused or unresolved order reaches the desktop program before the answer does.
    if (session.callback_state) {
        // Runs after a failed operation too, since settling a failed send queues the order it
        // concerned.
        auto published = co_await publish_ctp_order(*context.order_session, client, identity,
                                                    *session.callback_state);
        // A publication failure turns a success into an unresolved order, because the order went
        // out but its state was not reported. An error the operation already had is kept, being
        // the more telling one.
        if (!published && result) result = Err(ctp_order_unresolved(published.error()));
    } else if (result) {
        result = Err(ctp_order_unresolved(ctp_error("nativeFailure")));
    }

    // Decided before the reply but acted on after it: CT0001.queryTimeout is first answered as a
    // failure and then returned to the session, while CT0001.invalidOrder is answered and the
    // handler returns Ok.
    std::optional<ApiError> ends_session;
    if (!result && ctp_order_error_ends_session(result.error())) ends_session = result.error();
    HandlerAck ack = result ? HandlerAck::success({}) : HandlerAck::failure(result.error());
    auto replied = co_await acknowledge_ctp_order_request(client, std::move(message.reply),
                                                          std::move(record), std::move(ack));
    // A failed reply takes precedence, so the session receives that error and not the operation's.
    if (!replied) co_return replied;
    if (ends_session) co_return Err(std::move(*ends_session));
    co_return Ok;
}

}  // namespace tessaro::adapters::ctp::services::orders
