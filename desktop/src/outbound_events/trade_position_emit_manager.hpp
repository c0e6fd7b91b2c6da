// The push of a position change ("trade-position-batch-update" on "trade:positions"): every
// merge, removal and settlement replacement of the position table reaches the windows through it.
#pragma once

#include "dtos/events_dtos/trade_events_dto.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::outbound_events {

// Pushes the batch when it added or removed a row; an empty one is dropped without an event (its
// number stays used). A failed push is the event bus's to report; the table keeps the change and
// the next snapshot shows it.
void emit_trade_positions(const platform::shell::AppHandle& app,
                          dtos::events_dtos::TraderPositionBatch batch);

}  // namespace ozmira_halvo::outbound_events
