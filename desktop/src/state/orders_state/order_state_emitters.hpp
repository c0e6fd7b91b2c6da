// Where a worker's order update enters the order book (under the route fence, by the order route,
// which afterwards hands the record below to `emit_orders_changed` in the order services), and
// where a desktop driver's fill finds the client order id of its order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::state::orders_state {

// What one applied update leaves to be shown and told once the fence is released.
struct OrderEmitRecord {
    IncomingOrderResult result;
    // The order alerts the stored view changed; empty unless stored.
    std::vector<domain::tessaro_dm::OrderAlertWithSeq> changed_alerts;
    // The signed-in user's owner profile; none when nobody is signed in.
    std::optional<std::string> owner_profile;
    // The order's error exactly as the worker sent it (the view may show a marker instead).
    std::optional<ozmira_shared::error::ApiError> received_error;
};

// Stamps the update's reception time (`latency.backend_received_ms`, the runtime's wall clock),
// applies it to the order book (`OrderState::apply_incoming_order`) and, when stored, to the order
// alerts; collects what the emitter needs. Without an order book the update is ignored.
OrderEmitRecord order_state_apply_and_alert(const platform::shell::AppHandle& app,
                                            ozmira_shared::nats::nats_payload::Order order,
                                            bool ctp_identity);

// A fill whose six-part identity finds a stored order takes that order's client order id (over
// any it carried); any other fill is left as it is.
void enrich_fill_client_order_id(const platform::shell::AppHandle& app,
                                 ozmira_shared::nats::nats_payload::TradeFill& fill);

}  // namespace ozmira_halvo::state::orders_state
