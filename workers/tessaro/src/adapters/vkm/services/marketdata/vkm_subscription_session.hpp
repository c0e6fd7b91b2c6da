// The VKM market-data subscription session: the one task of the worker that turns each owner's
// wanted set of price and depth contracts into websocket subscribe and unsubscribe commands, and
// that puts every subscription back after the websocket has authenticated again (a new websocket
// session carries none).
//
// It owns two registries of the shared subscription engine (prices, depth), each keeping every
// owner's symbols and what the back end is believed to hold, and carries out one command at a time
// from a queue of 128: a reconcile sends only the differences (through the sender that came with
// the request) and answers its requester; a replay sends the whole standing set and retries with
// waits doubling from 500 ms to 30 s until it is written, while the reconciles behind it wait in
// the queue. Every wait also ends at shutdown; the stopped signal becomes true as the last thing
// the session does.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "adapters/vkm/services/marketdata/ws_subscriptions.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"

namespace tessaro::adapters::vkm::services::marketdata::vkm_subscription_session {

inline constexpr std::string_view kSessionTarget =
    "tessaro::adapters::vkm::services::marketdata::vkm_subscription_session";
inline constexpr std::size_t kSessionQueueCapacity = 128;

using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::SubscriptionOwner;
using ws_subscriptions::VkmSubscriptionCommandSender;

// One owner's whole wanted set of one kind, the sender that writes this request's changes, and
// where the session answers.
struct VkmReconcileRequest {
    SubscriptionOwner owner = SubscriptionOwner::halvo;
    std::vector<std::string> symbols;  // as received
    std::unique_ptr<VkmSubscriptionCommandSender> sender;
    ozmira_shared::async::OneshotSender<Result<void>> reply;
};
struct ReconcilePrice : VkmReconcileRequest {};
struct ReconcileDom : VkmReconcileRequest {};
struct Replay {};
using VkmSubscriptionCommand = std::variant<ReconcilePrice, ReconcileDom, Replay>;

// The session's waits.
struct VkmSubscriptionSessionTimings {
    std::chrono::milliseconds replay_settle_delay{200};
    std::chrono::milliseconds replay_retry_base_delay{500};
    std::chrono::milliseconds replay_retry_max_delay{30'000};
};

// The shared handle, copied freely. A default one belongs to no session: every request through it
// is refused as unavailable.
struct VkmSubscriptionSessionHandle {
    ozmira_shared::async::Sender<VkmSubscriptionCommand> commands;
    // True from the moment a replay is queued (or handed to the task that waits for room) until
    // the session starts carrying it out.
    std::shared_ptr<std::atomic<bool>> replay_pending;
    std::shared_ptr<ozmira_shared::async::Watch<bool>> shutdown;
    std::shared_ptr<ozmira_shared::async::Watch<bool>> stopped;
    boost::asio::any_io_executor executor;  // where a replay waiting for room is queued from

    bool started() const { return static_cast<bool>(commands); }
};

// Starts the session as a detached task on `executor`, with `replay` putting the standing set
// back after each authentication.
VkmSubscriptionSessionHandle start_vkm_subscription_session(
    const boost::asio::any_io_executor& executor, ws_subscriptions::VkmSubscriptionReplay replay,
    VkmSubscriptionSessionTimings timings = {});

// MD1002 "VKM subscription session is unavailable".
ApiError vkm_subscription_unavailable_error();

// Queues a `ReconcilePrice` or `ReconcileDom` without waiting: success, or (the command dropped)
// MD1002 "VKM subscription session queue is full" / "VKM subscription session is unavailable".
Result<void> try_queue_vkm_reconcile_command(const VkmSubscriptionSessionHandle& handle,
                                             VkmSubscriptionCommand command);

// The websocket authenticated: asks for a replay unless one is already on its way. A full queue
// gets the replay queued by a small task as soon as there is room (success at once); a session
// that has ended gives "unavailable".
Result<void> send_vkm_subscription_command(const VkmSubscriptionSessionHandle& handle);

// Signals shutdown and waits until the session has stopped (at most `limit`; a session that is
// still busy after that is logged and left to the runtime). A handle of no session returns at once.
boost::asio::awaitable<void> shutdown_vkm_subscription_session(
    const VkmSubscriptionSessionHandle& handle,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tessaro::adapters::vkm::services::marketdata::vkm_subscription_session
