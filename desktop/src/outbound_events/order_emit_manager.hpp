// The pushes of the order cache on "trade:orders": one "trade-order-update" per view, in the order
// given (the callers give changed entries in key order).
#pragma once

#include <vector>

#include "dtos/orders_dtos/order_dto.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::outbound_events {

// One view, taken over: the update path pushes it without a copy.
void emit_order_view(const platform::shell::AppHandle& app, dtos::orders_dtos::OrderWithSeq view);
void emit_order_views(const platform::shell::AppHandle& app,
                      const std::vector<dtos::orders_dtos::OrderWithSeq>& views);

}  // namespace ozmira_halvo::outbound_events
