// The entries of the fill and position snapshot rows.
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "api/trades_api/trades_api.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::trade_fill_snapshot = async_entry<&trades_api::trade_fill_snapshot>;
const CommandEntry entries::trader_position_snapshot =
    async_entry<&trades_api::trader_position_snapshot>;

}  // namespace ozmira_halvo::api::register_
