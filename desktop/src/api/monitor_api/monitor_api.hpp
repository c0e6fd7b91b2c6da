// The monitoring commands of the windows, each its own task: the snapshot of the signed-in
// session read straight from the monitoring state, a change handed to the central task and
// answered with the snapshot after it, and one page of the retained alert history read on the
// blocking pool (never through the central task). Failures are the catalogue's MN0001-MN0004 by
// code alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "dtos/monitoring/monitor_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::monitor_api {

// "monitor_snapshot": "MN0003" with nobody signed in; counters only, not ready, until the central
// task has bound the session.
boost::asio::awaitable<ozmira_shared::Result<dtos::monitoring::MonitorSnapshot>> monitor_snapshot(
    platform::shell::AppHandle app);

// "mutate_monitor": the snapshot after the change; "MN0003" with nobody signed in or after the
// exit's stop signal, "MN0004" when the task's queue is full or no answer came in 5 seconds, and
// what the task refused with.
boost::asio::awaitable<ozmira_shared::Result<dtos::monitoring::MonitorSnapshot>> mutate_monitor(
    platform::shell::AppHandle app, std::uint64_t expected_revision,
    dtos::monitoring::MonitorMutation mutation);

// "monitor_history": up to 200 retained alerts older than `before`, newest first, with the cursor
// of the next page; "MN0001" for a refused filter (before anything else), "MN0004" when four reads
// run already, "MN0003" with nobody signed in or when the read fails or takes over 2 seconds,
// "MN0002" when the session changed while the page was read.
boost::asio::awaitable<ozmira_shared::Result<dtos::monitoring::MonitorHistoryPage>> monitor_history(
    platform::shell::AppHandle app, dtos::monitoring::MonitorHistoryQuery query);

}  // namespace ozmira_halvo::api::monitor_api
