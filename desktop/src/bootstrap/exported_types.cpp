#include "bootstrap/exported_types.hpp"

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "dtos/api_result.hpp"
#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "dtos/events_dtos/trade_events_dto.hpp"
#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_options_engine_math/exported_types.hpp"
#include "ozmira_shared/codec/describe.hpp"
#include "ozmira_shared/types/shared_exported_types.hpp"
#include "services/broker_connection_services/login_progress.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::bootstrap {

void register_exported_types(ozmira_shared::types::ExportedTypeRegistry& registry) {
    // The program's own records (each area adds its exported records here as it declares them).
    registry.register_type<dtos::ApiResult<ozmira_shared::codec::Unit>>();
    registry.register_type<infra::persistence::dtos::WindowFile>();
    registry.register_type<dtos::orders_dtos::OrderAuditEventInput>();
    registry.register_type<dtos::orders_dtos::OrderAuditEvent>();
    registry.register_type<domain::tessaro_dm::OrderAlertAction>();
    registry.register_type<domain::tessaro_dm::OrderAlertStatus>();
    registry.register_type<domain::tessaro_dm::OrderAlertMatchKey>();
    registry.register_type<domain::tessaro_dm::OrderAlertResolveReason>();
    registry.register_type<domain::tessaro_dm::OrderAlertActivityKind>();
    registry.register_type<domain::tessaro_dm::OrderAlert>();
    registry.register_type<domain::tessaro_dm::OrderAlertWithSeq>();
    registry.register_type<domain::tessaro_dm::OrderAlertSnapshot>();
    registry.register_type<state::orders_state::OrderWithSeq>();
    registry.register_type<dtos::events_dtos::TradeWsPingTelemetry>();
    registry.register_type<dtos::events_dtos::WsEvent>();
    registry.register_type<dtos::events_dtos::ErrorEvent>();
    registry.register_type<dtos::events_dtos::FrontendEvent>();
    registry.register_type<dtos::events_dtos::StrategyContractRename>();
    registry.register_type<services::broker_connection_services::LoginStartupStage>();
    registry.register_type<services::broker_connection_services::LoginStartupStatus>();
    registry.register_type<infra::persistence::dtos::LinkedWindowGroupState>();
    ozmira_options_engine_math::register_exported_types(registry);
    ozmira_shared::types::register_shared_exported_types(registry);
}

}  // namespace ozmira_halvo::bootstrap
