// The front end's order alert commands: the whole store, and the user's acknowledgement and
// resolution of one alert (by its id exactly as received). A change is shown to the windows and
// the store persisted after the store's lock is released; an alert that did not change answers
// null and nothing is shown or written.
#pragma once

#include <optional>
#include <string>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::orders_api {

// "order_alert_snapshot": every alert of the signed-in profile, oldest first, with `lastSeq`;
// "US0002" with nobody signed in.
ozmira_shared::Result<domain::tessaro_dm::OrderAlertSnapshot> order_alert_snapshot(
    const platform::shell::AppHandle& app);

// An active alert acknowledged now, shown and persisted; none for any other.
std::optional<domain::tessaro_dm::OrderAlertWithSeq> acknowledge_order_alert_and_emit(
    const platform::shell::AppHandle& app, const std::string& alert_id);
// An alert not yet resolved resolved now by the user ("manual", no latest status), shown and
// persisted; none for an unknown or resolved one.
std::optional<domain::tessaro_dm::OrderAlertWithSeq> resolve_order_alert_and_emit(
    const platform::shell::AppHandle& app, const std::string& alert_id);

// "acknowledge_order_alert" and "resolve_order_alert".
std::optional<domain::tessaro_dm::OrderAlertWithSeq> acknowledge_order_alert(
    const platform::shell::AppHandle& app, const std::string& alert_id);
std::optional<domain::tessaro_dm::OrderAlertWithSeq> resolve_order_alert(
    const platform::shell::AppHandle& app, const std::string& alert_id);

}  // namespace ozmira_halvo::api::orders_api
