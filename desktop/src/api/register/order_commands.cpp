// The entries of the order and order trail rows.
#include "api/orders_api/order_alert_api.hpp"
#include "api/orders_api/order_api.hpp"
#include "api/orders_api/order_audit_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

// The invoke returns as soon as the task is started, so its return says nothing about the order.
// The outcome, good or bad, comes later through the responder.
const CommandEntry entries::outright_order_ops = async_entry<&orders_api::outright_order_ops>;
const CommandEntry entries::reconcile_order_amendment =
    async_entry<&orders_api::reconcile_order_amendment>;
const CommandEntry entries::strategy_order_ops = async_entry<&orders_api::strategy_order_ops>;
// Acknowledging and resolving an alert are separate commands with separate functions; nothing in
// these entries makes one follow the other.
const CommandEntry entries::acknowledge_order_alert =
    async_entry<&orders_api::acknowledge_order_alert>;
const CommandEntry entries::append_order_audit_event =
    async_entry<&orders_api::append_order_audit_event>;
// The snapshots of alerts, orders and the audit trail are separate commands, so a page that reads
// several gets answers from different moments.
const CommandEntry entries::order_alert_snapshot = async_entry<&orders_api::order_alert_snapshot>;
const CommandEntry entries::order_snapshot = async_entry<&orders_api::order_snapshot>;
const CommandEntry entries::order_audit_snapshot = async_entry<&orders_api::order_audit_snapshot>;
const CommandEntry entries::resolve_order_alert = async_entry<&orders_api::resolve_order_alert>;

}  // namespace ozmira_halvo::api::register_
