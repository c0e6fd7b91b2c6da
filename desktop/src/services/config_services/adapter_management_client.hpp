// Waiting for work that must not be cancelled: an owned operation runs in a task of its own, and
// its caller waits for the one reply with a deadline. When the deadline passes, the caller gets
// "AM0001.outcomeUnknown" and the work goes on: its effects and events still happen, and the
// windows refresh from the snapshot when they are told the data changed.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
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

namespace ozmira_halvo::services::config_services {

// The deadline of every owned reply but a CTP connection's connect or disconnect.
inline constexpr std::chrono::seconds kOwnedReplyTimeout{120};

// One owned operation the caller waits for: its fixed name ("startup_preferences", "save",
// "connection" or "lifecycle"), the connections it touches and how long the caller waits.
struct OwnedOperation {
    std::string_view operation;
    std::vector<std::string> connection_ids;
    ozmira_shared::async::Clock::duration timeout = kOwnedReplyTimeout;
};

// The connections an edit touches, whose routes a save advances: the one connection of a
// start-up flag change and of "delete", the instance's of "create" and "update", every one of
// "delete_many" in its order.
std::vector<std::string> mutation_connection_ids(
    const dtos::broker_connection_dtos::AdapterManagementMutation& mutation);

namespace detail {
// The WARN of a caller that stopped waiting for an owned reply.
void log_owned_reply_elapsed(const OwnedOperation& operation);
// What a lost reply tells the windows: "adapter-management-changed" for the operations whose
// reply comes from the connection coordinator ("save", "connection"), nothing otherwise.
void announce_lost_owned_reply(const platform::shell::AppHandle& app,
                               const OwnedOperation& operation);
ozmira_shared::error::ApiError owned_outcome_unknown();

template <class Reply>
boost::asio::awaitable<std::optional<Reply>> watch_owned_reply(
    platform::shell::AppHandle app, OwnedOperation operation,
    ozmira_shared::async::OneshotReceiver<Reply> reply) {
    auto received = co_await reply.recv();
    if (received) co_return std::optional<Reply>(std::move(*received));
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
    auto watcher = ozmira_shared::async::spawn(
        executor, detail::watch_owned_reply<Reply>(app, operation, std::move(reply)));
    auto outcome = co_await watcher.join_for(timeout);
    if (!outcome) {
        if (outcome.error().kind == ozmira_shared::async::JoinError::Kind::TimedOut) {
            detail::log_owned_reply_elapsed(operation);
        }
        co_return ozmira_shared::Err(detail::owned_outcome_unknown());
    }
    if (!*outcome) co_return ozmira_shared::Err(detail::owned_outcome_unknown());
    co_return std::move(**outcome);
}

}  // namespace ozmira_halvo::services::config_services
