/*
 * Answers each snapshot command from the store registered with the app, or with an empty snapshot
 * when try_state finds no store.
 */
#include "api/trades_api/trades_api.hpp"

#include "platform/shell/app_handle.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace ozmira_halvo::api::trades_api {

dtos::trades_dtos::TradeFillSnapshot trade_fill_snapshot(const platform::shell::AppHandle& app) {
    if (auto fills = app.try_state<state::trades_state::TradeFillState>())
        return state::trades_state::trade_fill_state_snapshot(*fills);
    dtos::trades_dtos::TradeFillSnapshot empty;
    // Filled here so the empty answer carries a default-built value in this field, where the plain
    // default would leave it unset.
    empty.retired_connection_sequences.emplace();
    return empty;
}

dtos::trades_dtos::TraderPositionSnapshot trader_position_snapshot(
    const platform::shell::AppHandle& app) {
    if (auto positions = app.try_state<state::trades_state::TraderPositionState>())
        return state::trades_state::trader_positions_snapshot(*positions);
    return {};
}

}  // namespace ozmira_halvo::api::trades_api
