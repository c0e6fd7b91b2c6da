// The way every workflow reaches the operation journal (a request with a bounded wait for the
// answer, or an observation that never waits), the observation hooks, the exit drain, and the
// projection of a stored operation into the audit trail and the order cache.
#include <variant>

#include "adapters/worker_supervisor.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/order_update_emit.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_state_emitters.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;
namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;

namespace {

// The journal's writer reports observations it could not keep under this same log name, so a
// change here must be made there too or the two halves of one story part.
constexpr std::string_view kOperationServiceLog =
    "ozmira_halvo::services::orders_services::order_operation_service";
// The timeout message in `submit_journal_command` spells out this number, so the two change
// together.
constexpr std::chrono::seconds kJournalReplyWait{5};

// The audit trail has its own words for actions: a `submit` is recorded as "add", while the others
// keep their names.
std::string_view audit_action_word(orders::OperationAction action) {
    switch (action) {
        case orders::OperationAction::submit:
            return "add";
        case orders::OperationAction::cancel:
            return "cancel";
        case orders::OperationAction::amend:
            return "amend";
        case orders::OperationAction::pause:
            return "pause";
        case orders::OperationAction::resume:
            return "resume";
    }
    // Reached only by a value that is none of the listed actions. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point out a newly added action.
    return "add";
}

// Queues a request once its share of the queue has room; false when it has none or the queue is
// closed (the place given back).
bool queue_journal_request(OrderOperationState& state, JournalRequest request) {
    // Worked out before the request is moved into the lane, because a failed send needs it again.
    // The writer derives the same share from the request when it takes it off the queue and gives
    // the place back there, so nothing the share depends on may change in between.
    const auto share = state::orders_state::journal_queue_share(request);
    // Room is taken before the send: once sent, the writer may handle the request at once and give
    // back a place that would not have been counted yet.
    if (!state.room->take(share)) return false;
    if (state.lane->send(state.commands, std::move(request))) return true;
    state.room->give_back(share);
    return false;
}

}  // namespace

// The request is marked as awaited, so a successful answer to a command that changes something is
// held back until the operations it names are on disk; errors and plain reads are answered without
// that wait. The body starts only when awaited, and `app` is a reference, so the handle must still
// be alive then.
boost::asio::awaitable<JournalReply> submit_journal_command(const platform::shell::AppHandle& app,
                                                            std::string owner_profile,
                                                            JournalCommand command) {
    auto state = app.try_state<OrderOperationState>();
    if (!state || state->closed->load())
        co_return Err(operation_journal_unavailable("the order journal is closed"));
    auto [reply_tx, reply_rx] = ozmira_shared::async::oneshot<JournalReply>();
    if (!queue_journal_request(*state, JournalRequest{std::move(owner_profile), std::move(command),
                                                      std::move(reply_tx), true}))
        co_return Err(operation_journal_unavailable("the order journal's queue is full"));
    // Three layers come back: the outer one is empty when the time ran out, the next is empty when
    // the sender was destroyed unused, and the innermost is the journal's own answer, which may
    // itself be an error.
    auto reply = co_await ozmira_shared::async::timeout(kJournalReplyWait, reply_rx.recv());
    // Giving up does not withdraw the request. It stays queued and the writer may still apply it,
    // so this error does not tell the caller that nothing was recorded.
    if (!reply)
        co_return Err(
            operation_journal_unavailable("the order journal did not answer within 5 seconds"));
    // Happens when the writer ends with the request still queued: it discards what is left, and
    // the reply sender goes with it.
    if (!*reply)
        co_return Err(operation_journal_unavailable("the order journal stopped before answering"));
    co_return std::move(**reply);
}

// True means only that the request was queued, not that it was applied or stored. The receiving
// end of the reply is dropped on return, and the writer ignores that its answer reaches nobody.
// Unlike an observation, a refusal is left to the caller to report.
bool post_journal_command(const platform::shell::AppHandle& app, std::string owner_profile,
                          JournalCommand command) {
    auto state = app.try_state<OrderOperationState>();
    if (!state || state->closed->load()) return false;
    auto [reply_tx, reply_rx] = ozmira_shared::async::oneshot<JournalReply>();
    return queue_journal_request(
        *state,
        JournalRequest{std::move(owner_profile), std::move(command), std::move(reply_tx), false});
}

// Never blocks and never fails towards the caller. A journal that is absent or already closing
// drops the observation silently, while one that refuses it at the queue leaves an error in the
// log.
void queue_journal_observation(const platform::shell::AppHandle& app, std::string owner_profile,
                               JournalCommand command) {
    auto state = app.try_state<OrderOperationState>();
    if (!state || state->closed->load()) return;
    // Nobody waits for the answer: the writer itself reports an observation it could not keep,
    // so an event costs no task on the runtime (two wake-ups there for every worker event).
    auto [reply_tx, reply_rx] = ozmira_shared::async::oneshot<JournalReply>();
    if (!queue_journal_request(*state, JournalRequest{std::move(owner_profile), std::move(command),
                                                      std::move(reply_tx), false})) {
        lib::logging::log_fields(
            lib::logging::Level::Error, kOperationServiceLog,
            "Journal queue full; durable pending outcomes remain owned and require reconciliation",
            {{"stage", "operation_journal"}});
    }
}

void journal_observe_operation_result(const platform::shell::AppHandle& app,
                                      const std::optional<std::string>& owner_profile,
                                      const orders::AuthDisconnectRequest& target,
                                      const orders::OrderOperationEvent& event) {
    if (!owner_profile) return;
    // Names the variant the event is built on, so that `std::visit` works on that type directly.
    const orders::OrderOperationEvent::variant& v = event;
    // The return type is spelled out because the branches build different command types, which a
    // deduced return type would not allow.
    JournalCommand command = std::visit(
        [&](const auto& e) -> JournalCommand {
            using E = std::decay_t<decltype(e)>;
            // The branches must be chosen at compile time, since `account` is read from one
            // alternative only. The last branch takes whatever alternative remains, so a new kind
            // of event lands there as a provider result or fails to compile.
            if constexpr (std::is_same_v<E, orders::OrderOperationReceipt>)
                return journal_command::WorkerReceipt{target, e};
            else if constexpr (std::is_same_v<E, orders::ProviderReceived>)
                return journal_command::ProviderReceived{target, e.operation_id, e.account};
            else
                return journal_command::ProviderResult{target, e};
        },
        v);
    queue_journal_observation(app, *owner_profile, std::move(command));
}

void journal_observe_order_update(const platform::shell::AppHandle& app,
                                  const std::string& owner_profile,
                                  const orders::AuthDisconnectRequest& target,
                                  const np::Order& order) {
    queue_journal_observation(app, owner_profile, journal_command::OrderUpdate{order, target});
}

// Carries only the adapter type, not a full target with its connection and generation as
// `journal_observe_order_update` does. Without an owner or an adapter type nothing is queued.
void journal_observe_emitted_order(const platform::shell::AppHandle& app,
                                   const std::optional<std::string>& owner_profile,
                                   const std::optional<std::string>& adapter_type,
                                   const np::Order& order) {
    if (!owner_profile || !adapter_type) return;
    queue_journal_observation(app, *owner_profile,
                              journal_command::OrderEmitted{order, *adapter_type});
}

void journal_observe_route_disconnect(const platform::shell::AppHandle& app,
                                      const std::optional<std::string>& owner_profile,
                                      const orders::AuthDisconnectRequest& route) {
    if (!owner_profile) return;
    queue_journal_observation(app, *owner_profile, journal_command::TargetLost{route});
}

// For callers that know only the connection id: the full target is looked up from the connection's
// record and the running worker. It must therefore be called while the supervisor still lists that
// worker; afterwards the lookup finds nothing and no loss is journaled.
void journal_observe_connection_route(const platform::shell::AppHandle& app,
                                      const std::optional<std::string>& owner_profile,
                                      const std::string& connection_id) {
    if (!owner_profile) return;
    auto records = app.try_state<state::broker_connection_state::BrokerConnectionState>();
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    if (!records || !supervisor) return;
    auto record = records->get(connection_id);
    if (!record) return;
    auto worker = supervisor->find_worker(record->adapter_kind, connection_id);
    if (!worker) return;
    queue_journal_observation(app, *owner_profile, journal_command::TargetLost{*worker});
}

// Blocks the calling thread until the writer has finished or `deadline` has passed.
void drain_operation_journal(const platform::shell::AppHandle& app,
                             std::chrono::milliseconds deadline) {
    auto state = app.try_state<OrderOperationState>();
    if (!state) return;
    // Set before the channel is closed, so new requests are turned away at the door. The writer
    // reads the same flag and leaves its loop once nothing is queued.
    state->closed->store(true);
    // Closing the channel wakes an idle writer at once: it answers what is still queued, then
    // finds the channel ended, instead of waiting out its idle second first.
    state->commands.close();
    // The writer's thread is detached and cannot be joined, so this flag, set as the thread's last
    // step after its final writes, is the only sign that it is done.
    auto finished = state->writer_finished;
    // The pointer is a parameter, not a capture: a coroutine keeps its parameters in its own
    // frame, while captures live in the lambda object. The flag is polled, so a writer done after
    // 3 ms is noticed at about 10 ms.
    auto wait = [](std::shared_ptr<std::atomic<bool>> finished) -> boost::asio::awaitable<void> {
        while (!finished->load())
            co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(10));
    };
    auto drained = app.runtime().block_on(ozmira_shared::async::timeout(deadline, wait(finished)));
    // Past the deadline the writer is not stopped; its thread goes on writing for as long as the
    // process lives.
    if (!drained || !*drained) {
        lib::logging::log_fields(
            lib::logging::Level::Warn, kOperationServiceLog,
            "Journal drain exceeded its deadline; durable intents recover unresolved on restart",
            {{"stage", "operation_journal"}});
    }
}

// The order of the tests decides. An unknown outcome wins over every stage, so an operation its
// worker accepted but whose error leaves the outcome open reads "unresolved", not "sent". Refusals
// come next, and the provider's acceptance is tested before the worker's, so with both accepted
// the word is "confirmed". An error with a known outcome does not decide by itself; the stages do.
std::string_view operation_audit_status(const orders::OrderOperation& operation) {
    const auto& p = operation.progress;
    if (p.error && orders::has_unknown_outcome(*p.error)) return "unresolved";
    if (p.worker == orders::WorkerStage::rejected) return "failed";
    if (p.provider == orders::ProviderStage::rejected) return "failed";
    if (p.provider == orders::ProviderStage::accepted) return "confirmed";
    if (p.worker == orders::WorkerStage::accepted) return "sent";
    return "pending";
}

// Runs on the journal's writer thread, so time spent here delays every queued request.
void project_operation_to_audit(const platform::shell::AppHandle& app,
                                state::orders_state::OperationHandoffRegistry& handoffs,
                                const std::string& owner_profile,
                                const orders::OrderOperation& operation, std::uint64_t now_ms) {
    // Done ahead of the session and owner checks, so the registration does not depend on who is
    // signed in.
    if (!handoffs.register_amendment_handoffs(operation, now_ms)) {
        // The registry is full of live amendments: this one's children stay refused (they can
        // never be handed off), and its outcome is not shown as if they could.
        lib::logging::log_fields(lib::logging::Level::Error, kOperationServiceLog,
                                 "Amendment not projected: its hand-off registration was refused",
                                 {{"operation_id", operation.identity.operation_id},
                                  {"connection_id", operation.identity.target.connection_id}});
        // Leaves out everything below: the routed outcome, the alerts and the audit event.
        return;
    }
    auto session = app.try_state<state::auth_state::SessionState>();
    if (!session) return;
    // The writer keeps sweeping its active owner's operations after a sign-out. If A's operation
    // is resolved while B or nobody is signed in, it stops here and never shows up in another
    // user's orders or audit trail.
    auto current = state::auth_state::operation_owner_profile(app);
    if (!current || *current != owner_profile) return;
    metadata_services::apply_operation_outcome_routed(app, owner_profile, operation);
    resolve_alerts_of_refused_operation(app, operation);
    // Comes after the outcome and the alerts are applied, so a failed digest costs only the audit
    // event.
    auto digest = operation_content_digest(operation);
    if (!digest) return;

    const auto& identity = operation.identity;
    dtos::orders_dtos::OrderAuditEventInput event;
    event.operation = orders::OrderOperationReceipt{identity.operation_id, operation.progress};
    event.connection_id = identity.target.connection_id;
    // The digest ties the id to the operation's content: projecting an unchanged operation again
    // repeats the id, while a changed one gets a new id, as "operation:op-7:d1" followed by
    // "operation:op-7:d2".
    event.audit_id = "operation:" + identity.operation_id + ":" + *digest;
    // The moment of this projection as passed in by the caller, not when the operation was
    // created.
    event.timestamp_ms = now_ms;
    event.action = std::string(audit_action_word(identity.action));
    event.status = std::string(operation_audit_status(operation));
    event.source = "backend";
    event.event_category = "order";
    event.request_channel = "nats";
    // A name made only of blanks leaves the actor unset; any other is taken as it stands,
    // surrounding blanks included.
    if (auto user = session->snapshot();
        user && user->username.find_first_not_of(" \t\r\n") != std::string::npos)
        event.actor_username = user->username;
    // Set only when there is exactly one account; with two, naming the first would credit the
    // whole operation to it.
    if (identity.accounts.size() == 1) event.account = identity.accounts.front();
    event.router = identity.target.adapter_type;
    // Unlike the account, the first order id stands for the operation even when it covers several.
    if (!identity.order_ids.empty()) event.client_order_id = identity.order_ids.front();
    if (operation.amendment) event.related_order_id = operation.amendment->child_id;
    if (const auto& error = operation.progress.error) {
        event.error_code = error->error_code;
        event.error_key = error->error_key;
        event.error = *error;
    }
    // The bare operation id, the same across all of an operation's events although their audit ids
    // differ, so they can be grouped.
    event.correlation_id = identity.operation_id;
    (void)emit_order_audit_appended(app, std::move(event));
}

}  // namespace ozmira_halvo::services::orders_services
