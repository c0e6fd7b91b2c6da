// The entries of the trading account rows.
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "api/trading_account_api/trading_account_api.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::list_trading_accounts =
    sync_entry<&trading_account_api::list_trading_accounts>;
const CommandEntry entries::get_account_summary =
    sync_entry<&trading_account_api::get_account_summary>;
// Runs in a task of its own, unlike the two sync reads above, which answer before the invoke
// returns and must therefore stay quick.
const CommandEntry entries::settlement_session =
    async_entry<&trading_account_api::settlement_session>;

}  // namespace ozmira_halvo::api::register_
