#include "services/orders_services/profile_order_records.hpp"

#include <utility>

#include "lib/logging/structured_log.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_audit_state.hpp"

namespace ozmira_halvo::services::orders_services {

namespace {

constexpr std::string_view kProfileRecordsLog =
    "ozmira_halvo::services::orders_services::profile_order_records";

void warn_profile_records(std::string_view what, const ozmira_shared::error::ApiError& error) {
    lib::logging::log_fields(lib::logging::Level::Warn, kProfileRecordsLog, std::string(what),
                             {{"error", error.error_msg}});
}

}  // namespace

void open_profile_order_records(const platform::shell::AppHandle& app,
                                std::string_view owner_profile) {
    // A sign-in that failed after its records were read left them in memory (its session is gone,
    // so nothing showed them): they go before this profile's are read, the trail's reading adds.
    if (auto alerts = app.try_state<state::orders_state::OrderAlertState>()) alerts->clear();
    if (auto audit = app.try_state<OrderAuditPersistence>(); audit && audit->folder())
        (void)audit->close_folder();
    if (auto trail = app.try_state<state::orders_state::OrderAuditState>()) trail->clear();
    if (auto loaded = load_order_alerts(app, owner_profile); !loaded)
        warn_profile_records("failed to load the profile's order alerts", loaded.error());
    auto audit = app.try_state<OrderAuditPersistence>();
    auto trail = app.try_state<state::orders_state::OrderAuditState>();
    if (!audit || !trail) return;
    auto folder = order_audit_folder(app, owner_profile);
    if (!folder) {
        warn_profile_records("failed to hydrate order audit state", folder.error());
        return;
    }
    auto events = audit->hydrate(std::move(*folder));
    if (!events) {
        warn_profile_records("failed to hydrate order audit state", events.error());
        return;
    }
    trail->hydrate(std::move(*events));
}

void close_profile_order_records(const platform::shell::AppHandle& app,
                                 std::string_view owner_profile) {
    if (auto alerts = app.try_state<state::orders_state::OrderAlertState>()) {
        // A change queued lazily is copied only when the writer gets to it, and the store is
        // emptied before then: its last state goes to the profile's file as it stands.
        if (auto path = order_alert_file(app, owner_profile))
            queue_order_alert_snapshot(app, std::move(*path), alerts->snapshot());
        alerts->clear();
    }
    if (auto audit = app.try_state<OrderAuditPersistence>()) (void)audit->close_folder();
    if (auto trail = app.try_state<state::orders_state::OrderAuditState>()) trail->clear();
}

}  // namespace ozmira_halvo::services::orders_services
