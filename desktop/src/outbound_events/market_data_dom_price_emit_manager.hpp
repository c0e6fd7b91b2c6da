// The push of one depth snapshot on "trade:md:dom" ("trade-md-dom-price-update").
#pragma once

#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::outbound_events {

void emit_market_data_dom(const platform::shell::AppHandle& app,
                          ozmira_shared::nats::nats_payload::MarketDataDomPrice dom);

}  // namespace ozmira_halvo::outbound_events
