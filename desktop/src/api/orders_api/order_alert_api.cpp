#include "api/orders_api/order_alert_api.hpp"

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace ozmira_halvo::api::orders_api {

namespace alert_dm = domain::tessaro_dm;

ozmira_shared::Result<domain::tessaro_dm::OrderAlertSnapshot> order_alert_snapshot(
    const platform::shell::AppHandle& app) {
    // The store holds the signed-in profile's alerts; without a session it answers nobody.
    auto sessions = app.try_state<state::auth_state::SessionState>();
    if (!sessions) return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("US0002"));
    if (auto signed_in = state::auth_state::session_unavailable_error(*sessions); !signed_in)
        return ozmira_shared::Err(std::move(signed_in).error());
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return domain::tessaro_dm::OrderAlertSnapshot{};
    return state->snapshot();
}

std::optional<alert_dm::OrderAlertWithSeq> acknowledge_order_alert_and_emit(
    const platform::shell::AppHandle& app, const std::string& alert_id) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return std::nullopt;
    auto changed = state->acknowledge(alert_id, app.runtime().wall_clock().now_unix_ms());
    if (changed) services::orders_services::show_order_alert_change(app, *changed);
    return changed;
}

std::optional<alert_dm::OrderAlertWithSeq> resolve_order_alert_and_emit(
    const platform::shell::AppHandle& app, const std::string& alert_id) {
    auto state = app.try_state<state::orders_state::OrderAlertState>();
    if (!state) return std::nullopt;
    auto changed = state->resolve(alert_id, app.runtime().wall_clock().now_unix_ms(),
                                  alert_dm::OrderAlertResolveReason::manual, std::nullopt);
    if (changed) services::orders_services::show_order_alert_change(app, *changed);
    return changed;
}

std::optional<alert_dm::OrderAlertWithSeq> acknowledge_order_alert(
    const platform::shell::AppHandle& app, const std::string& alert_id) {
    return acknowledge_order_alert_and_emit(app, alert_id);
}

std::optional<alert_dm::OrderAlertWithSeq> resolve_order_alert(
    const platform::shell::AppHandle& app, const std::string& alert_id) {
    return resolve_order_alert_and_emit(app, alert_id);
}

}  // namespace ozmira_halvo::api::orders_api
