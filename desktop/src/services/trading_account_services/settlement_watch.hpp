// The settlement watch of a connected CTP connection: while no window may be open, the
// connection's settlement session is read every second (`request_settlement_session`, which admits
// and applies every newer snapshot itself). A read that fails while the route the watch started
// under is still current, and while no other reader admitted a snapshot since the tick began, has
// lost the settlement authority of the live positions: they are retired.
//
// One task of the runtime per start of the connection's listeners, its handle among the
// connection's listener tasks (stopped with them at a disconnect or retirement). It ends by itself
// at the first tick whose route is no longer current: a sign-out, a logout or exit, a new adapter
// revision, another worker, or a connection that is no longer an enabled, connected CTP one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/shell/app_handle.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::services::trading_account_services {

inline constexpr std::chrono::seconds kSettlementWatchInterval{1};

// The watch of `connection_id` under the session and adapter revision its listeners started with:
// nothing for a connection without record, of another kind than CTP, or without a running worker.
void start_settlement_watch(const platform::shell::AppHandle& app, const std::string& connection_id,
                            const std::string& session_key, std::uint64_t adapter_revision);

// The watch itself: a tick at once, then one a second on the grid of its start (ticks missed by a
// slow read are skipped, never made up), until the route is no longer current.
boost::asio::awaitable<void> settlement_watch_task(
    platform::shell::AppHandle app, state::trading_account_state::SettlementRoute route);

}  // namespace ozmira_halvo::services::trading_account_services
