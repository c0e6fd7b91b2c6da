// What a change of the order book shows and tells once the route fence is released: the alerts it
// changed, the order to the operation journal, the view on "trade:orders", the audit trail's
// event; a refused update to the user on "sys:error".
#pragma once

#include <optional>
#include <string>

#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_state_emitters.hpp"

namespace ozmira_halvo::services::orders_services {

// `connection` is the adapter kind name of the route the change came through; the journal's
// observation and the audit event take it as it is. The record is taken over: its view goes out
// as it stands.
void emit_orders_changed(const platform::shell::AppHandle& app,
                         state::orders_state::OrderEmitRecord record,
                         const std::optional<std::string>& connection);

}  // namespace ozmira_halvo::services::orders_services
