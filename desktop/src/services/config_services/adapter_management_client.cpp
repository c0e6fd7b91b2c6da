/*
 * Routes one request of the signed-in user to the queue that does the work and turns the answer
 * back into a snapshot or an error. A start-up preference goes straight to a detached task, a
 * plain read to the management queue, and another edit through snapshot, dry run, reserved place
 * and route advance before it is sent. The session key taken at the start travels with the command
 * and is compared again after waits, since the user may sign out while a coroutine is suspended.
 * The functions in the detail namespace serve the header's reply watcher, which logs a timeout and
 * announces a lost or late reply.
 */
#include "services/config_services/adapter_management_client.hpp"

#include <chrono>

#include "domain/config_dm/adapter_instance_rules.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "services/config_services/adapter_management_service.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"

namespace ozmira_halvo::services::config_services {

using domain::config_dm::adapter_management_error;
using dtos::broker_connection_dtos::AdapterManagementMutation;
using dtos::broker_connection_dtos::AdapterManagementSnapshot;
using ozmira_shared::Err;
using state::config_state::AdapterManagementCommand;
using state::config_state::AdapterManagementReply;
using state::config_state::AdapterSnapshotRequest;
using SnapshotResult = ozmira_shared::Result<AdapterManagementSnapshot>;

namespace {

constexpr auto kQueueDeadline = infra::runtime::kAdapterManagementQueue.deadline;

// Picks the edits that skip the snapshot, the dry run and the route advance. An edit type not
// named here takes the save road, so a new preference flag has to be added to this test to be
// handled like these two.
bool is_startup_preference(const AdapterManagementMutation& mutation) {
    return std::holds_alternative<dtos::broker_connection_dtos::SetLoadProductsOnLogin>(mutation) ||
           std::holds_alternative<dtos::broker_connection_dtos::SetLoadOnLogin>(mutation);
}

// A start-up preference change: the work is a task of its own, so that a caller who stops waiting
// neither cancels it nor keeps "adapter-preferences-changed" from going out.
boost::asio::awaitable<SnapshotResult> change_startup_preference(platform::shell::AppHandle app,
                                                                 AdapterManagementCommand command) {
    // This refers into `command`, which is moved into the task below, so the ids are taken out
    // first and `mutation` must not be read after that move. The caller has already checked that
    // the request holds a mutation; std::get would throw otherwise.
    const auto& mutation = std::get<AdapterManagementMutation>(command.request);
    std::vector<std::string> ids = mutation_connection_ids(mutation);
    auto [reply_tx, reply_rx] = ozmira_shared::async::oneshot<AdapterManagementReply>();
    // The handle is captured by value because the detached task can still emit after this
    // coroutine has ended.
    EventEmitter emit = [app](std::string_view event, std::string_view json) {
        outbound_events::emit_app_event(app, event, json);
    };
    auto queue = app.state<state::config_state::AdapterManagementState>()->queue();
    auto work = adapter_preferences_change_task<AdapterManagementCommand, AdapterManagementReply>(
        std::move(queue), std::move(command), std::move(reply_tx), std::move(emit));
    ozmira_shared::async::spawn(co_await boost::asio::this_coro::executor, std::move(work))
        .detach();
    // No user or leases are given: a lost reply of this operation announces nothing, so they would
    // not be read.
    OwnedOperation operation{"startup_preferences", std::move(ids), kOwnedReplyTimeout};
    auto reply = co_await await_owned_reply<AdapterManagementReply>(app, std::move(operation),
                                                                    std::move(reply_rx));
    // Two results are nested here. The outer one fails when the wait gave no answer; the inner one
    // is the work's own snapshot or refusal and is passed on unchanged.
    if (!reply) co_return Err(std::move(reply).error());
    co_return std::move(*reply);
}

// A snapshot through "adapter_management", both deadlines 120 s; a reply of a session that ended
// meanwhile is dropped.
boost::asio::awaitable<SnapshotResult> management_snapshot(const platform::shell::AppHandle& app,
                                                           std::string user, std::string key) {
    auto queue = app.state<state::config_state::AdapterManagementState>()->queue();
    // `key` is copied, not moved, because it is compared with the current session once the answer
    // is in.
    AdapterManagementCommand command{std::move(user), key, AdapterSnapshotRequest{}};
    auto answer = co_await queue.request_reply(std::move(command), kQueueDeadline);
    // A queue failure is translated into an adapter error, while a refusal by the work itself, on
    // the next line, keeps its own error.
    if (!answer) co_return Err(adapter_lifecycle_error(answer.error()));
    if (!*answer) co_return Err(std::move(*answer).error());
    if (!adapter_session_current(app, key))
        co_return Err(adapter_management_error("unauthenticated"));
    co_return std::move(**answer);
}

// What the connection coordinator answered a save with: its snapshot, its refusal, or (any other
// kind) an unknown outcome.
SnapshotResult save_outcome(dtos::broker_connection_dtos::AdapterConnectionReply reply) {
    if (!reply) return Err(std::move(reply).error());
    if (auto* snapshot = std::get_if<AdapterManagementSnapshot>(&*reply))
        return std::move(*snapshot);
    // An answer of another kind proves neither success nor refusal, so the caller is not told that
    // the save failed.
    return Err(adapter_management_error("outcomeUnknown"));
}

// A save after its snapshot: the session and its user checked under the fence, the dry run (no
// deadline: it only reads), a place in "adapter_connections", the routes of its connections
// advanced, then the owned wait for the connection coordinator's answer.
boost::asio::awaitable<SnapshotResult> save_mutation(platform::shell::AppHandle app,
                                                     AdapterManagementCommand command) {
    auto signed_in = require_authenticated_session(app, command.session_key);
    if (!signed_in) co_return Err(std::move(signed_in).error());
    // Guards against a session that now belongs to another user name than the one the command was
    // built for.
    if (*signed_in != command.user_name) co_return Err(adapter_management_error("unauthenticated"));
    // Only the request is moved out of `command`; its user name and session key are still needed
    // below.
    auto mutation = std::get<AdapterManagementMutation>(std::move(command.request));
    // Runs before a place is taken, so an edit the dry run refuses neither occupies the queue nor
    // advances a route.
    auto checked = co_await check_adapter_management_mutation(app, command.user_name, mutation);
    if (!checked) co_return Err(std::move(checked).error());
    if (!adapter_session_current(app, command.session_key))
        co_return Err(adapter_management_error("unauthenticated"));

    const auto connections = app.state<state::broker_connection_state::AdapterConnectionState>();
    // The place is reserved before the routes advance. A full queue therefore ends the save here,
    // with the connections' routes untouched.
    auto slot = co_await connections->queue().admit_request_with_timeout(
        infra::runtime::kAdapterConnectionsQueue.deadline);
    if (!slot) co_return Err(adapter_lifecycle_error(slot.error()));
    // A refusal here drops the slot, which gives the place back.
    auto advanced = advance_route_for_management(app, command.session_key, mutation);
    if (!advanced) co_return Err(std::move(advanced).error());
    std::vector<std::string> ids;
    std::vector<AdapterLease> leases;
    ids.reserve(advanced->size());
    leases.reserve(advanced->size());
    // The id is copied into `ids` before it is moved into the lease; swapping the two lines would
    // leave empty ids in the log. Two advanced connections a and b give ids {a, b} and leases {a,
    // token of a}, {b, token of b}.
    for (auto& begun : *advanced) {
        ids.push_back(begun.connection_id);
        leases.push_back({std::move(begun.connection_id), begun.token});
    }
    // Copied now because the request takes `user_name` by move, and the operation needs it for
    // announcing a lost reply.
    std::string user = command.user_name;
    dtos::broker_connection_dtos::ManagementRequest request{
        std::move(command.user_name), std::move(command.session_key), std::move(mutation)};
    // Nothing suspends between the route advance and this send, so a caller who stops waiting
    // cannot leave advanced routes without the work that follows them.
    auto reply_rx = std::move(*slot).send(std::move(request));
    OwnedOperation operation{"save", std::move(ids), kOwnedReplyTimeout, std::move(user),
                             std::move(leases)};
    auto reply = co_await await_owned_reply<dtos::broker_connection_dtos::AdapterConnectionReply>(
        app, std::move(operation), std::move(reply_rx));
    if (!reply) co_return Err(std::move(reply).error());
    co_return save_outcome(std::move(*reply));
}

// A save: first the snapshot, which opens the user's file and makes the user's data current.
boost::asio::awaitable<SnapshotResult> save_after_snapshot(platform::shell::AppHandle app,
                                                           AdapterManagementCommand command) {
    // Name and key are passed as copies because `command` is used whole for the save afterwards.
    auto snapshot = co_await management_snapshot(app, command.user_name, command.session_key);
    if (!snapshot) co_return snapshot;
    if (!adapter_session_current(app, command.session_key))
        co_return Err(adapter_management_error("unauthenticated"));
    co_return co_await save_mutation(std::move(app), std::move(command));
}

}  // namespace

boost::asio::awaitable<SnapshotResult> submit_adapter_management_request(
    platform::shell::AppHandle app, state::config_state::AdapterManagementRequest request) {
    const auto session = app.state<state::auth_state::SessionState>();
    // Despite its name, the call yields the session key on success and an error only when no
    // session is held.
    auto key = state::auth_state::session_unavailable_error(*session);
    if (!key) co_return Err(std::move(key).error());
    auto user = state::auth_state::current_session_user(*session);
    if (!user) co_return Err(adapter_management_error("unauthenticated"));

    AdapterManagementCommand command{std::move(*user), std::move(*key), std::move(request)};
    // Points into `command`, so it must not be followed once `command` has been moved. It is null
    // for a request that is not an edit.
    const auto* mutation = std::get_if<AdapterManagementMutation>(&command.request);
    if (mutation && is_startup_preference(*mutation))
        co_return co_await change_startup_preference(std::move(app), std::move(command));

    if (!mutation)
        co_return co_await management_snapshot(app, command.user_name, command.session_key);
    // `app` is copied here because the announcement after the save still needs it.
    auto saved = co_await save_after_snapshot(app, std::move(command));
    // Past the session gate every save attempt tells the windows to reload: its outcome may be
    // unknown to this caller, never to them.
    outbound_events::emit_app_event(
        app, dtos::broker_connection_dtos::adapter_management_changed_event, "null");
    co_return saved;
}

std::vector<std::string> mutation_connection_ids(
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation) {
    return dtos::broker_connection_dtos::adapter_management_mutation_keys(mutation);
}

}  // namespace ozmira_halvo::services::config_services

namespace ozmira_halvo::services::config_services::detail {

namespace {
// Warnings logged here carry the lifecycle service's name, so they are found under that name and
// not under this file's.
constexpr std::string_view kLifecycleLog =
    "ozmira_halvo::services::config_services::adapter_lifecycle_service";
}

// The timeout is written in whole milliseconds: the default 120 s appears as 120000.
void log_owned_reply_elapsed(const OwnedOperation& operation) {
    const auto timeout_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(operation.timeout).count();
    lib::logging::log_fields(
        lib::logging::Level::Warn, kLifecycleLog,
        "Owned reply deadline elapsed; operation remains owned, refresh required",
        {{"operation", std::string(operation.operation)},
         {"connection_ids", lib::logging::debug_list(operation.connection_ids)},
         {"stage", "reply"},
         {"timeout_ms", std::to_string(timeout_ms)}});
}

void announce_lost_owned_reply(const platform::shell::AppHandle& app,
                               const OwnedOperation& operation) {
    // Operations are told apart by their text, so a new or differently spelled name returns here
    // without an announcement or an error.
    if (operation.operation != "save" && operation.operation != "connection") return;
    emit_adapter_management_changed(app, operation.user_name, operation.leases);
}

void announce_late_owned_reply(const platform::shell::AppHandle& app,
                               const OwnedOperation& operation) {
    // A late "connection" reply passes silently here; only a save is announced a second time.
    if (operation.operation != "save") return;
    outbound_events::emit_app_event(
        app, dtos::broker_connection_dtos::adapter_management_changed_event, "null");
}

// Shared by the timeout and the lost reply, so a caller cannot tell the two apart by the error.
ozmira_shared::error::ApiError owned_outcome_unknown() {
    return domain::config_dm::adapter_management_error("outcomeUnknown");
}

}  // namespace ozmira_halvo::services::config_services::detail
