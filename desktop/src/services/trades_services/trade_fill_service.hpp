// The one entry point of incoming trade fills, and the clearing of a connection's fills and
// positions that the adapter edits and the logout share.
//
// The fill routes call `ingest_trade_fill` under the route fence's mutex, after stamping the
// route's connection and the receive time, and push its outcome once the mutex is released.
#pragma once

#include <string>

#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/trades_state/trade_fill_state.hpp"

namespace ozmira_halvo::services::trades_services {

// Stores the fill in the program's fill history and answers what became of it (a new fill, a
// correction of one held, or nothing new), with the arrival and the outcome logged. Without a
// registered history: ignored.
state::trades_state::TradeFillIngest ingest_trade_fill(
    const platform::shell::AppHandle& app, ozmira_shared::nats::nats_payload::TradeFill fill);

// The connection's fills dropped behind a retirement barrier and its positions removed (the
// batch discarded: the windows reload instead), then "adapter-trade-records-cleared" with the
// connection id. The state objects that are not registered are skipped.
void clear_connection_fills_and_positions(const platform::shell::AppHandle& app,
                                          const std::string& connection_id);

// The same for every connection that still has a fill or a position stored: the logout's step, so
// that the next profile signed in never loads another's trades. The numbering goes on.
void clear_all_fills_and_positions(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::trades_services
