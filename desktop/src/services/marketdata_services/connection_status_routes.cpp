#include "services/marketdata_services/connection_status_routes.hpp"

#include <array>

#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/event_bus_manager.hpp"
#include "outbound_events/ws_emit_manager.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace np = ozmira_shared::nats::nats_payload;
using domain::broker_connection_dm::BrokerConnectionStatus;

bool is_connection_current(const platform::shell::AppHandle& app, std::string_view connection_id) {
    const auto current = metadata_services::resolve_adapter_instance(
        app, metadata_services::AdapterCapability::metadata);
    if (!current || current->connection_id != connection_id) return false;
    return app.state<state::broker_connection_state::BrokerConnectionState>()
        ->get(std::string(connection_id))
        .has_value();
}

bool apply_connection_status(const platform::shell::AppHandle& app, std::string_view connection_id,
                             np::ConnectionStatus status,
                             std::optional<np::ConnectionReasonCode> reason,
                             state::marketdata_state::BrokerWsStatusState* session_status) {
    const bool was_current = is_connection_current(app, connection_id);
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
    const std::string id(connection_id);
    bool stored = false;
    bool record_changed = false;
    bool liveness_changed = false;
    // Every status the connection's worker reports advances its route, before and whatever the
    // transition does: work begun for the connection before it (an order hand-off, a product
    // load) belongs to a connection state that has since been reported otherwise. Only a VKM
    // connection with a live broker session keeps the status in its record.
    fence->advance_route(id, [&] {
        if (session_status) session_status->record_ws_status(status, reason);
        auto record = records->get(id);
        if (!record || !record->enabled) return;
        if (!metadata_services::session_adapter_login_state(app, connection_id)) return;
        const auto before = record->status;
        record->last_error.reset();
        if (status != np::ConnectionStatus::connected) record->rtt_ms.reset();
        switch (status) {
            case np::ConnectionStatus::connecting:
                record->status = BrokerConnectionStatus::connecting;
                break;
            case np::ConnectionStatus::connected:
                record->status = BrokerConnectionStatus::connected;
                break;
            case np::ConnectionStatus::failed:
                record->status = BrokerConnectionStatus::failed;
                record->last_error = std::string(
                    domain::broker_connection_dm::connection_lost_key(record->adapter_kind));
                break;
            case np::ConnectionStatus::reconnecting:
            case np::ConnectionStatus::disconnected:
                record->status = BrokerConnectionStatus::disconnected;
                break;
        }
        record_changed = record->status != before;
        liveness_changed = (record->status == BrokerConnectionStatus::connected) !=
                           (before == BrokerConnectionStatus::connected);
        records->upsert(std::move(*record));
        stored = true;
    });
    if (!stored) return false;
    if (was_current || is_connection_current(app, connection_id)) {
        if (auto program_wide = app.try_state<state::marketdata_state::BrokerWsStatusState>())
            program_wide->record_ws_status(status, reason);
        outbound_events::emit_ws_connection_status(app, np::ConnectionStatusEvent{status, reason});
    } else if (record_changed) {
        // Another connection's status is not pushed as the program's websocket status, but the
        // windows showing its record must still learn that it changed (a broker gone under it).
        outbound_events::emit_app_event(
            app, dtos::broker_connection_dtos::adapter_management_changed_event, "null");
    }
    // The wanted symbols go to whichever connections serve them now; a coordinator that has
    // stopped (the program closing) is not this status's failure. A connection that went or came
    // back changes which connection a contract path goes to (a product it lists another lists
    // too), while no wanted set changed, and a coordinator with nothing pending plans nothing:
    // both wanted sets are then planned afresh, as when a catalogue is stored.
    if (liveness_changed) {
        (void)route_market_data_again(app);
    } else if (auto price = app.try_state<MarketDataServiceCoordinator>();
               price && request_market_data_reconcile(*price)) {
        if (auto depth = app.try_state<MarketDataDomServiceCoordinator>())
            (void)request_market_data_reconcile(*depth);
    }
    return true;
}

}  // namespace ozmira_halvo::services::marketdata_services
