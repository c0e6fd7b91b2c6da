// The entries of the bound commands, one per row, named as the command. Each is defined in its
// owner's file beside this one (order_commands.cpp, ...) from the function that serves it.
#pragma once

#include "api/register/command_table.hpp"

namespace ozmira_halvo::api::register_::entries {

// Orders and the order trail (order_commands.cpp).
extern const CommandEntry outright_order_ops;
extern const CommandEntry reconcile_order_amendment;
extern const CommandEntry strategy_order_ops;
extern const CommandEntry acknowledge_order_alert;
extern const CommandEntry append_order_audit_event;
extern const CommandEntry order_alert_snapshot;
extern const CommandEntry order_snapshot;
extern const CommandEntry order_audit_snapshot;
extern const CommandEntry resolve_order_alert;

// Windows and workspaces (window_commands.cpp).
extern const CommandEntry dockview_transfer;
extern const CommandEntry open_window;
extern const CommandEntry show_window_by_label;
extern const CommandEntry confirm_main_window_close;
extern const CommandEntry list_workspaces;
extern const CommandEntry create_workspace;
extern const CommandEntry rename_workspace;
extern const CommandEntry delete_workspace;
extern const CommandEntry switch_workspace;
extern const CommandEntry reset_workspace;
extern const CommandEntry reset_all_workspaces;

// Window shells and linked window groups (linked_window_commands.cpp).
extern const CommandEntry create_linked_window_group;
extern const CommandEntry delete_linked_window_group;
extern const CommandEntry get_current_window_shell_state;
extern const CommandEntry get_linked_window_state;
extern const CommandEntry join_linked_window_state_group;
extern const CommandEntry leave_linked_window_state_group;
extern const CommandEntry list_linked_window_groups;
extern const CommandEntry update_linked_window_group;
extern const CommandEntry update_linked_window_state;
extern const CommandEntry update_window_shell_state;
// Dock layouts (dockview_commands.cpp).
extern const CommandEntry begin_dockview_layout_save;
extern const CommandEntry get_window_dockview_layout_for_key;
extern const CommandEntry update_dockview_layout;

// Panel state (panel_state_commands.cpp).
extern const CommandEntry get_current_window_panel_state;
extern const CommandEntry update_panel_data_state;
extern const CommandEntry update_panel_ui_state;

// Price and depth sources and the market-data snapshots (marketdata_source_commands.cpp).
extern const CommandEntry md_acquire_source;
extern const CommandEntry md_reconcile_source;
extern const CommandEntry md_release_source;
extern const CommandEntry md_dom_acquire_source;
extern const CommandEntry md_dom_reconcile_source;
extern const CommandEntry md_dom_release_source;
extern const CommandEntry md_price_decimals_snapshot;
extern const CommandEntry md_chart_history_snapshot;
extern const CommandEntry md_chart_bar_snapshot;
extern const CommandEntry md_dom_snapshot;

// Greeks and surface subscriptions (marketdata_greeks_commands.cpp).
extern const CommandEntry md_greeks_set_visibility;
extern const CommandEntry md_greeks_subscribe_symbols;
extern const CommandEntry md_greeks_unsubscribe_symbols;
extern const CommandEntry md_surface_set_visibility;
extern const CommandEntry md_surface_subscribe_symbols;
extern const CommandEntry md_surface_unsubscribe_symbols;

// The product and adapter market-data providers (marketdata_provider_commands.cpp).
extern const CommandEntry get_adapter_market_data_providers;
extern const CommandEntry set_adapter_market_data_provider;
extern const CommandEntry get_product_market_data_providers;
extern const CommandEntry set_product_market_data_provider;
extern const CommandEntry set_product_market_data_providers;

// The login session (session_commands.cpp).
extern const CommandEntry get_login_preferences;
extern const CommandEntry get_session;
extern const CommandEntry login;
extern const CommandEntry logout;

// Broker connections (broker_connection_commands.cpp).
extern const CommandEntry connect_broker_connection;
extern const CommandEntry disconnect_broker_connection;
extern const CommandEntry get_broker_connection_products;
extern const CommandEntry list_broker_connections;

// Adapter configuration (config_commands.cpp).
extern const CommandEntry get_runtime_config;
extern const CommandEntry get_adapter_management;
extern const CommandEntry mutate_adapter_management;
extern const CommandEntry set_adapter_loaded;

// The catalogue (metadata_commands.cpp).
extern const CommandEntry get_contract_list;
extern const CommandEntry get_metadata_snapshot;
extern const CommandEntry search_contracts;
extern const CommandEntry get_halvo_contract_catalog;
extern const CommandEntry mutate_halvo_contract;
extern const CommandEntry mutate_halvo_product;

// Strategy contracts (strategy_commands.cpp).
extern const CommandEntry strategy_contract_list;
extern const CommandEntry strategy_contract_create;
extern const CommandEntry strategy_contract_update;
extern const CommandEntry strategy_contract_delete;

// Monitoring (monitor_commands.cpp).
extern const CommandEntry monitor_history;
extern const CommandEntry monitor_snapshot;
extern const CommandEntry mutate_monitor;

// Trading accounts (trading_account_commands.cpp).
extern const CommandEntry list_trading_accounts;
extern const CommandEntry get_account_summary;
extern const CommandEntry settlement_session;

// Fills and positions (trades_commands.cpp).
extern const CommandEntry trade_fill_snapshot;
extern const CommandEntry trader_position_snapshot;

// Files (file_commands.cpp).
extern const CommandEntry save_file;

// The updater's checks, manifests, log and snapshot (release_commands.cpp).
extern const CommandEntry append_update_runtime_log;
extern const CommandEntry check_signed_update;
extern const CommandEntry fetch_release_json;
extern const CommandEntry get_update_runtime_diagnostics;

// The update install's stop and restart (update_install_commands.cpp).
extern const CommandEntry prepare_update_install;
extern const CommandEntry download_rollback_installer;
extern const CommandEntry request_update_restart;

// Settings and statistics (settings_commands.cpp).
extern const CommandEntry app_stats;
extern const CommandEntry change_language;
extern const CommandEntry change_theme;
extern const CommandEntry get_app_settings;
extern const CommandEntry update_app_settings;
extern const CommandEntry system_stats;

}  // namespace ozmira_halvo::api::register_::entries
