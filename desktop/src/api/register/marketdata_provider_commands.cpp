// The entries of the product and adapter provider rows.
#include "api/marketdata_api/marketdata_provider_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::get_adapter_market_data_providers =
    async_entry<&marketdata_api::get_adapter_market_data_providers>;
const CommandEntry entries::set_adapter_market_data_provider =
    async_entry<&marketdata_api::set_adapter_market_data_provider>;
// The one sync entry among these: it answers on the loop thread before the invoke returns, whereas
// the adapter read above runs in a task. Its row has to be of kind sync.
const CommandEntry entries::get_product_market_data_providers =
    sync_entry<&marketdata_api::get_product_market_data_providers>;
// The singular name; the plural one below is a command of its own, and lookup by exact name keeps
// them apart.
const CommandEntry entries::set_product_market_data_provider =
    async_entry<&marketdata_api::set_product_market_data_provider>;
const CommandEntry entries::set_product_market_data_providers =
    async_entry<&marketdata_api::set_product_market_data_providers>;

}  // namespace ozmira_halvo::api::register_
