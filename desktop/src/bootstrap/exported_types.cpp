/*
 * Fills the caller's registry with the types this program exports, one register_type call per
 * type, and then has three other components add their own. The type is given as a template
 * argument, so no record is built here and the header that declares it must be included above. A
 * type that is renamed or removed breaks the build at its line, whereas a new type that is left
 * out goes unnoticed by the compiler. The calls are grouped by area, but some types stand away
 * from their relatives, so search for a name before adding it.
 */
#include "bootstrap/exported_types.hpp"

#include "domain/auth_dm/session_dm.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "domain/general_dm/settings_dm.hpp"
#include "domain/marketdata_dm/marketdata_dm.hpp"
#include "domain/metadata_dm/contract_maturity_dm.hpp"
#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "domain/metadata_dm/metadata_snapshot_dm.hpp"
#include "domain/monitoring/monitor.hpp"
#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "domain/window_dm/windowshell_dm.hpp"
#include "domain/workspace_dm/window_dm.hpp"
#include "dtos/api_result.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "dtos/broker_connection_dtos/broker_connection_dto.hpp"
#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "dtos/events_dtos/trade_events_dto.hpp"
#include "dtos/general_dtos/dockview_dto.hpp"
#include "dtos/general_dtos/panel_state_dto.hpp"
#include "dtos/general_dtos/settings_dtos.hpp"
#include "dtos/general_dtos/stats_dto.hpp"
#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "dtos/marketdata_dtos/marketdata_greeks_dto.hpp"
#include "dtos/marketdata_dtos/marketdata_surface_dto.hpp"
#include "dtos/metadata_dtos/contract_search_dto.hpp"
#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "dtos/monitoring/monitor_dto.hpp"
#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "dtos/orders_dtos/order_dto.hpp"
#include "dtos/trades_dtos/trade_fill_dto.hpp"
#include "dtos/trades_dtos/trader_position_dto.hpp"
#include "dtos/trading_account_dtos/trading_account_dto.hpp"
#include "dtos/window_dtos/linked_window_state_dto.hpp"
#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "dtos/window_dtos/window_dto.hpp"
#include "dtos/window_dtos/window_shell_dto.hpp"
#include "dtos/window_dtos/workspace_dto.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "ozmira_options_engine_math/exported_types.hpp"
#include "ozmira_shared/codec/describe.hpp"
#include "ozmira_shared/types/shared_exported_types.hpp"
#include "platform/shell/page_messages.hpp"

namespace ozmira_halvo::bootstrap {

// Writes into the registry it is passed and reports nothing back. There are no branches, so every
// run makes the same calls in the same order.
void register_exported_types(ozmira_shared::types::ExportedTypeRegistry& registry) {
    // The program's own records (each area adds its exported records here as it declares them).
    registry.register_type<dtos::ApiResult<ozmira_shared::codec::Unit>>();
    // A persistence record among the exported types: changing the shape of the stored window file
    // also changes what is exported.
    registry.register_type<infra::persistence::dtos::WindowFile>();
    // The audit input and the audit event are two types, each with its own call. A field added to
    // one does not appear in the other.
    registry.register_type<dtos::orders_dtos::OrderAuditEventInput>();
    registry.register_type<dtos::orders_dtos::OrderAuditEvent>();
    registry.register_type<dtos::orders_dtos::OrderAuditFilter>();
    registry.register_type<dtos::orders_dtos::OrderAuditSnapshot>();
    // The order alert records are exported straight from the domain, with no transfer type in
    // between, so an edit to the domain type reaches the exported description as well.
    registry.register_type<domain::tessaro_dm::OrderAlertAction>();
    registry.register_type<domain::tessaro_dm::OrderAlertStatus>();
    registry.register_type<domain::tessaro_dm::OrderAlertMatchKey>();
    registry.register_type<domain::tessaro_dm::OrderAlertResolveReason>();
    registry.register_type<domain::tessaro_dm::OrderAlertActivityKind>();
    registry.register_type<domain::tessaro_dm::OrderAlert>();
    // Registered beside the plain OrderAlert, as a type of its own. Orders differ: only
    // OrderWithSeq and OrderSnapshot are registered below, with no plain order record.
    registry.register_type<domain::tessaro_dm::OrderAlertWithSeq>();
    registry.register_type<domain::tessaro_dm::OrderAlertSnapshot>();
    registry.register_type<dtos::orders_dtos::OrderWithSeq>();
    registry.register_type<dtos::orders_dtos::OrderSnapshot>();
    // Taken from the domain, while the matching TradeFillSnapshot is a transfer type registered
    // near the end with the trader positions. A change to fills has to consider both places.
    registry.register_type<domain::tessaro_dm::TradeFillWithSeq>();
    // Three topic types and three event types share this group (Ws, Frontend and Error). A new
    // kind of event needs its topic and its event registered, since one call covers one named
    // type.
    registry.register_type<dtos::events_dtos::WsTopic>();
    registry.register_type<dtos::events_dtos::FrontendTopic>();
    registry.register_type<dtos::events_dtos::ErrorTopic>();
    registry.register_type<dtos::events_dtos::TradeWsPingTelemetry>();
    registry.register_type<dtos::events_dtos::WsEvent>();
    registry.register_type<dtos::events_dtos::ErrorEvent>();
    registry.register_type<dtos::events_dtos::FrontendEvent>();
    registry.register_type<dtos::events_dtos::StrategyContractRename>();
    // The linked window state appears here both as a snapshot and as a patch. They are separate
    // types, so a field that should be both readable and changeable has to be added to each.
    registry.register_type<dtos::window_dtos::LinkedWindowStateSnapshotDto>();
    registry.register_type<dtos::window_dtos::LinkedWindowGroupMetadataDto>();
    registry.register_type<dtos::window_dtos::LinkedWindowGroupMetadataListDto>();
    registry.register_type<dtos::window_dtos::LinkedWindowStatePatchDto>();
    // One request type per operation, with the suffix Req where other groups write Request. Keep
    // the declared spelling, because the names are resolved by the compiler.
    registry.register_type<dtos::window_dtos::GetLinkedWindowStateReq>();
    registry.register_type<dtos::window_dtos::LinkedWindowStateGroupReq>();
    registry.register_type<dtos::window_dtos::CreateLinkedWindowGroupReq>();
    registry.register_type<dtos::window_dtos::UpdateLinkedWindowGroupReq>();
    registry.register_type<dtos::window_dtos::DeleteLinkedWindowGroupReq>();
    registry.register_type<dtos::window_dtos::UpdateLinkedWindowStateReq>();
    // The window records: the open-window request and reply, the bootstrap context, and the
    // records they carry.
    registry.register_type<dtos::general_dtos::DockviewPanelDto>();
    // The record "get_current_window_shell_state" answers. The command wraps it in an optional for
    // the null answer; only the bare record is registered here.
    registry.register_type<dtos::window_dtos::WindowShellSnapshotDto>();
    // The argument of "update_window_shell_state"; changing its fields changes what that command
    // reads.
    registry.register_type<dtos::window_dtos::UpdateWindowShellStateReq>();
    registry.register_type<dtos::window_dtos::OpenWindowRequest>();
    registry.register_type<dtos::window_dtos::OpenWindowResponse>();
    // The argument of "get_current_window_shell_state", declared with the general window records
    // and not with the shell ones.
    registry.register_type<dtos::window_dtos::WindowLabelRequest>();
    // This and CoreWindow come from domain::workspace_dm, whereas the shell window types further
    // down come from domain::window_dm. The two namespaces are easily confused when a window type
    // is added.
    registry.register_type<domain::workspace_dm::WindowContext>();
    registry.register_type<domain::workspace_dm::CoreWindow>();
    // Dock layout saves and reads, and the panel state records.
    registry.register_type<dtos::general_dtos::DockviewSingleLayoutDto>();
    registry.register_type<dtos::general_dtos::DockviewLayoutStateRequest>();
    registry.register_type<dtos::general_dtos::DockviewLayoutDto>();
    // Panel state is split into a UI part and a data part, each with its own update type at the
    // end of this group. A field moved from one part to the other has to move in the matching
    // update type too.
    registry.register_type<dtos::general_dtos::PanelUiStateDto>();
    registry.register_type<dtos::general_dtos::PanelDataStateDto>();
    registry.register_type<dtos::general_dtos::PanelStatePayloadDto>();
    // The snapshot and the snapshot map are distinct types, so both calls are needed.
    registry.register_type<dtos::general_dtos::PanelSnapshotDto>();
    registry.register_type<dtos::general_dtos::PanelSnapshotMapDto>();
    registry.register_type<dtos::general_dtos::PanelStateUiUpdateDto>();
    registry.register_type<dtos::general_dtos::PanelStateDataUpdateDto>();
    // A shell window as the generated types describe it (never built by the program).
    registry.register_type<domain::window_dm::WindowBoundsDM>();
    // Has no counterpart in the window shell commands, which exchange WindowShellSnapshotDto.
    // Changing this type alone does not change what they send.
    registry.register_type<domain::window_dm::WindowShellDM>();
    // The workspace commands' requests and answers.
    registry.register_type<dtos::window_dtos::CreateWorkspaceRequest>();
    // Serves two commands, switch_workspace and reset_workspace, so a field added for one also
    // appears in the other's request. reset_all_workspaces takes no request and has no type here.
    registry.register_type<dtos::window_dtos::SwitchWorkspaceRequest>();
    registry.register_type<dtos::window_dtos::RenameWorkspaceRequest>();
    // The reply of switching, of resetting one workspace and of resetting them all. For example,
    // resetting a workspace that is not active answers its id with is_active false.
    registry.register_type<dtos::window_dtos::WorkspaceSummaryDto>();
    // The records of a panel's move between two windows.
    registry.register_type<dtos::window_dtos::TransferredPanelDto>();
    // The ticket, command, result and request of a transfer are four separate types, so changing
    // one step of the exchange means checking the others by hand.
    registry.register_type<dtos::window_dtos::PanelTransferTicket>();
    registry.register_type<dtos::window_dtos::PanelTransferCommand>();
    registry.register_type<dtos::window_dtos::PanelTransferResult>();
    registry.register_type<dtos::window_dtos::PanelTransferRequest>();
    // Declared in events_dtos although its neighbours come from marketdata_dtos, so its header is
    // the frontend or trade events one and not a market data one.
    registry.register_type<dtos::events_dtos::MarketDataPriceMetadata>();
    // MarketDataGreeksSnapshot and MarketDataGreeks are different types with near-identical names;
    // neither call makes the other redundant.
    registry.register_type<dtos::marketdata_dtos::MarketDataGreeksSnapshot>();
    registry.register_type<dtos::marketdata_dtos::MarketDataGreeks>();
    registry.register_type<dtos::marketdata_dtos::SurfacePointDto>();
    registry.register_type<dtos::marketdata_dtos::MarketDataIvSurface>();
    registry.register_type<dtos::marketdata_dtos::MarketDataIvSurfaceBatch>();
    // The login records, the domain session (described, never generated) and the broker
    // connection and adapter-management records, with the configuration records they refer to.
    registry.register_type<dtos::auth_dtos::LoginRequest>();
    // The session type for the windows. The domain's Session, registered further down, is another
    // type, and a field added there does not show up in this one.
    registry.register_type<dtos::auth_dtos::UserSession>();
    registry.register_type<dtos::auth_dtos::LoginPreferences>();
    registry.register_type<dtos::auth_dtos::LoginStartupStage>();
    registry.register_type<dtos::auth_dtos::ApplicationStartupWorker>();
    registry.register_type<dtos::auth_dtos::ApplicationStartupProductsPhase>();
    registry.register_type<dtos::auth_dtos::ApplicationStartupProgress>();
    registry.register_type<dtos::auth_dtos::LoginStartupStatus>();
    registry.register_type<dtos::auth_dtos::AdapterLoginProgress>();
    registry.register_type<domain::auth_dm::Session>();
    // Lives in auth_dm although it names a broker instance; look for it there and not among the
    // broker connection types that follow.
    registry.register_type<domain::auth_dm::BrokerInstanceKey>();
    registry.register_type<domain::broker_connection_dm::TessaroKind>();
    registry.register_type<domain::broker_connection_dm::BrokerConnectionStatus>();
    registry.register_type<domain::broker_connection_dm::BrokerConnectionRecord>();
    registry.register_type<dtos::broker_connection_dtos::BrokerConnectionIdRequest>();
    // Not the same type as BrokerConnectionStatus above: a value added to one vocabulary is not
    // thereby known to the other.
    registry.register_type<dtos::broker_connection_dtos::AdapterRuntimePhase>();
    registry.register_type<dtos::broker_connection_dtos::AdapterLifecycleRequest>();
    registry.register_type<dtos::broker_connection_dtos::AdapterManagementSnapshot>();
    registry.register_type<dtos::broker_connection_dtos::BrokerProfileOption>();
    registry.register_type<dtos::broker_connection_dtos::AdapterLoginInput>();
    registry.register_type<dtos::broker_connection_dtos::AdapterManagementMutation>();
    // A general_dm type like the settings vocabulary below, but registered here at the end of the
    // broker group. It needs no second call among the settings.
    registry.register_type<domain::general_dm::AppEnvironment>();
    // The application settings: their vocabulary, the object the windows receive and the three
    // update requests.
    registry.register_type<domain::general_dm::Theme>();
    registry.register_type<domain::general_dm::Language>();
    registry.register_type<domain::general_dm::UiDensity>();
    // EnvironmentNetworkSettings and NetworkSettings are both registered; the shorter name does
    // not replace the longer one.
    registry.register_type<domain::general_dm::EnvironmentNetworkSettings>();
    registry.register_type<domain::general_dm::NetworkSettings>();
    registry.register_type<domain::general_dm::CloseActionSettings>();
    registry.register_type<dtos::general_dtos::BootstrapAppSettings>();
    // Neither the object the windows receive nor one of the three update requests, but a further
    // settings record that needs its own call.
    registry.register_type<dtos::general_dtos::PersistedAppSettingsCommit>();
    registry.register_type<dtos::general_dtos::ThemeUpdateRequest>();
    registry.register_type<dtos::general_dtos::LanguageUpdateRequest>();
    registry.register_type<dtos::general_dtos::AppSettingsUpdateRequest>();
    // The runtime configuration "get_runtime_config" answers, with its instance records.
    registry.register_type<domain::config_dm::RuntimeConfig>();
    registry.register_type<domain::config_dm::Brand>();
    registry.register_type<domain::config_dm::Feature>();
    registry.register_type<domain::config_dm::AdapterInstanceConfig>();
    registry.register_type<domain::config_dm::AdapterEndpointConfig>();
    // A domain type that begins the market data source group; the records after it up to the chart
    // types come from marketdata_dtos.
    registry.register_type<domain::marketdata_dm::MarketDataSourceType>();
    registry.register_type<dtos::marketdata_dtos::MarketDataSourceIdDto>();
    registry.register_type<dtos::marketdata_dtos::MarketDataSubRequestDto>();
    // Reconciling and releasing a source use separate records, as does subscribing, so a field
    // common to them has to be added to each one.
    registry.register_type<dtos::marketdata_dtos::MarketDataSourceReconcileDto>();
    registry.register_type<dtos::marketdata_dtos::MarketDataSourceReleaseDto>();
    registry.register_type<dtos::marketdata_dtos::MarketDataSurfaceSubItemDto>();
    registry.register_type<dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto>();
    registry.register_type<dtos::marketdata_dtos::MarketDataChartBarIntervalDto>();
    registry.register_type<dtos::marketdata_dtos::MarketDataChartBarDto>();
    registry.register_type<dtos::marketdata_dtos::MarketDataChartHistoryPointDto>();
    // The monitoring types come from two namespaces that share their last name: domain::monitoring
    // for the rules and alerts, dtos::monitoring for the rows, snapshot, mutation and history
    // records. The full qualification shows which one a call means.
    registry.register_type<domain::monitoring::MonitorMatchMode>();
    registry.register_type<domain::monitoring::MonitorField>();
    registry.register_type<domain::monitoring::MonitorComparison>();
    registry.register_type<domain::monitoring::MonitorOperand>();
    registry.register_type<domain::monitoring::MonitorCondition>();
    registry.register_type<domain::monitoring::MonitorStrategy>();
    registry.register_type<domain::monitoring::MonitorRule>();
    registry.register_type<domain::monitoring::MonitorStatus>();
    registry.register_type<domain::monitoring::MonitorConditionValues>();
    registry.register_type<domain::monitoring::MonitorAlert>();
    registry.register_type<dtos::monitoring::MonitorRow>();
    registry.register_type<dtos::monitoring::MonitorSnapshot>();
    registry.register_type<dtos::monitoring::MonitorMutation>();
    registry.register_type<dtos::monitoring::MonitorHistoryQuery>();
    registry.register_type<dtos::monitoring::MonitorHistoryPage>();
    registry.register_type<dtos::general_dtos::Stats>();
    // The product metadata snapshot and its request, the contract search and its hits.
    registry.register_type<domain::metadata_dm::MetadataSnapshot>();
    registry.register_type<domain::metadata_dm::ProductMetadataRequest>();
    registry.register_type<dtos::metadata_dtos::ContractSearchRequest>();
    registry.register_type<dtos::metadata_dtos::ContractSearchItemDto>();
    // The own catalogue's identity records, product kinds and display formats.
    registry.register_type<domain::metadata_dm::HalvoProductKind>();
    // Differs from the next type by a single letter. Both exist and both are registered, so
    // neither line is a duplicate.
    registry.register_type<domain::metadata_dm::ContractDisplayFormat>();
    registry.register_type<domain::metadata_dm::ContractDisplayFormats>();
    // Source mappings are kept apart for products and contracts; the contract one is registered
    // two lines below.
    registry.register_type<domain::metadata_dm::ProductSourceMapping>();
    registry.register_type<domain::metadata_dm::HalvoProduct>();
    registry.register_type<domain::metadata_dm::ContractSourceMapping>();
    registry.register_type<domain::metadata_dm::HalvoContract>();
    registry.register_type<domain::metadata_dm::ResolvedContractSource>();
    registry.register_type<domain::metadata_dm::HalvoProductEdit>();
    registry.register_type<domain::metadata_dm::HalvoProductMutation>();
    // The catalogue view, the provider edits and their notice, and an order's instrument.
    registry.register_type<dtos::metadata_dtos::HalvoContractCatalog>();
    // A provider edit and a provider change are separate types, and the product edit and mutation
    // above are separate again. Check all four when the editing of products changes.
    registry.register_type<dtos::metadata_dtos::ProductMarketDataProviderEdit>();
    registry.register_type<dtos::metadata_dtos::ProductMarketDataProviderChange>();
    // A domain type between transfer types: an order's instrument is exported directly from
    // metadata_dm.
    registry.register_type<domain::metadata_dm::ContractSelection>();
    registry.register_type<dtos::trading_account_dtos::TradingAccountSnapshotDto>();
    registry.register_type<dtos::trades_dtos::TradeFillSnapshot>();
    registry.register_type<dtos::trades_dtos::TraderPositionSnapshot>();
    // The namespace is needed: without it the call would find the function it stands in, which has
    // the same name and parameter, and would recurse without end.
    ozmira_options_engine_math::register_exported_types(registry);
    // The shell and the shared library keep their own lists, as the options engine does. A type
    // that belongs to one of them is added there, which keeps it out of this function and avoids a
    // second registration.
    platform::shell::register_shell_exported_types(registry);
    ozmira_shared::types::register_shared_exported_types(registry);
}

}  // namespace ozmira_halvo::bootstrap
