// The pushes of the fill routing on "trade:trades:fills": a fill added to the history
// ("trade-fill-update") and a fill that corrects one already held
// ("trade-fill-normalization-update").
#pragma once

#include "platform/shell/app_handle.hpp"
#include "state/trades_state/trade_fill_state.hpp"

namespace ozmira_halvo::outbound_events {

void emit_trade_fill(const platform::shell::AppHandle& app,
                     state::trades_state::TradeFillWithSeq fill);
void emit_trade_fill_normalization(const platform::shell::AppHandle& app,
                                   state::trades_state::TradeFillWithSeq fill);

}  // namespace ozmira_halvo::outbound_events
