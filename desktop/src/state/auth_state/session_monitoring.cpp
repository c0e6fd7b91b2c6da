/*
 * Runs monitoring work on behalf of a session. Most functions look the monitoring state up first,
 * then pass a lambda to `SessionState::run_if_current`, which compares the caller's identity with
 * the current one and runs the lambda with the transition gate held. The hand-over, deletion and
 * clean-up functions use `try_state` and cope with an absent monitoring state; the others use
 * `state` and need it registered. `require_monitor_session` and `apply_acknowledgement_to_state`
 * take no gate themselves.
 */
#include "state/auth_state/session_monitoring.hpp"

#include <set>
#include <variant>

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
    // The identity was read outside the gate and may be outdated by now. `run_if_current` compares
    // it again, so a logout between the two steps means the list is not handed over.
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
    // Built before the gate is entered, which keeps the hold short; a key listed twice counts
    // once.
    const std::set<std::string> keys(deleted_keys.begin(), deleted_keys.end());
    // The returned flag is dropped: when `owner` is no longer current nothing is scheduled, and
    // the caller is not told.
    app.state<SessionState>()->run_if_current(
        owner, [&] { monitor->schedule_strategy_rule_removal(owner, keys, st_group); });
}

ozmira_shared::Result<monitoring::MonitorCleanupStatus> monitor_cleanup_status_for_session(
    const platform::shell::AppHandle& app, const monitoring::SessionIdentity& owner) {
    const auto monitor = app.try_state<monitoring::MonitorState>();
    if (!monitor) return ozmira_shared::Err(monitoring_unavailable());
    // The outer optional is empty only when `owner` is not current; otherwise it holds what the
    // monitoring state answered, which is passed on as it is.
    auto status = app.state<SessionState>()->run_if_current(
        owner, [&] { return monitor->next_pending_rule_removal(owner); });
    if (!status) return ozmira_shared::Err(monitoring_unavailable());
    return std::move(*status);
}

ozmira_shared::Result<dtos::monitoring::MonitorSnapshot> require_monitor_session(
    const platform::shell::AppHandle& app) {
    const auto identity = app.state<SessionState>()->identity();
    if (!identity) return ozmira_shared::Err(monitoring_unavailable());
    // No gate is held between the two reads, so the session can change here. The identity goes
    // along for the monitoring state to compare with the session it serves.
    return app.state<monitoring::MonitorState>()->snapshot(*identity);
}

ozmira_shared::Result<void> apply_acknowledgement_to_state(
    monitoring::MonitorState& monitor, const dtos::monitoring::MonitorMutation& mutation,
    const monitoring::SessionIdentity& identity) {
    // Checked before the kind of mutation, so an unsupported kind sent for another session is
    // answered with "MN0002", not "MN0001".
    if (!monitor.is_bound_to(identity))
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0002"));
    // An acknowledgement is always answered with success; only the stop below can pass back an
    // error of the monitoring state.
    if (const auto* ack = std::get_if<dtos::monitoring::MonitorAcknowledgeMutation>(&mutation)) {
        monitor.acknowledge_alert(ack->id);
        return {};
    }
    if (const auto* stop = std::get_if<dtos::monitoring::MonitorStopAlertsMutation>(&mutation))
        return monitor.stop_alerts(stop->contract_id);
    return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MN0001"));
}

std::optional<ozmira_shared::Result<void>> with_session_acknowledgement(
    const platform::shell::AppHandle& app, const monitoring::SessionIdentity& identity,
    const dtos::monitoring::MonitorMutation& mutation) {
    const auto monitor = app.state<monitoring::MonitorState>();
    // Two layers of answer: none means the session changed and nothing was tried, while a held
    // "MN0002" means the session is current but the monitoring state is not bound to it.
    return app.state<SessionState>()->run_if_current(
        identity, [&] { return apply_acknowledgement_to_state(*monitor, mutation, identity); });
}

std::optional<std::optional<monitoring::StrategySyncRequest>> with_session_strategy_refresh(
    const platform::shell::AppHandle& app, const monitoring::SessionIdentity& identity,
    const std::optional<std::uint64_t>& list_revision,
    const domain::monitoring::MonitorLegModeLabels& leg_mode_labels) {
    const auto monitor = app.state<monitoring::MonitorState>();
    // Test the outer optional first: it is empty when the session changed, while an empty inner
    // one is the answer of `prepare_strategy_sync` itself.
    return app.state<SessionState>()->run_if_current(
        identity, [&] { return monitor->prepare_strategy_sync(list_revision, leg_mode_labels); });
}

bool with_session_market_data_refresh(const platform::shell::AppHandle& app,
                                      const monitoring::SessionIdentity& identity,
                                      const std::function<std::optional<std::string>()>& route_key,
                                      std::uint64_t now_ms) {
    const auto monitor = app.state<monitoring::MonitorState>();
    return app.state<SessionState>()->run_if_current(identity, [&] {
        // Called with the gate held, so `route_key` must not start a sign-in, logout or other
        // gated transition: it would wait for ever.
        const auto key = route_key();
        monitor->set_market_data_route(key, now_ms);
        // Runs after the route is set, with the same `now_ms` and the same reading of the key, so
        // both calls work from one view of the route.
        monitor->evaluate_stale(now_ms, key.has_value());
    });
}

bool with_session_load_commit(
    const platform::shell::AppHandle& app, const monitoring::SessionIdentity& identity,
    monitoring::StrategySyncRequest request,
    const std::function<bool(const monitoring::StrategySyncRequest&)>& still_matches) {
    const auto monitor = app.state<monitoring::MonitorState>();
    return app.state<SessionState>()->run_if_current(identity, [&] {
        // Asked before either branch moves the request away. True from this function says that the
        // step ran, not that the synchronisation was committed: a failed match also gives true.
        if (still_matches(request))
            (void)monitor->commit_strategy_sync(std::move(request));
        else
            monitor->fail_strategy_sync(std::move(request));
    });
}

}  // namespace ozmira_halvo::state::auth_state
