// The monitoring work that belongs to the signed-in session: each step runs only while the session
// that asked is still current, inside the transition gate, so it never interleaves with a sign-in,
// logout or connection-state transition. The monitoring state keeps its own copy of the session it
// serves and refuses work for another one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::state::auth_state {

// The monitoring's one hand-over of the strategy contract list, made before either event on
// "frontend:strategy-contracts" and by the strategy writes: a committed `list` (with the `rename`
// its change made) brings the signed-in session's strategy-linked rules in step with it; neither
// tells the monitoring the list is no longer known. For the signed-in session, inside the gate;
// the monitoring state takes it only while it serves that session, and a list its last
// synchronisation was based on changes nothing. Nothing without a signed-in user or a monitoring
// state.
void refresh_monitor_strategy_bindings(
    const platform::shell::AppHandle& app,
    const std::optional<ozmira_shared::nats::nats_payload::StrategyContractList>& list,
    const std::optional<dtos::events_dtos::StrategyContractRename>& rename);

// After strategy contracts of `st_group` were deleted for the session `owner` captured: their rules
// are suspended and scheduled for removal, while that session is still current.
void mark_monitor_rules_for_deleted_strategies(const platform::shell::AppHandle& app,
                                               const monitoring::SessionIdentity& owner,
                                               const std::string& st_group,
                                               const std::vector<std::string>& deleted_keys);

// Where the strategy clean-up of the session `owner` captured stands, read inside the gate while
// that session is still current; "MN0003" when it is no longer current (signed out, or signed in
// again), or the monitoring state is not ready for it. The deletion reads it before each removal,
// so a logout that has ended the session but not yet reset the monitoring stops the clean-up.
ozmira_shared::Result<monitoring::MonitorCleanupStatus> monitor_cleanup_status_for_session(
    const platform::shell::AppHandle& app, const monitoring::SessionIdentity& owner);

// The snapshot the signed-in session's windows are shown: "MN0003" with nobody signed in; the
// monitoring's counters only, not ready, until it serves this session.
ozmira_shared::Result<dtos::monitoring::MonitorSnapshot> require_monitor_session(
    const platform::shell::AppHandle& app);

// An `acknowledge` or `stop_alerts` applied to the monitoring state while it serves `identity`:
// "MN0002" when it serves another session, the state's "MN0001" for a contract id that is not
// identifier text, "MN0001" for any other kind of mutation.
ozmira_shared::Result<void> apply_acknowledgement_to_state(
    monitoring::MonitorState& monitor, const dtos::monitoring::MonitorMutation& mutation,
    const monitoring::SessionIdentity& identity);

// The central task's steps on the monitoring state, each inside the transition gate and only
// while `identity` (captured when the work was prepared) is still the signed-in session; none
// (or false) when the session changed, and the work is not done.

// `apply_acknowledgement_to_state`.
std::optional<ozmira_shared::Result<void>> with_session_acknowledgement(
    const platform::shell::AppHandle& app, const monitoring::SessionIdentity& identity,
    const dtos::monitoring::MonitorMutation& mutation);
// Prepares a strategy synchronisation against the list of `list_revision` (none: no list) and
// the leg-mode table.
std::optional<std::optional<monitoring::StrategySyncRequest>> with_session_strategy_refresh(
    const platform::shell::AppHandle& app, const monitoring::SessionIdentity& identity,
    const std::optional<std::uint64_t>& list_revision,
    const domain::monitoring::MonitorLegModeLabels& leg_mode_labels);
// Hands the market-data route (as `route_key` reads it, inside the gate) to the monitoring, then
// turns rows stale as their samples aged by `now_ms`.
bool with_session_market_data_refresh(const platform::shell::AppHandle& app,
                                      const monitoring::SessionIdentity& identity,
                                      const std::function<std::optional<std::string>()>& route_key,
                                      std::uint64_t now_ms);
// Commits a resolved synchronisation when `still_matches` (asked inside the gate: the strategy
// contract list's readiness and owner and the broker's leg-mode table are still those it was
// prepared with) says so, else fails it.
bool with_session_load_commit(
    const platform::shell::AppHandle& app, const monitoring::SessionIdentity& identity,
    monitoring::StrategySyncRequest request,
    const std::function<bool(const monitoring::StrategySyncRequest&)>& still_matches);

}  // namespace ozmira_halvo::state::auth_state
