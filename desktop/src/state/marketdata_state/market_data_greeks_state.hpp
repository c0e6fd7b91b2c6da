// The Greeks subscriptions: which option contracts some panel wants Greeks for (the gate a price
// tick passes before it is offered to the Greeks work queue). The record is changed and applied
// at once by the Greeks commands.
#pragma once

#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::state::marketdata_state {

class MarketDataGreeksSubState {
public:
    MarketDataSubState& subscriptions() { return subscriptions_; }
    const MarketDataSubState& subscriptions() const { return subscriptions_; }

private:
    MarketDataSubState subscriptions_;
};

}  // namespace ozmira_halvo::state::marketdata_state
