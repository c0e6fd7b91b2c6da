/*
 * Guards the endpoint of a CQG connection and carries a connection's effects into program state:
 * its product catalogue, its order alerts and orders applied on its behalf. The functions do not
 * call one another and keep nothing between calls; they work on state passed in or looked up
 * through the app handle. Endpoint failures come back as errors, while the alert and order
 * functions return quietly when a state they need is absent.
 */
#include "services/broker_connection_services/connection_checks.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "dtos/events_dtos/trade_events_dto.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

namespace {

// Folds by byte range, not by locale: 'Q' lies 16 past 'A' and becomes 'q', while bytes outside A
// to Z, such as those of UTF-8 letters, stay as they are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Unequal lengths are settled first, which also keeps b[i] in range in the loop.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// `contact_support` is true where the configuration is involved (its endpoint is missing or
// differs) and false where the record lacks its own endpoint; that error then carries no action.
ApiError endpoint_error(std::string message, std::string_view key, bool contact_support) {
    auto error = api_error_from_code("KQ0016").with_message(message).with_key(key);
    if (contact_support) {
        error.error_action = "CONTACT_SUPPORT";
    } else {
        error.without_action();
    }
    return error;
}

}  // namespace

Result<void> validate_cqg_profile_endpoint(
    TessaroKind requested_kind,
    const std::vector<domain::config_dm::AdapterInstanceConfig>& runtime_instances,
    const BrokerConnectionRecord& record) {
    if (requested_kind != TessaroKind::cqg || record.adapter_kind != TessaroKind::cqg) return Ok;
    for (const auto& instance : runtime_instances) {
        // Past this test every path returns, so the first matching instance decides and a later
        // duplicate with a fitting endpoint is not consulted.
        if (!equal_ignoring_ascii_case(instance.adapter_type, "cqg") ||
            !equal_ignoring_ascii_case(instance.connection_id, record.connection_id))
            continue;
        if (!instance.endpoint)
            return Err(
                endpoint_error(fmt::format("CQG runtime instance '{}' has no WebAPI endpoint",
                                           instance.connection_id),
                               "KQ0016.configuredEndpointRequired", true));
        if (!record.api_endpoint)
            return Err(endpoint_error("CQG WebAPI host and port are required",
                                      "KQ0016.hostPortRequired", false));
        const auto configured_host =
            ozmira_shared::utils::white_space::trim_white_space(instance.endpoint->host);
        // With 'GW1 ' and port 9000 configured, a record holding 'gw1' and 9000 passes; 'gw1 '
        // fails on its trailing space, and port 9001 fails whatever the host.
        if (record.api_endpoint->port == instance.endpoint->port &&
            equal_ignoring_ascii_case(record.api_endpoint->ip, configured_host))
            return Ok;
        return Err(endpoint_error(
            fmt::format("CQG profile endpoint must match configured runtime instance '{}'",
                        instance.connection_id),
            "KQ0016.configuredEndpointMismatch", true));
    }
    return Err(
        api_error_from_code("BW0001")
            .with_message(fmt::format("CQG connection '{}' is not a configured runtime instance",
                                      record.connection_id))
            .with_key("BW0001.tessaroRuntimeNotConfigured")
            .without_action());
}

Result<ozmira_shared::nats::BrokerSubjectScope> connection_subject_scope(
    std::string_view adapter_kind, std::string_view connection_id) {
    return ozmira_shared::nats::broker_subject_scope("broker", adapter_kind, connection_id);
}

void apply_product_batch(state::broker_state::BrokerMetadataState& metadata,
                         std::vector<ozmira_shared::nats::nats_payload::Product> products,
                         const state::broker_state::RouteIdentity& owner) {
    // The reset has to come before the merge, or the former owner's products would stay mixed with
    // the new ones. If A sends 3 products and then 2 others, 5 remain; a batch of 4 from B then
    // leaves 4.
    if (!metadata.broker_metadata_owner_matches(owner)) metadata.broker_metadata_reset();
    metadata.broker_metadata_merge_products(std::move(products));
    // Lets the next batch of the same owner pass the match above and merge instead of clearing the
    // catalogue.
    metadata.broker_metadata_set_owner(owner);
}

void retire_connection_order_alerts(const platform::shell::AppHandle& app,
                                    const std::string& connection_id) {
    using domain::tessaro_dm::OrderAlertStatus;
    auto alerts = app.try_state<state::orders_state::OrderAlertState>();
    if (!alerts) return;
    // The loop walks this snapshot while it resolves alerts in the store itself.
    const auto snapshot = alerts->snapshot();
    const auto now_ms = app.runtime().wall_clock().now_unix_ms();
    std::vector<domain::tessaro_dm::OrderAlertWithSeq> resolved;
    for (const auto& entry : snapshot.alerts) {
        const auto& alert = entry.alert;
        if (alert.connection_id != connection_id) continue;
        if (alert.status != OrderAlertStatus::watching && alert.status != OrderAlertStatus::active)
            continue;
        // An alert for which the store returns nothing is left out, so only those resolved by this
        // call are passed on.
        if (auto done = alerts->resolve(
                alert.alert_id, now_ms,
                domain::tessaro_dm::OrderAlertResolveReason::connection_retired, std::nullopt))
            resolved.push_back(std::move(*done));
    }
    orders_services::emit_order_alerts_for_orders(app, std::move(resolved));
}

void apply_order_record_for_target(
    const platform::shell::AppHandle& app, const std::string& owner_profile,
    const ozmira_shared::nats::nats_payload::AuthDisconnectRequest& target,
    const ozmira_shared::nats::nats_payload::Order& order) {
    auto routes = app.try_state<outbound_events::SessionEventRoutes>();
    auto session = app.try_state<state::auth_state::SessionState>();
    auto revisions = app.try_state<state::broker_connection_state::AdapterConnectionState>();
    if (!routes || !session || !revisions) return;
    // The route is the one current now: the order route checks it again under the fence, so a
    // sign-out or a new adapter revision in between still drops the update.
    auto session_key = state::auth_state::session_unavailable_error(*session);
    // Whatever the callee's name suggests, the value it yields is used as the session key; without
    // one the order is dropped silently.
    if (!session_key) return;
    // Looked up at the time of the call, as the target carries no revision into the route; a
    // connection without one ends the call.
    const auto revision = revisions->current_adapter_revision(target.connection_id);
    if (!revision) return;
    const domain::broker_connection_dm::WorkerEventRoute route{
        .connection_id = target.connection_id,
        .adapter_kind = target.adapter_type,
        .session_key = std::move(*session_key),
        .owner_profile = owner_profile,
        .adapter_revision = *revision,
        // The record is for this worker: it counts only while that worker runs.
        .expected_worker = std::make_shared<domain::broker_connection_dm::ExpectedWorker>(
            domain::broker_connection_dm::ExpectedWorker{target}),
    };
    // The caller's order stays unchanged, and the copy's connection id is overwritten so that it
    // cannot differ from the route's.
    auto record = order;
    record.connection_id = target.connection_id;
    metadata_services::route_order_event(app, *routes, route, target, std::move(record));
}

}  // namespace ozmira_halvo::services::broker_connection_services
