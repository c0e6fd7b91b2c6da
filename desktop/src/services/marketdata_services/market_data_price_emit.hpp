// A price tick to the front end and the Greeks pipeline, once it is applied to the price cache:
// the contract's price decimals when they changed ("trade:md:price-metadata"), then the price
// ("trade:md:price"), then, when some window wants Greeks for the contract, the tick into the
// Greeks work queue. Always in that order; a failed push is reported by the bus and the later
// steps still run.
#pragma once

#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/market_data_price_cache.hpp"

namespace ozmira_halvo::services::marketdata_services {

// Returns the price as applied (the events carry copies).
ozmira_shared::nats::nats_payload::MarketDataPrice emit_price_updates(
    const platform::shell::AppHandle& app, state::broker_state::PriceApplyResult applied);

}  // namespace ozmira_halvo::services::marketdata_services
