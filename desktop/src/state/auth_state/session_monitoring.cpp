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

void notify_monitor_strategy_change(
    const platform::shell::AppHandle& app,
    const std::optional<monitoring::MonitorStrategyContext>& context,
    const std::optional<dtos::events_dtos::StrategyContractRename>& changed) {
    const auto session = app.state<SessionState>();
    const auto identity = session->identity();
    const auto monitor = app.try_state<monitoring::MonitorState>();
    if (!identity || !monitor) return;
    session->run_if_current(*identity, [&] {
        if (changed) {
            monitoring::MonitorStrategyChange change{
                changed->old_key, changed->new_key,
                context && context->st_group ? *context->st_group : std::string()};
            monitor->collect_session_entries(*identity, change);
            return;
        }
        if (context && !monitor->is_bound_to_session(*context)) return;
        monitor->collect_session_entries(*identity, std::nullopt);
    });
}

void refresh_monitor_strategy_bindings(
    const platform::shell::AppHandle& app,
    const std::optional<ozmira_shared::nats::nats_payload::StrategyContractList>& list,
    const std::optional<dtos::events_dtos::StrategyContractRename>& rename) {
    std::optional<monitoring::MonitorStrategyContext> context;
    if (list) {
        const auto identity = app.state<SessionState>()->identity();
        if (!identity) return;
        context.emplace(monitoring::MonitorStrategyContext{*identity, list->st_group});
    }
    notify_monitor_strategy_change(app, context, rename);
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
    auto status =
        session->run_if_current(*identity, [&] { return monitor->strategy_rule_ids(*identity); });
    if (!status) return ozmira_shared::Err(monitoring_unavailable());
    return std::move(*status);
}

}  // namespace ozmira_halvo::state::auth_state
