// The road of one routed order operation: intent, re-check, exchange, outcome, answer.
#include "services/orders_services/order_operation_dispatch.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "adapters/worker_supervisor.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/trading_account_services/order_routing.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::services::orders_services {

using ozmira_shared::Err;
using ozmira_shared::Result;
namespace orders = ozmira_shared::domain::orders;
namespace codec = ozmira_shared::codec;

namespace {

using DispatchExchangeResult = Result<std::string, ExchangeFailure>;

// Of the two parts, only the kind decides what the journal records: exchange_outcome_progress
// never reads the message.
ExchangeFailure dispatch_failure(ExchangeFailureKind kind, std::string message) {
    return ExchangeFailure{kind, std::move(message)};
}

// "Now" as the runtime the task runs on tells it (virtual in tests).
boost::asio::awaitable<std::uint64_t> dispatch_now_ms() {
    // The executor is taken from the running coroutine, so the caller must be a coroutine on the
    // runtime whose clock is meant. The value is Unix milliseconds, the same scale as the
    // operation's deadline_ms.
    co_return ozmira_shared::async::wall_clock_of(co_await boost::asio::this_coro::executor)
        .now_unix_ms();
}

// The hand-off checks, in order; the first that fails fences the hand-over (its cause dropped).
bool dispatch_handoff_allowed(const platform::shell::AppHandle& app,
                              const OperationExchange& exchange, std::uint64_t now_ms) {
    // The deadline itself is already too late: with deadline_ms 10000, a hand-over at 9999 passes
    // this check and one at 10000 is fenced.
    if (now_ms >= exchange.deadline_ms) return false;
    auto owner = state::auth_state::operation_owner_profile(app);
    // A failed owner lookup and a different owner are treated alike, so an operation prepared
    // under one profile is not published once another has signed in.
    if (!owner || *owner != exchange.owner_profile) return false;
    auto journal = app.try_state<OrderOperationState>();
    if (!journal || journal->closed->load()) return false;
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    if (!supervisor) return false;
    // The worker is looked up again at the last moment, because the one the target was taken from
    // may have gone or been replaced while the intent was being journaled.
    if (worker_differs_from_target(
            supervisor->find_worker(exchange.target.adapter_type, exchange.target.connection_id),
            exchange.target)) {
        return false;
    }
    // The caller's own check is optional; an empty recheck counts as passed.
    if (exchange.recheck && !exchange.recheck()) return false;
    // The claim comes last because the earlier returns then leave the operation unclaimed. Its
    // answer is the final word on whether this operation may be published.
    return journal->handoffs->claim_handoff(exchange.operation_id, now_ms);
}

// Says whether the worker and provider stages of an acknowledgement can stand together. Accepted
// goes with a provider stage of pending or unknown, rejected needs not_dispatched and an error,
// and unknown goes only with unknown. For example, rejected with provider pending is refused,
// since it would deny and admit a dispatch at once.
bool dispatch_ack_stages_consistent(const orders::OperationProgress& progress) {
    using orders::ProviderStage;
    using orders::WorkerStage;
    // A broker verdict is not taken from an acknowledgement, whatever its worker stage; it arrives
    // on the worker's event stream.
    if (orders::is_provider_verdict(progress.provider)) return false;
    switch (progress.worker) {
        case WorkerStage::unknown:
            return progress.provider == ProviderStage::unknown;
        case WorkerStage::rejected:
            return progress.provider == ProviderStage::not_dispatched && progress.error.has_value();
        case WorkerStage::accepted:
            return progress.provider == ProviderStage::pending ||
                   progress.provider == ProviderStage::unknown;
        // Neither stage settles whether the worker took the operation, so an acknowledgement that
        // carries one is no answer.
        case WorkerStage::pending:
        case WorkerStage::received:
            return false;
    }
    // Reached only when the stage holds a value outside the listed enumerators; such a value is
    // refused too.
    return false;
}

// The progress recorded when the operation may have reached the worker but no usable answer came
// back. It starts from an operation not yet dispatched and leaves the move to the unknown outcome
// to mark_outcome_unknown.
orders::OperationProgress dispatch_unknown_progress() {
    orders::OperationProgress progress;
    progress.worker = orders::WorkerStage::pending;
    progress.provider = orders::ProviderStage::not_dispatched;
    progress.mark_outcome_unknown();
    return progress;
}

// The progress of an operation that was certainly not handed over. Rejected, not_dispatched and an
// error together make answer_from_outcome_record return exactly this error to the caller.
orders::OperationProgress dispatch_not_sent_progress(ozmira_shared::error::ApiError error) {
    orders::OperationProgress progress;
    progress.worker = orders::WorkerStage::rejected;
    progress.provider = orders::ProviderStage::not_dispatched;
    progress.error = std::move(error);
    return progress;
}

}  // namespace

// True when there is no worker, or when it differs in generation, adapter type or connection. The
// generation matters even if the rest agrees: a target recorded with generation 3 does not match a
// worker of generation 4 on the same connection.
bool worker_differs_from_target(const std::optional<orders::AuthDisconnectRequest>& worker,
                                const orders::AuthDisconnectRequest& target) {
    return !worker || worker->worker_generation != target.worker_generation ||
           worker->adapter_type != target.adapter_type ||
           worker->connection_id != target.connection_id;
}

// Publishes the operation once and returns the raw reply text. The failure kind tells the caller
// what may be assumed: undelivered means that no worker got the message, while interrupted leaves
// this open. No time limit is set here; dispatch_order_operation puts one around the whole
// coroutine.
boost::asio::awaitable<DispatchExchangeResult> publish_and_wait_reply(
    platform::shell::AppHandle app, OperationExchange exchange) {
    // In place before anything is published, so that no reply can pass unseen; given up on every
    // way out, the caller's timer included. One inbox subscription of the connection carries the
    // replies of every order: the server is asked for nothing per order.
    auto slot = exchange.client.reply_slot();
    if (!slot) {
        co_return Err(dispatch_failure(ExchangeFailureKind::interrupted, slot.error().describe()));
    }
    // The time is read before the checks because reading it suspends the coroutine; a suspension
    // after them would let the session, the worker or the journal change before the publish.
    const std::uint64_t now_ms = co_await dispatch_now_ms();
    // No suspension from the checks to the publish.
    if (!dispatch_handoff_allowed(app, exchange, now_ms)) {
        co_return Err(
            dispatch_failure(ExchangeFailureKind::undelivered, std::string(kHandoffFencedMessage)));
    }
    // A publish that reports an error counts as interrupted, not undelivered, so the journal gets
    // an unknown outcome and not a claim that nothing was sent.
    if (auto published =
            exchange.client.publish(exchange.subject, exchange.body, slot->reply_subject());
        !published) {
        co_return Err(dispatch_failure(ExchangeFailureKind::interrupted, published.error().text));
    }
    // The reply is awaited at once: the writer records the send in the order of its commands,
    // before the outcome that follows it, and nobody needs it on disk sooner.
    if (!post_journal_command(app, exchange.owner_profile,
                              journal_command::MarkSent{exchange.operation_id})) {
        // The message is already out at this point, so a journal that cannot take the send must
        // not turn the operation into one that was not sent.
        co_return Err(dispatch_failure(
            ExchangeFailureKind::interrupted,
            operation_journal_unavailable("the order journal could not record the send")
                .error_msg));
    }
    auto reply = co_await slot->wait();
    if (!reply) {
        // NoResponders is the server's word that nobody was subscribed to the subject, so here a
        // published message can still be reported as undelivered. Any other end of the wait proves
        // nothing about the worker.
        if (reply.error().kind ==
            ozmira_shared::nats::nats_client::NatsRequestErrorKind::NoResponders)
            co_return Err(dispatch_failure(ExchangeFailureKind::undelivered,
                                           std::string(kNoRespondersMessage)));
        co_return Err(dispatch_failure(ExchangeFailureKind::interrupted,
                                       std::string(kReplySubscriptionClosedMessage)));
    }
    co_return std::move(reply->payload);
}

Result<orders::OrderOperationAck, codec::Error> read_operation_ack(std::string_view payload) {
    // The worker's own form, the acknowledgement itself: read straight from the text. Only a
    // text without a key "payload" can be that; the key may also be written with escapes, so a
    // text with any escape at all goes the tree's way too.
    if (payload.find("\"payload\"") == std::string_view::npos &&
        payload.find('\\') == std::string_view::npos)
        return codec::read_text_as_tree<orders::OrderOperationAck>(payload);
    // Perhaps wrapped in an envelope: its "payload" member is the acknowledgement.
    auto value = codec::parse_value(payload);
    if (!value) return Err(std::move(value).error());
    // Points into the parsed value, which must therefore outlive the read below. In
    // {"payload":{"ok":true}} the inner object is read; an object without that key, sent here only
    // because its text holds an escape, is read as it stands.
    const codec::Value* ack_value = &*value;
    if (value->is_object()) {
        if (const codec::Value* inner = value->find("payload")) ack_value = inner;
    }
    return codec::read_value<orders::OrderOperationAck>(*ack_value);
}

// Turns the reply text into progress that may be journaled, or fails with the one error for an
// unknown outcome. A reply that cannot be relied on is never read as a refusal, because the worker
// may have acted on the order.
Result<orders::OperationProgress> decode_operation_ack(std::string_view payload,
                                                       std::string_view expected_operation_id) {
    // Checked before parsing, so an oversized reply costs no parse. A reply of exactly
    // kMaxOperationAckBytes is still read.
    if (payload.size() > kMaxOperationAckBytes) return Err(orders::outcome_unknown_error());
    auto ack = read_operation_ack(payload);
    // An acknowledgement with ok set but an error present, or without data, contradicts itself and
    // is dropped. The order matters: the result must hold a value before its members are read.
    if (!ack || !ack->ok || ack->error || !ack->data) return Err(orders::outcome_unknown_error());
    const orders::OrderOperationReceipt& receipt = *ack->data;
    const auto& milestones = receipt.progress.milestones;
    // The receipt must be for this very operation. It must also leave the backend milestones and
    // the provider's received milestone unset: the backend ones are set on this side when the
    // intent is recorded, so a worker has no say in them.
    if (receipt.operation_id != expected_operation_id || milestones.backend.sent ||
        milestones.backend.received || milestones.provider.received) {
        return Err(orders::outcome_unknown_error());
    }
    if (!dispatch_ack_stages_consistent(receipt.progress))
        return Err(orders::outcome_unknown_error());
    // The reference may be absent, but one that is present must hold 1 to 256 bytes.
    if (const auto& reference = receipt.progress.provider_reference;
        reference && (reference->empty() || reference->size() > 256)) {
        return Err(orders::outcome_unknown_error());
    }
    return receipt.progress;
}

// Maps each end of the exchange to the progress to journal. Only an undelivered message becomes
// "not sent"; a timeout, an interruption and an unreadable reply all become "unknown", since
// reporting them as not sent could lead the trader to place the same order twice.
orders::OperationProgress exchange_outcome_progress(const DispatchExchangeResult& exchanged,
                                                    std::string_view operation_id) {
    if (exchanged) {
        auto decoded = decode_operation_ack(*exchanged, operation_id);
        return decoded ? std::move(*decoded) : dispatch_unknown_progress();
    }
    if (exchanged.error().kind == ExchangeFailureKind::undelivered)
        return dispatch_not_sent_progress(orders::order_error("operationUnavailable"));
    return dispatch_unknown_progress();
}

// The command's answer is taken from the journaled record, not from the reply, so that it agrees
// with what the journal holds. Only the first operation is read; a failed journal command or an
// empty list gives the unknown outcome.
Result<void> answer_from_outcome_record(const Result<std::vector<orders::OrderOperation>>& answer) {
    if (!answer || answer->empty()) return Err(orders::outcome_unknown_error());
    const orders::OperationProgress& progress = answer->front().progress;
    // The broker's verdict comes on the worker's event stream and may be journaled before the
    // acknowledgement is: the operation was handed over all the same, and the command says so
    // whichever came first. The verdict reaches the trader by the order's own road (its update,
    // its alert, its operation in the audit trail), as it does when it comes after.
    if (progress.worker != orders::WorkerStage::rejected &&
        orders::is_provider_verdict(progress.provider))
        return {};
    // Must stay below the verdict check: a broker's refusal may carry an error as well, and the
    // hand-over still succeeded. What gets here with an error was refused by the worker, never
    // sent, or is of unknown outcome.
    if (progress.error) return Err(*progress.error);
    if (progress.worker == orders::WorkerStage::accepted) return {};
    return Err(orders::outcome_unknown_error());
}

// Runs one operation from intent to answer. The intent is journaled before anything is published,
// so an operation that went out always has a record; then come the session check, the body, the
// bounded exchange and the outcome. Success means that the order was handed over, not that the
// broker filled it.
boost::asio::awaitable<Result<void>> dispatch_order_operation(
    platform::shell::AppHandle app, std::string owner_profile, orders::OperationIdentity identity,
    OperationBodyWriter write_body, std::string subject, DispatchContext context) {
    orders::OrderOperation intent;
    intent.identity = identity;
    intent.progress.milestones.backend = {true, true};
    intent.progress.worker = orders::WorkerStage::pending;
    intent.progress.provider = orders::ProviderStage::pending;
    JournalCommand record_intent = journal_command::RecordIntent{std::move(intent)};
    // The journal's answer is awaited here, unlike for the later send mark. If the intent cannot
    // be recorded, the command ends with nothing published.
    auto recorded = co_await submit_journal_command(app, owner_profile, std::move(record_intent));
    if (!recorded) co_return Err(std::move(recorded).error());
    if (context.at_point) context.at_point(DispatchPoint::intent_recorded);

    // The session or the journal may have changed while the intent was written.
    auto owner_now = state::auth_state::operation_owner_profile(app);
    auto journal = app.try_state<OrderOperationState>();
    if (!owner_now || *owner_now != identity.owner_profile || !journal || journal->closed->load()) {
        auto invalid = orders::order_error("operationInvalid");
        // The intent is already on record, so it is closed with a refusal instead of being left
        // pending. If that write fails, as it may with a closed journal, the caller gets the
        // journal's error in place of operationInvalid.
        JournalCommand refusal = journal_command::RecordOutcome{orders::OrderOperationReceipt{
            identity.operation_id, dispatch_not_sent_progress(invalid)}};
        auto refused = co_await submit_journal_command(app, owner_profile, std::move(refusal));
        if (!refused) co_return Err(std::move(refused).error());
        co_return Err(std::move(invalid));
    }

    auto& executor_clock =
        ozmira_shared::async::clock_of(co_await boost::asio::this_coro::executor);
    // Read after the intent was written, so time spent on the journal counts against the deadline.
    // The deadline is wall time and the timer needs a duration: deadline 10000 at 9400 leaves 600
    // ms, while at 10500 the result is 0, where the plain unsigned subtraction would wrap to a
    // huge wait.
    const std::uint64_t now_ms = co_await dispatch_now_ms();
    const std::uint64_t left_ms = identity.deadline_ms > now_ms ? identity.deadline_ms - now_ms : 0;

    auto body = write_body(identity);
    // The intent stays pending: the journal's sweep resolves it at its deadline.
    if (!body) co_return Err(orders::order_error("operationInvalid"));

    // The identity's fields are copied because its operation id is needed again for the outcome.
    // Only recheck is moved out of the context; at_point must remain for the call after the
    // exchange.
    OperationExchange exchange{context.client,        std::move(subject),        std::move(*body),
                               identity.operation_id, identity.deadline_ms,      owner_profile,
                               identity.target,       std::move(context.recheck)};
    // The coroutine does not start until it is awaited, so the reply slot, the checks and the
    // publish all run inside the time limit below.
    auto exchanging = publish_and_wait_reply(app, std::move(exchange));
    auto bounded = co_await ozmira_shared::async::timeout(
        executor_clock, std::chrono::milliseconds(left_ms), std::move(exchanging));
    // When the timer wins, the message may already have been published, so the failure is
    // timed_out and the outcome is recorded as unknown.
    DispatchExchangeResult exchanged =
        bounded ? std::move(*bounded)
                : DispatchExchangeResult(
                      Err(dispatch_failure(ExchangeFailureKind::timed_out, std::string())));

    if (context.at_point) context.at_point(DispatchPoint::outcome_due);
    JournalCommand record_outcome = journal_command::RecordOutcome{orders::OrderOperationReceipt{
        identity.operation_id, exchange_outcome_progress(exchanged, identity.operation_id)}};
    // The journal returns the operation as it stands after this command, which may include a
    // broker verdict that arrived earlier; the answer is built from that.
    auto outcome = co_await submit_journal_command(app, owner_profile, std::move(record_outcome));
    co_return answer_from_outcome_record(outcome);
}

namespace {

template <class Body>
Result<std::string> dispatch_body_text(const Body& body) {
    std::string text;
    // Only a starting capacity, not a limit: a longer body grows the string.
    text.reserve(128);
    if (!codec::write_text(text, body)) return Err(orders::order_error("operationInvalid"));
    return text;
}

}  // namespace

Result<std::string> operation_body_text(const orders::OutrightOrderOperationBody& body) {
    return dispatch_body_text(body);
}

Result<std::string> operation_body_text(const orders::StrategyOrderOperationBody& body) {
    return dispatch_body_text(body);
}

namespace {

// The shared road of both order kinds: finds the owner, lets build make the hashed operation and
// hands it to dispatch_order_operation. A missing owner or a refused build ends it before the
// journal is touched.
template <class Request, class Builder>
boost::asio::awaitable<Result<void>> dispatch_execute(platform::shell::AppHandle app,
                                                      Request request, orders::OperationScope scope,
                                                      orders::AuthDisconnectRequest target,
                                                      std::string subject, DispatchContext context,
                                                      Builder build) {
    auto owner = state::auth_state::operation_owner_profile(app);
    if (!owner) co_return Err(std::move(owner).error());
    auto& wall = ozmira_shared::async::wall_clock_of(co_await boost::asio::this_coro::executor);
    // The owner is passed as a copy because it is needed again for the dispatch; request, scope
    // and target are used up here.
    auto built = build(*owner, std::move(request), std::move(scope), std::move(target), wall);
    if (!built) co_return Err(std::move(built).error());
    // Copied out before the body is moved into the writer below; in the other order it would be
    // read from a moved-from object.
    orders::OperationIdentity identity = built->operation;
    // The body carries the identity it is written for, so a request changed after hashing
    // cannot travel under the old hash.
    OperationBodyWriter writer =
        [body = std::move(*built)](const orders::OperationIdentity& id) -> Result<std::string> {
        // The captured body is const inside the lambda, so the identity is set on a copy; the
        // overload of operation_body_text is then chosen by the body's type.
        auto copy = body;
        copy.operation = id;
        return operation_body_text(copy);
    };
    co_return co_await dispatch_order_operation(app, std::move(*owner), std::move(identity),
                                                std::move(writer), std::move(subject),
                                                std::move(context));
}

}  // namespace

// The entry for outright orders. It differs from the strategy overload only in the request type
// and the build function; all checks, journal steps and answers are shared.
boost::asio::awaitable<Result<void>> execute_order_operation(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest request,
    orders::OperationScope scope, orders::AuthDisconnectRequest target, std::string subject,
    DispatchContext context) {
    co_return co_await dispatch_execute(
        std::move(app), std::move(request), std::move(scope), std::move(target), std::move(subject),
        std::move(context),
        [](std::string owner, auto req, orders::OperationScope sc, orders::AuthDisconnectRequest t,
           const ozmira_shared::async::WallClock& clock) {
            return build_outright_operation(std::move(owner), std::move(req), std::move(sc),
                                            std::move(t), clock);
        });
}

boost::asio::awaitable<Result<void>> execute_order_operation(
    platform::shell::AppHandle app,
    ozmira_shared::nats::nats_payload::TargetedStrategyOrderRequest request,
    orders::OperationScope scope, orders::AuthDisconnectRequest target, std::string subject,
    DispatchContext context) {
    co_return co_await dispatch_execute(
        std::move(app), std::move(request), std::move(scope), std::move(target), std::move(subject),
        std::move(context),
        [](std::string owner, auto req, orders::OperationScope sc, orders::AuthDisconnectRequest t,
           const ozmira_shared::async::WallClock& clock) {
            return build_strategy_operation(std::move(owner), std::move(req), std::move(sc),
                                            std::move(t), clock);
        });
}

// Checks that the route recorded for an order still holds, then resolves the account anew. The
// lease, the worker, the account revision and the session must all be unchanged. Lease, session
// and account lookups return their own errors; every other mismatch gives the same "adapter
// unavailable" refusal for orders.
ozmira_shared::Result<state::trading_account_state::AccountRoute> recheck_outright_order_route(
    const platform::shell::AppHandle& app, const auth_services::OrderRouteSnapshot& recorded,
    bool worker_recorded, std::string_view account,
    const std::optional<std::string>& connection_filter) {
    const auto refused = [] {
        return ozmira_shared::Err(metadata_services::runtime_adapter_unavailable_error(
            metadata_services::AdapterCapability::orders));
    };
    if (auto lease = auth_services::order_route_lease_current(app, recorded); !lease)
        return ozmira_shared::Err(std::move(lease).error());
    // Skipped when no worker was recorded with the route, since the target then holds nothing to
    // compare a running worker with.
    if (worker_recorded) {
        auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
        if (!supervisor ||
            worker_differs_from_target(supervisor->find_worker(recorded.target.adapter_type,
                                                               recorded.target.connection_id),
                                       recorded.target))
            return refused();
    }
    auto registry = app.state<state::trading_account_state::TradingAccountState>();
    // Any change of revision refuses the route, even one that did not touch this order's account.
    if (registry->trading_account_get() != recorded.account_revision) return refused();
    auto identity =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    // On success the value is the current session's key, which must equal the recorded one; a new
    // sign-in with another key makes the route stale.
    if (!identity) return ozmira_shared::Err(std::move(identity).error());
    if (*identity != recorded.session_key) return refused();
    return trading_account_services::resolve_order_account(*registry, account, connection_filter);
}

}  // namespace ozmira_halvo::services::orders_services
