// The session runtime loop of a logged-on CQG websocket, in its least form: it waits while the
// runtime is Prepared, then reads the socket (every binary frame through the server-message
// handler; websocket pings are answered by the stream) and serves the session's two command
// lanes (price and depth subscription changes through the batch sender) until the runtime is
// Stopped, its state channel closes or the connection ends. On its way out it removes its own
// entry from the current-session registry.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/services/session/cqg_account_entry.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "infra/transport/ws_client.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"

namespace tessaro::adapters::cqg::services::session {

// What the connect flow hands to the session runtime task; the task owns all of it. The context,
// clock, publishers, feed and store are the worker's and outlive every runtime task.
struct CqgSessionLaunch {
    std::unique_ptr<infra::transport::ws_client::WsClientConnection> connection;
    std::string username;
    std::string broker_instance;
    std::optional<std::int64_t> base_time_ms;
    std::vector<CqgAccountEntry> account_entries;
    CqgRuntimeStateReceiver state_rx;
    std::uint64_t generation = 0;
    ozmira_shared::async::Receiver<CqgSessionBusEntry> first_lane;
    ozmira_shared::async::Receiver<CqgSessionBusEntry> second_lane;
    std::uint32_t account_summary_subscription_id = 0;
    CqgSessionContext* context = nullptr;
    const ozmira_shared::async::WallClock* clock = nullptr;
    api::connection::CqgServerMsgPublishers* publishers = nullptr;
    ::tessaro::state::accounts::cqg_account_feed::CqgAccountFeed* account_feed = nullptr;
    ::tessaro::state::accounts::account_state::AccountStateStore* account_store = nullptr;
};

boost::asio::awaitable<void> run_cqg_session_loop(CqgSessionLaunch launch);

}  // namespace tessaro::adapters::cqg::services::session
