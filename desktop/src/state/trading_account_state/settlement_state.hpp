// Which settlement snapshot of a CTP connection may still change its positions: one entry per
// connection, dropped when the connection goes down so that a late reply of the old session is
// refused. The program does not keep that ordering yet: the state holds no entries, is not
// registered at start-up, and callers that find none skip it.
#pragma once

#include <string_view>

namespace ozmira_halvo::state::trading_account_state {

class SettlementState {
public:
    // Called under the route fence. Nothing is held yet, so there is nothing to drop.
    void drop_connection_entry(std::string_view /*connection_id*/) {}
};

}  // namespace ozmira_halvo::state::trading_account_state
