// The entries of the strategy contract rows.
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "api/strategy_api/strategy_api.hpp"

namespace ozmira_halvo::api::register_ {

// The function declares force as std::optional, so the row's parameter must be optional too.
const CommandEntry entries::strategy_contract_list =
    async_entry<&strategy_api::strategy_contract_list>;
const CommandEntry entries::strategy_contract_create =
    async_entry<&strategy_api::strategy_contract_create>;
// The expected revision is a plain integer here and in the delete, so the page has to send it; it
// has no default.
const CommandEntry entries::strategy_contract_update =
    async_entry<&strategy_api::strategy_contract_update>;
const CommandEntry entries::strategy_contract_delete =
    async_entry<&strategy_api::strategy_contract_delete>;

}  // namespace ozmira_halvo::api::register_
