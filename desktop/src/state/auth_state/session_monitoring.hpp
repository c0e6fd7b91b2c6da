// The monitoring work that belongs to the signed-in session: each step runs only while the session
// that asked is still current, inside the transition gate, so it never interleaves with a sign-in,
// logout or connection-state transition. The monitoring state keeps its own copy of the session it
// serves and refuses work for another one.
#pragma once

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

// Where the signed-in session's strategy clean-up stands; "MN0003" when nobody is signed in, the
// monitoring state is not ready for this session, or the session changed before the gate was
// reached.
ozmira_shared::Result<monitoring::MonitorCleanupStatus> monitor_cleanup_status_for_session(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::state::auth_state
