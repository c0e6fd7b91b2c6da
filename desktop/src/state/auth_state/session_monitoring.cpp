#include "state/auth_state/session_monitoring.hpp"

#include <set>

#include "ozmira_shared/error/error_handler.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::state::auth_state {

namespace {
ozmira_shared::error::ApiError monitoring_unavailable() {
    return ozmira_shared::error::api_error_from_code("MN0003");
}
}  // namespace

void refresh_monitor_strategy_bindings(
    const platform::shell::AppHandle& app,
    const std::optional<ozmira_shared::nats::nats_payload::StrategyContractList>& list,
    const std::optional<dtos::events_dtos::StrategyContractRename>& rename) {
    const auto session = app.state<SessionState>();
    const auto identity = session->identity();
    const auto monitor = app.try_state<monitoring::MonitorState>();
    if (!identity || !monitor) return;
    session->run_if_current(
        *identity, [&] { monitor->note_strategy_contracts_changed(*identity, list, rename); });
}

void mark_monitor_rules_for_deleted_strategies(const platform::shell::AppHandle& app,
                                               const monitoring::SessionIdentity& owner,
                                               const std::string& st_group,
                                               const std::vector<std::string>& deleted_keys) {
    const auto monitor = app.try_state<monitoring::MonitorState>();
    if (!monitor) return;
    const std::set<std::string> keys(deleted_keys.begin(), deleted_keys.end());
    app.state<SessionState>()->run_if_current(
        owner, [&] { monitor->schedule_strategy_rule_removal(owner, keys, st_group); });
}

ozmira_shared::Result<monitoring::MonitorCleanupStatus> monitor_cleanup_status_for_session(
    const platform::shell::AppHandle& app) {
    const auto session = app.state<SessionState>();
    const auto identity = session->identity();
    const auto monitor = app.try_state<monitoring::MonitorState>();
    if (!identity || !monitor) return ozmira_shared::Err(monitoring_unavailable());
    auto status = session->run_if_current(
        *identity, [&] { return monitor->next_pending_rule_removal(*identity); });
    if (!status) return ozmira_shared::Err(monitoring_unavailable());
    return std::move(*status);
}

}  // namespace ozmira_halvo::state::auth_state
