// The one door through which the program reads or changes the signed-in user's adapter
// management data, and the wait for work that must not be cancelled.
//
// `submit_adapter_management_request` checks that a session is held, then takes one of three
// roads: a start-up preference change is an owned operation run by a task of its own through
// "adapter_management"; a snapshot goes through "adapter_management"; a save takes a snapshot
// there first (which opens the user's file and makes the user's data current), is checked by a dry
// run, and is then handed to "adapter_connections" as an owned operation, after which every window
// is told that adapter management changed. Every wait of the caller has a deadline of 120 s.
//
// An owned operation runs in a task of its own, and its caller waits for the one reply with a
// deadline. When the deadline passes, the caller gets "AM0001.outcomeUnknown" and the work goes
// on: its effects and events still happen, and the windows refresh from the snapshot when they
// are told the data changed.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/config_services/adapter_management_snapshot.hpp"
#include "state/config_state/adapter_management_state.hpp"

namespace ozmira_halvo::services::config_services {

// The deadline of every owned reply but a CTP connection's connect or disconnect.
inline constexpr std::chrono::seconds kOwnedReplyTimeout{120};

// One owned operation the caller waits for: its fixed name ("startup_preferences", "save",
// "connection" or "lifecycle"), the connections it touches and how long the caller waits. A
// "save" or "connection" also names its user and the adapter revision it works under on each
// of its connections: what a lost reply announces (`emit_adapter_management_changed`).
struct OwnedOperation {
    std::string_view operation;
    std::vector<std::string> connection_ids;
    ozmira_shared::async::Clock::duration timeout = kOwnedReplyTimeout;
    std::string user_name{};
    std::vector<AdapterLease> leases{};
};

// The connections an edit touches, whose routes a save advances: the one connection of a
// start-up flag change and of "delete", the instance's of "create" and "update", every one of
// "delete_many" in its order.
std::vector<std::string> mutation_connection_ids(
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation);

namespace detail {
// The WARN of a caller that stopped waiting for an owned reply.
void log_owned_reply_elapsed(const OwnedOperation& operation);
// What a lost reply tells the windows: for the operations whose reply comes from the connection
// coordinator ("save", "connection"), "adapter-management-changed" through the route fence for
// the operation's leases (their routes advanced; a lease still current on a connection still
// invalidated marked "failed" while its user is signed in: its work ended without a runtime);
// nothing otherwise.
void announce_lost_owned_reply(const platform::shell::AppHandle& app,
                               const OwnedOperation& operation);
// What a reply that came after its caller stopped waiting tells the windows: a "save" ended, and
// the announcement its caller made at the deadline came before it ("adapter-management-changed").
void announce_late_owned_reply(const platform::shell::AppHandle& app,
                               const OwnedOperation& operation);
ozmira_shared::error::ApiError owned_outcome_unknown();

template <class Reply>
boost::asio::awaitable<std::optional<Reply>> watch_owned_reply(
    platform::shell::AppHandle app, OwnedOperation operation,
    ozmira_shared::async::OneshotReceiver<Reply> reply,
    std::shared_ptr<std::atomic<bool>> abandoned) {
    auto received = co_await reply.recv();
    if (received) {
        if (abandoned->load()) announce_late_owned_reply(app, operation);
        co_return std::optional<Reply>(std::move(*received));
    }
    announce_lost_owned_reply(app, operation);
    co_return std::nullopt;
}
}  // namespace detail

// Waits for the reply of an owned operation through a watcher task until `operation.timeout`
// has passed (the runtime's clock). The reply as sent; "AM0001.outcomeUnknown" when the deadline
// passes (logged; the watcher and the work go on), the reply is lost (the working task ended
// without answering) or the watcher fails.
template <class Reply>
boost::asio::awaitable<ozmira_shared::Result<Reply, ozmira_shared::error::ApiError>>
await_owned_reply(platform::shell::AppHandle app, OwnedOperation operation,
                  ozmira_shared::async::OneshotReceiver<Reply> reply) {
    auto executor = co_await boost::asio::this_coro::executor;
    const auto timeout = operation.timeout;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto watcher = ozmira_shared::async::spawn(
        executor, detail::watch_owned_reply<Reply>(app, operation, std::move(reply), abandoned));
    auto outcome = co_await watcher.join_for(timeout);
    if (!outcome) {
        if (outcome.error().kind == ozmira_shared::async::JoinError::Kind::TimedOut) {
            abandoned->store(true);
            detail::log_owned_reply_elapsed(operation);
        }
        co_return ozmira_shared::Err(detail::owned_outcome_unknown());
    }
    if (!*outcome) co_return ozmira_shared::Err(detail::owned_outcome_unknown());
    co_return std::move(**outcome);
}

// Reads or changes the signed-in user's adapter management data (see the top of this file) and
// answers the snapshot after it. "US0002" without a session; "AM0001.unauthenticated" for a blank
// user name or a session that ended meanwhile (a reply of an ended session is never returned);
// "AM0001.busy" for a queue that stayed full for 120 s or is gone; "AM0001.outcomeUnknown" for a
// reply that did not come within 120 s or never came (the work goes on); the refusal of the work
// itself as it is. Dropping the call stops only the waiting: work handed on runs to its end.
boost::asio::awaitable<
    ozmira_shared::Result<dtos::broker_connection_dtos::AdapterManagementSnapshot>>
submit_adapter_management_request(platform::shell::AppHandle app,
                                  state::config_state::AdapterManagementRequest request);

}  // namespace ozmira_halvo::services::config_services
