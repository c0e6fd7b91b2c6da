// The identity of a trade fill: the text that names one execution, so that a worker's re-delivery
// of a fill is recognised as the same fill. The front end builds the same text for the entries it
// holds (src/state/trades/fill-identity-key.ts), and both sides are checked against one table of
// cases (src/state/trades/fixtures/trade-fill-keys.json).
//
// The fill's own id (trimmed, as "fill_id:<id>") is scoped by its connection and trader account
// when it carries a non-empty connection: the compact JSON text of the array [connection, account,
// "fill_id:<id>"], the first two untrimmed. A fill without an id, or one with a connection but a
// blank account, has no identity: every delivery of it is a fill of its own.
#pragma once

#include <optional>
#include <string>

#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace ozmira_halvo::state::trades_state {

std::optional<std::string> trade_fill_identity_key(
    const ozmira_shared::nats::nats_payload::TradeFill& fill);

}  // namespace ozmira_halvo::state::trades_state
