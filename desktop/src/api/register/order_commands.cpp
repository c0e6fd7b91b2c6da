// The entries of the order and order trail rows.
#include "api/orders_api/order_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "services/orders_services/order_audit_persistence.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::outright_order_ops = async_entry<&orders_api::outright_order_ops>;
const CommandEntry entries::reconcile_order_amendment =
    async_entry<&orders_api::reconcile_order_amendment>;
const CommandEntry entries::strategy_order_ops = async_entry<&orders_api::strategy_order_ops>;
const CommandEntry entries::append_order_audit_event =
    async_entry<&services::orders_services::emit_order_audit_appended>;

}  // namespace ozmira_halvo::api::register_
