// The entries of the Greeks and surface subscription rows.
#include "api/marketdata_api/marketdata_greeks_api.hpp"
#include "api/marketdata_api/marketdata_surface_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::md_greeks_set_visibility =
    async_entry<&marketdata_api::md_greeks_set_visibility>;
const CommandEntry entries::md_greeks_subscribe_symbols =
    async_entry<&marketdata_api::md_greeks_subscribe_symbols>;
const CommandEntry entries::md_greeks_unsubscribe_symbols =
    async_entry<&marketdata_api::md_greeks_unsubscribe_symbols>;
const CommandEntry entries::md_surface_set_visibility =
    async_entry<&marketdata_api::md_surface_set_visibility>;
const CommandEntry entries::md_surface_subscribe_symbols =
    async_entry<&marketdata_api::md_surface_subscribe_symbols>;
const CommandEntry entries::md_surface_unsubscribe_symbols =
    async_entry<&marketdata_api::md_surface_unsubscribe_symbols>;

}  // namespace ozmira_halvo::api::register_
