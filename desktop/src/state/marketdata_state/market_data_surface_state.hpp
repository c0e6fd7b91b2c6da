// The implied-volatility surface subscriptions: a subscription record whose symbols are surface
// keys (exchange, product and "call" or "put", joined by "\"), changed and applied at once by
// the surface commands; the surface emission asks it which surfaces are wanted.
#pragma once

#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::state::marketdata_state {

class MarketDataSurfaceSubState final : public MarketDataSubState {};

}  // namespace ozmira_halvo::state::marketdata_state
