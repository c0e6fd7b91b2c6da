// The "adapter_management" queue: changes of the user's adapter management record, one at a time,
// each run by the adapter management coordinator as one blocking job.
//
// The records that travel through it (the command with its user, session and mutation, and the
// snapshot it answers with) belong to the adapter management service; the queue's plumbing here
// takes them as parameters:
//
//     auto queue = new_adapter_management_queue<Command, Result<Snapshot>>(executor, context,
//     run_command); spawn(executor, adapter_preferences_change_task(queue, command,
//     std::move(reply_tx), emit)).detach();
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/config_state/adapter_management_state.hpp"

namespace ozmira_halvo::services::config_services {

// Emits an event to every window: its name and its JSON payload. A failed emit is the emitter's
// business; callers here ignore it.
using EventEmitter = std::function<void(std::string_view event, std::string_view json)>;

// "AM0001.outcomeUnknown": the answer to a change whose job ended abnormally (not logged).
ozmira_shared::error::ApiError adapter_management_outcome_unknown();

// How a queue failure of an adapter request reaches its caller: a queue that stayed full or is
// gone is "AM0001.busy"; a reply that did not come in time or never came, "AM0001.outcomeUnknown".
ozmira_shared::error::ApiError adapter_lifecycle_error(infra::runtime::RequestQueueError error);

// A failed reload of the packaged "runtime.yaml" (its loader's message as `reason`): logged at
// ERROR, answered "AM0001.storageFailure".
ozmira_shared::error::ApiError packaged_config_reload_error(std::string_view reason);

// What the runner takes from the services above it, set by the program's start-up: whether work
// started under a session key may still apply its result, a fresh read of the packaged
// "runtime.yaml" (the error is the loader's message), and the persisting of one change (the
// credentials first, then the file; undone on failure), and whether a connection's worker process
// or broker runtime still exists.
struct AdapterManagementSteps {
    std::function<bool(const platform::shell::AppHandle& app, std::string_view session_key)>
        session_matches_user;
    std::function<ozmira_shared::Result<domain::config_dm::RuntimeConfig, std::string>(
        const platform::shell::AppHandle& app)>
        reload_packaged_config;
    std::function<ozmira_shared::Result<domain::config_dm::AdapterManagementFile>(
        const platform::shell::AppHandle& app, const std::filesystem::path& user_file,
        const domain::config_dm::RuntimeConfig& config, const std::string& user,
        const std::vector<domain::broker_connection_dm::BrokerConnectionRecord>& connections,
        const dtos::broker_connection_dtos::AdapterManagementMutation& mutation)>
        persist_mutation;
    std::function<bool(const platform::shell::AppHandle& app, const std::string& connection_id)>
        connection_runtime_exists;
};

struct AdapterManagementContext {
    platform::shell::AppHandle app;
    AdapterManagementSteps steps;
};

// Runs one request of the "adapter_management" queue for `command`'s user, blocking on files:
// the session must still be current; the configuration in use (loaded when none is); the user's
// stored broker connections (a damaged file without a readable backup reads as none, logged); the
// user's file opened or created (a first file seeded from a fresh read of "runtime.yaml"); the
// user's data installed as the current one when another user's was (every route fenced off
// first; "AM0001.busy" while the other user still has worker runtimes); then a snapshot (after
// the one-time VKM endpoint migration) or one start-up preference change persisted (the session
// checked again first, so a request whose session ended writes nothing), answered with the
// snapshot built from the file as it now is.
state::config_state::AdapterManagementReply run_adapter_management_command(
    const AdapterManagementContext& context, state::config_state::AdapterManagementCommand command);

// The "adapter_management" queue of the program, served by run_adapter_management_command.
std::shared_ptr<state::config_state::AdapterManagementState> new_adapter_management_state(
    const platform::shell::AppHandle& app, AdapterManagementSteps steps);

// Creates the queue (64) and starts its serial owner: `handler(context, command)` runs as one
// blocking job per command; a job that fails is answered "AM0001.outcomeUnknown".
template <class Command, class Reply, class Context, class Handler>
infra::runtime::BoundedRequestQueue<Command, Reply> new_adapter_management_queue(
    const boost::asio::any_io_executor& executor, Context context, Handler handler,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking = {}) {
    auto [queue, receiver] = infra::runtime::bounded_request_queue<Command, Reply>(
        infra::runtime::kAdapterManagementQueue.name,
        infra::runtime::kAdapterManagementQueue.capacity);
    infra::runtime::SerialQueueOptions<Reply> options{
        [](const ozmira_shared::async::JoinError&) -> Reply {
            return ozmira_shared::Err(adapter_management_outcome_unknown());
        },
        std::move(blocking)};
    ozmira_shared::async::spawn(executor, infra::runtime::run_serial_request_queue<Command, Reply>(
                                              std::move(receiver), std::move(context),
                                              std::move(handler), std::move(options)))
        .detach();
    return std::move(queue);
}

// Forwards one change of the start-up preferences to "adapter_management" (120 s for admission,
// then the answer without a deadline: the creator bounds its own wait), maps a queue failure to
// the "AM0001" keys, emits "adapter-preferences-changed" (null payload) whatever the outcome, and
// answers on `reply`. Run detached: a creator that stopped waiting does not stop the change.
template <class Command, class Reply>
boost::asio::awaitable<void> adapter_preferences_change_task(
    infra::runtime::BoundedRequestQueue<Command, Reply> queue, Command command,
    ozmira_shared::async::OneshotSender<Reply> reply, EventEmitter emit) {
    auto answer = co_await queue.request_reply_without_deadline(
        std::move(command), infra::runtime::kAdapterManagementQueue.deadline);
    Reply outcome = answer ? std::move(*answer)
                           : Reply(ozmira_shared::Err(
                                 infra::runtime::request_queue_error_to_api_error(answer.error())));
    if (emit) emit(dtos::broker_connection_dtos::adapter_preferences_changed_event, "null");
    (void)reply.send(std::move(outcome));
}

}  // namespace ozmira_halvo::services::config_services
