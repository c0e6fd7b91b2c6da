// The snapshot commands of the fill history and the position table: what a window loads once,
// after subscribing to the pushes, before it applies them. Neither needs a signed-in session:
// the logout clears both stores, so a window never loads another profile's trades.
#pragma once

#include "dtos/trades_dtos/trade_fill_dto.hpp"
#include "dtos/trades_dtos/trader_position_dto.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}

namespace ozmira_halvo::api::trades_api {

// `trade_fill_snapshot`: the whole fill history (empty without a registered store).
dtos::trades_dtos::TradeFillSnapshot trade_fill_snapshot(const platform::shell::AppHandle& app);

// `trader_position_snapshot`: every position row and the number of its last change.
dtos::trades_dtos::TraderPositionSnapshot trader_position_snapshot(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::api::trades_api
