// The depth subscriptions: the subscription record of the depth domain, under a type of its own
// so that the depth coordinator and the depth commands find it; it adds nothing to the record.
#pragma once

#include "state/marketdata_state/market_data_state.hpp"

namespace ozmira_halvo::state::marketdata_state {

class MarketDataDomSubState final : public MarketDataSubState {};

}  // namespace ozmira_halvo::state::marketdata_state
