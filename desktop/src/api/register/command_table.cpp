/*
 * Holds the constant table of commands the page can invoke, built and indexed at compile time.
 * Each row ties a name to a kind, its parameters in order, a label for the result, the group that
 * serves it and the address of its entry. index_commands makes the lookup index over the rows, and
 * command_table gives out the finished table for dispatch_command to search. A row knows its entry
 * only by address, so whether runner and parameters fit is tested by entry_serves at each
 * dispatch, not here. A new command therefore needs a declaration in command_entries.hpp, a
 * definition and a matching row.
 */
#include "api/register/command_table.hpp"

#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {
namespace {

// A sync row runs to its end inside dispatch_command, so a body that blocks holds up the shell's
// loop thread and the calls behind it. Its entry must have run_sync set. If login were marked
// kSync while its entry had only run_async, entry_serves would return false and the page would get
// "Command login not found", although the row exists.
constexpr CommandKind kSync = CommandKind::sync;
// An async row becomes a detached task, so two of them may finish in either order, and a sync call
// sent later can be answered first. A page that needs one change finished before the next has to
// wait for the first reply.
constexpr CommandKind kAsync = CommandKind::async;

// Who serves each group of rows.
constexpr std::string_view kOrders = "orders";
// Acknowledging and resolving an alert both need alertId and are labelled with an optional result,
// so a reply of null is a normal answer and not a refusal. order_audit_snapshot requires its
// filter: leaving the member out is refused before the body runs, while the other two snapshots
// take no parameters at all.
constexpr std::string_view kOrderTrail = "order trail and alerts";
// get_product_market_data_providers is the one sync row here. The two single-provider setters
// differ in what they require: provider is optional for a product but required for an adapter. A
// call with only a product therefore reaches its body, while one with only an adapter is refused
// with "command set_adapter_market_data_provider missing required key provider" as the cause. In
// both, a missing or null expected counts as absent.
constexpr std::string_view kMarketData = "market data";
// get_session is sync and answers in the order of the calls, while login and logout run as tasks.
// A get_session sent right after login, without waiting for its reply, can therefore be answered
// before the login has finished. The progress channel of login is optional, so a page that wants
// no progress can leave it out.
constexpr std::string_view kLoginSession = "login session";
// The three async rows each take one required member named req, and the name is matched exactly:
// sending it as request is refused as a missing key. list_broker_connections is sync and takes
// nothing, so it is answered inside the call even while a connect is still running.
constexpr std::string_view kBrokerConnections = "broker connections";
// The read and both changes of adapter management carry the same result label,
// AdapterManagementSnapshot, so a page can handle their replies alike. get_runtime_config is the
// sync row of the group.
constexpr std::string_view kAdapterConfiguration = "adapter configuration";
// Creating, renaming, deleting and listing workspaces are sync, so a list sent after a create is
// also answered after it. Switching and resetting are async and give no such order: a list sent
// after a switch may be answered first. Where kCallingWindow is listed, as in dockview_transfer,
// it takes a position of its own, so request is the parameter at index 1 and the entry's shape
// must have the same order.
constexpr std::string_view kWindows = "windows and workspaces";
// Saving a layout takes two calls in order: begin_dockview_layout_save answers with a token, and
// update_dockview_layout requires a saveToken beside the layout. Both are async, so the page has
// to wait for the first reply before it can send the second. Both also list kCallingWindow, while
// the panel state rows take their window from nothing but the one member they are sent.
constexpr std::string_view kDockLayouts = "dock layouts and panel state";
// Updating or deleting a strategy contract requires expectedRevision, but creating one does not.
// Both parameters of get_metadata_snapshot are optional, so an empty argument object is enough for
// it. The result label of mutate_halvo_contract says that it is always refused, yet the row still
// needs a fitting entry: without one the page would get the "not found" text in place of the
// body's own refusal.
constexpr std::string_view kCatalogue = "catalogue and strategy contracts";
// The account summary and the account list are sync and take nothing; the rest are async.
// settlement_session needs connectionId, but decision may be missing or null, and find_member
// reports absent for both, so the body cannot tell the two apart.
constexpr std::string_view kAccounts = "accounts, positions and fills";
// mutate_monitor lists two required parameters of the same shape. The page may send them in any
// order, since find_member looks members up by name, but the row must keep the order in which the
// serving function takes them. entry_serves would accept the row with the two swapped.
constexpr std::string_view kMonitoring = "monitoring";
// The three reads are sync and take nothing, and the three changes are async and require req. A
// get_app_settings sent before the reply to update_app_settings can therefore be answered ahead of
// that update.
constexpr std::string_view kSettings = "settings and statistics";
// Every row here is async. save_file is the one command in the table that lists kRawRequest
// instead of named members, because find_member refuses a bytes payload for whatever parameter it
// is asked to find. timeoutMs is required by check_signed_update, and the frame adds no deadline
// of its own if the body waits longer.
constexpr std::string_view kUpdater = "updater and files";

// Grouped by the area that serves them; the lookup goes by the index below, not this order.
constexpr std::array kCommandRows = {
    // Orders.
    command_row("outright_order_ops", kAsync, {arg("orderRequest"), optional_arg("instrument")},
                "text", kOrders, &entries::outright_order_ops),
    command_row("reconcile_order_amendment", kAsync,
                {arg("connectionId"), arg("account"), arg("clientOrderId")}, "text", kOrders,
                &entries::reconcile_order_amendment),
    command_row("strategy_order_ops", kAsync, {arg("orderRequest")}, "text", kOrders,
                &entries::strategy_order_ops),
    // The order trail and order alerts.
    command_row("acknowledge_order_alert", kAsync, {arg("alertId")}, "optional OrderAlertWithSeq",
                kOrderTrail, &entries::acknowledge_order_alert),
    command_row("append_order_audit_event", kAsync, {arg("event")}, "optional OrderAuditEvent",
                kOrderTrail, &entries::append_order_audit_event),
    command_row("order_alert_snapshot", kAsync, {}, "OrderAlertSnapshot", kOrderTrail,
                &entries::order_alert_snapshot),
    command_row("order_audit_snapshot", kAsync, {arg("filter")}, "OrderAuditSnapshot", kOrderTrail,
                &entries::order_audit_snapshot),
    command_row("order_snapshot", kAsync, {}, "OrderSnapshot", kOrderTrail,
                &entries::order_snapshot),
    command_row("resolve_order_alert", kAsync, {arg("alertId")}, "optional OrderAlertWithSeq",
                kOrderTrail, &entries::resolve_order_alert),
    // Market data.
    command_row("get_adapter_market_data_providers", kAsync, {}, "map of adapter to provider",
                kMarketData, &entries::get_adapter_market_data_providers),
    command_row("get_product_market_data_providers", kSync, {}, "map of product to provider",
                kMarketData, &entries::get_product_market_data_providers),
    command_row("md_acquire_source", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_acquire_source),
    command_row("md_chart_bar_snapshot", kAsync, {arg("contractId"), arg("interval")},
                "list of MarketDataChartBarDto", kMarketData, &entries::md_chart_bar_snapshot),
    command_row("md_chart_history_snapshot", kAsync, {arg("contractId")},
                "list of MarketDataChartHistoryPointDto", kMarketData,
                &entries::md_chart_history_snapshot),
    command_row("md_dom_acquire_source", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_dom_acquire_source),
    command_row("md_dom_reconcile_source", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_dom_reconcile_source),
    command_row("md_dom_release_source", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_dom_release_source),
    command_row("md_dom_snapshot", kAsync, {arg("contractId")}, "optional MarketDataDomPrice",
                kMarketData, &entries::md_dom_snapshot),
    command_row("md_greeks_set_visibility", kAsync, {arg("dto"), arg("visible")}, "text",
                kMarketData, &entries::md_greeks_set_visibility),
    command_row("md_greeks_subscribe_symbols", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_greeks_subscribe_symbols),
    command_row("md_greeks_unsubscribe_symbols", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_greeks_unsubscribe_symbols),
    command_row("md_price_decimals_snapshot", kAsync, {}, "map of contract to price decimals",
                kMarketData, &entries::md_price_decimals_snapshot),
    command_row("md_reconcile_source", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_reconcile_source),
    command_row("md_release_source", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_release_source),
    command_row("md_surface_set_visibility", kAsync, {arg("dto"), arg("visible")}, "text",
                kMarketData, &entries::md_surface_set_visibility),
    command_row("md_surface_subscribe_symbols", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_surface_subscribe_symbols),
    command_row("md_surface_unsubscribe_symbols", kAsync, {arg("dto")}, "text", kMarketData,
                &entries::md_surface_unsubscribe_symbols),
    command_row("set_adapter_market_data_provider", kAsync,
                {arg("adapter"), optional_arg("expected"), arg("provider")},
                "map of adapter to provider", kMarketData,
                &entries::set_adapter_market_data_provider),
    command_row("set_product_market_data_provider", kAsync,
                {arg("product"), optional_arg("expected"), optional_arg("provider")},
                "map of product to provider", kMarketData,
                &entries::set_product_market_data_provider),
    command_row("set_product_market_data_providers", kAsync, {arg("edits")},
                "map of product to provider", kMarketData,
                &entries::set_product_market_data_providers),
    // The login session.
    command_row("get_login_preferences", kAsync, {optional_arg("username")}, "LoginPreferences",
                kLoginSession, &entries::get_login_preferences),
    command_row("get_session", kSync, {}, "optional UserSession", kLoginSession,
                &entries::get_session),
    command_row("login", kAsync, {arg("request"), optional_channel("progress")}, "UserSession",
                kLoginSession, &entries::login),
    command_row("logout", kAsync, {}, "text", kLoginSession, &entries::logout),
    // Broker connections.
    command_row("connect_broker_connection", kAsync, {arg("req")}, "BrokerConnectionRecord",
                kBrokerConnections, &entries::connect_broker_connection),
    command_row("disconnect_broker_connection", kAsync, {arg("req")}, "BrokerConnectionRecord",
                kBrokerConnections, &entries::disconnect_broker_connection),
    command_row("get_broker_connection_products", kAsync, {arg("req")}, "list of Product",
                kBrokerConnections, &entries::get_broker_connection_products),
    command_row("list_broker_connections", kSync, {}, "list of BrokerConnectionRecord",
                kBrokerConnections, &entries::list_broker_connections),
    // Adapter configuration.
    command_row("get_adapter_management", kAsync, {}, "AdapterManagementSnapshot",
                kAdapterConfiguration, &entries::get_adapter_management),
    command_row("get_runtime_config", kSync, {}, "RuntimeConfig", kAdapterConfiguration,
                &entries::get_runtime_config),
    command_row("mutate_adapter_management", kAsync, {arg("mutation")}, "AdapterManagementSnapshot",
                kAdapterConfiguration, &entries::mutate_adapter_management),
    command_row("set_adapter_loaded", kAsync, {arg("request")}, "AdapterManagementSnapshot",
                kAdapterConfiguration, &entries::set_adapter_loaded),
    // Windows and workspaces.
    command_row("confirm_main_window_close", kSync, {kCallingWindow}, "boolean", kWindows,
                &entries::confirm_main_window_close),
    command_row("create_linked_window_group", kAsync, {arg("req")}, "LinkedWindowGroupMetadataDto",
                kWindows, &entries::create_linked_window_group),
    command_row("create_workspace", kSync, {arg("req")}, "WorkspaceSummaryDto", kWindows,
                &entries::create_workspace),
    command_row("delete_linked_window_group", kAsync, {arg("req")}, "nothing", kWindows,
                &entries::delete_linked_window_group),
    command_row("delete_workspace", kSync, {arg("req")}, "nothing", kWindows,
                &entries::delete_workspace),
    command_row("dockview_transfer", kAsync, {kCallingWindow, arg("request")},
                "PanelTransferResult", kWindows, &entries::dockview_transfer),
    command_row("get_current_window_shell_state", kAsync, {arg("req")},
                "optional WindowShellSnapshotDto", kWindows,
                &entries::get_current_window_shell_state),
    command_row("get_linked_window_state", kAsync, {arg("req")}, "LinkedWindowStateSnapshotDto",
                kWindows, &entries::get_linked_window_state),
    command_row("join_linked_window_state_group", kAsync, {arg("req")},
                "LinkedWindowStateSnapshotDto", kWindows, &entries::join_linked_window_state_group),
    command_row("leave_linked_window_state_group", kAsync, {arg("req")}, "nothing", kWindows,
                &entries::leave_linked_window_state_group),
    command_row("list_linked_window_groups", kAsync, {}, "LinkedWindowGroupMetadataListDto",
                kWindows, &entries::list_linked_window_groups),
    command_row("list_workspaces", kSync, {}, "list of WorkspaceSummaryDto", kWindows,
                &entries::list_workspaces),
    command_row("open_window", kAsync, {arg("request")}, "OpenWindowResponse", kWindows,
                &entries::open_window),
    command_row("rename_workspace", kSync, {arg("req")}, "WorkspaceSummaryDto", kWindows,
                &entries::rename_workspace),
    command_row("reset_all_workspaces", kAsync, {}, "WorkspaceSummaryDto", kWindows,
                &entries::reset_all_workspaces),
    command_row("reset_workspace", kAsync, {arg("req")}, "WorkspaceSummaryDto", kWindows,
                &entries::reset_workspace),
    command_row("show_window_by_label", kSync, {arg("req")}, "nothing", kWindows,
                &entries::show_window_by_label),
    command_row("switch_workspace", kAsync, {arg("req")}, "WorkspaceSummaryDto", kWindows,
                &entries::switch_workspace),
    command_row("update_linked_window_group", kAsync, {arg("req")}, "LinkedWindowGroupMetadataDto",
                kWindows, &entries::update_linked_window_group),
    command_row("update_linked_window_state", kAsync, {arg("req")}, "LinkedWindowStateSnapshotDto",
                kWindows, &entries::update_linked_window_state),
    command_row("update_window_shell_state", kAsync, {arg("req")}, "nothing", kWindows,
                &entries::update_window_shell_state),
    // Dock layouts and panel state.
    command_row("begin_dockview_layout_save", kAsync, {kCallingWindow}, "text (the save token)",
                kDockLayouts, &entries::begin_dockview_layout_save),
    command_row("get_current_window_panel_state", kAsync, {arg("req")},
                "optional PanelSnapshotMapDto", kDockLayouts,
                &entries::get_current_window_panel_state),
    command_row("get_window_dockview_layout_for_key", kAsync, {arg("req")},
                "optional DockviewSingleLayoutDto", kDockLayouts,
                &entries::get_window_dockview_layout_for_key),
    command_row("update_dockview_layout", kAsync,
                {kCallingWindow, arg("layoutDto"), arg("saveToken")}, "nothing", kDockLayouts,
                &entries::update_dockview_layout),
    command_row("update_panel_data_state", kAsync, {arg("dto")}, "nothing", kDockLayouts,
                &entries::update_panel_data_state),
    command_row("update_panel_ui_state", kAsync, {arg("dto")}, "nothing", kDockLayouts,
                &entries::update_panel_ui_state),
    // The catalogue and strategy contracts.
    command_row("get_contract_list", kAsync, {arg("products"), arg("connectionId")},
                "ContractsByProduct", kCatalogue, &entries::get_contract_list),
    command_row("get_metadata_snapshot", kAsync,
                {optional_arg("request"), optional_channel("source")}, "MetadataSnapshot",
                kCatalogue, &entries::get_metadata_snapshot),
    command_row("get_halvo_contract_catalog", kAsync, {}, "HalvoContractCatalog", kCatalogue,
                &entries::get_halvo_contract_catalog),
    command_row("mutate_halvo_contract", kAsync, {arg("mutation")}, "none: always refused",
                kCatalogue, &entries::mutate_halvo_contract),
    command_row("mutate_halvo_product", kAsync, {arg("mutation")}, "HalvoContractCatalog",
                kCatalogue, &entries::mutate_halvo_product),
    command_row("search_contracts", kAsync, {arg("req")}, "list of ContractSearchItemDto",
                kCatalogue, &entries::search_contracts),
    command_row("strategy_contract_create", kAsync, {arg("contract")}, "StrategyContractList",
                kCatalogue, &entries::strategy_contract_create),
    command_row("strategy_contract_delete", kAsync, {arg("contracts"), arg("expectedRevision")},
                "StrategyContractList", kCatalogue, &entries::strategy_contract_delete),
    command_row("strategy_contract_list", kAsync, {optional_arg("force")}, "StrategyContractList",
                kCatalogue, &entries::strategy_contract_list),
    command_row("strategy_contract_update", kAsync,
                {arg("originalContractName"), arg("originalContractDate"),
                 arg("modifiedStrategyContract"), arg("expectedRevision")},
                "StrategyContractList", kCatalogue, &entries::strategy_contract_update),
    // Accounts, positions and fills.
    command_row("get_account_summary", kSync, {}, "AccountSummarySnapshot", kAccounts,
                &entries::get_account_summary),
    command_row("list_trading_accounts", kSync, {}, "TradingAccountSnapshotDto", kAccounts,
                &entries::list_trading_accounts),
    command_row("settlement_session", kAsync, {arg("connectionId"), optional_arg("decision")},
                "SettlementSession", kAccounts, &entries::settlement_session),
    command_row("trade_fill_snapshot", kAsync, {}, "TradeFillSnapshot", kAccounts,
                &entries::trade_fill_snapshot),
    command_row("trader_position_snapshot", kAsync, {}, "TraderPositionSnapshot", kAccounts,
                &entries::trader_position_snapshot),
    // Monitoring.
    command_row("monitor_history", kAsync, {arg("query")}, "MonitorHistoryPage", kMonitoring,
                &entries::monitor_history),
    command_row("monitor_snapshot", kAsync, {}, "MonitorSnapshot", kMonitoring,
                &entries::monitor_snapshot),
    command_row("mutate_monitor", kAsync, {arg("expectedRevision"), arg("mutation")},
                "MonitorSnapshot", kMonitoring, &entries::mutate_monitor),
    // Settings and statistics.
    command_row("app_stats", kSync, {}, "Stats", kSettings, &entries::app_stats),
    command_row("change_language", kAsync, {arg("req")}, "text", kSettings,
                &entries::change_language),
    command_row("change_theme", kAsync, {arg("req")}, "text", kSettings, &entries::change_theme),
    command_row("get_app_settings", kSync, {}, "settings object with its revision", kSettings,
                &entries::get_app_settings),
    command_row("system_stats", kSync, {}, "Stats", kSettings, &entries::system_stats),
    command_row("update_app_settings", kAsync, {arg("req")}, "settings object with its revision",
                kSettings, &entries::update_app_settings),
    // The updater and files.
    command_row("append_update_runtime_log", kAsync, {arg("phase"), arg("payload")}, "text",
                kUpdater, &entries::append_update_runtime_log),
    command_row("check_signed_update", kAsync, {arg("timeoutMs")}, "optional SignedUpdateMetadata",
                kUpdater, &entries::check_signed_update),
    command_row("download_rollback_installer", kAsync,
                {arg("url"), arg("version"), arg("transferId")}, "text", kUpdater,
                &entries::download_rollback_installer),
    command_row("fetch_release_json", kAsync, {arg("url")}, "text", kUpdater,
                &entries::fetch_release_json),
    command_row("get_update_runtime_diagnostics", kAsync, {}, "UpdateRuntimeDiagnostics", kUpdater,
                &entries::get_update_runtime_diagnostics),
    command_row("prepare_update_install", kAsync, {}, "nothing", kUpdater,
                &entries::prepare_update_install),
    command_row("request_update_restart", kAsync, {}, "nothing", kUpdater,
                &entries::request_update_restart),
    command_row("save_file", kAsync, {kRawRequest}, "optional text", kUpdater, &entries::save_file),
};

// The index is computed from the rows by the compiler, so rows can be added or moved within their
// groups without touching anything else, and no start-up step has to run before the first lookup.
constexpr auto kCommands = index_commands(kCommandRows);
// Lookup goes by name alone, so of two rows with one name a call could reach only one. A second
// row called "logout" stops the build here. Two rows that share an entry are not caught.
static_assert(kCommands.names_unique, "two commands share a name");

// Both this and the index are constants at namespace scope, not locals of command_table, so the
// reference given out below never dangles.
constexpr CommandTable kCommandTable = kCommands.table();

}  // namespace

// The table never changes after compilation, so threads can read it without a lock. Callers may
// keep the reference, and async tasks may keep pointers to its rows, for as long as the program
// runs.
const CommandTable& command_table() {
    return kCommandTable;
}

}  // namespace ozmira_halvo::api::register_
