// The pushes of the fill routing on "trade:trades:fills": a fill added to the history
// ("trade-fill-update") and a fill that corrects one already held
// ("trade-fill-normalization-update").
#pragma once

#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::outbound_events {

void emit_trade_fill(const platform::shell::AppHandle& app,
                     domain::tessaro_dm::TradeFillWithSeq fill);
void emit_trade_fill_normalization(const platform::shell::AppHandle& app,
                                   domain::tessaro_dm::TradeFillWithSeq fill);

}  // namespace ozmira_halvo::outbound_events
