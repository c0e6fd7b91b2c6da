// The entries of the price and depth source rows and the market-data snapshot rows.
#include "api/marketdata_api/marketdata_dom_price_api.hpp"
#include "api/marketdata_api/marketdata_price_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

// Acquire, reconcile and release each start a task of their own, so the order in which a page
// sends them is not by itself the order in which they finish. A page that depends on the order
// awaits each answer first.
const CommandEntry entries::md_acquire_source = async_entry<&marketdata_api::md_acquire_source>;
const CommandEntry entries::md_reconcile_source = async_entry<&marketdata_api::md_reconcile_source>;
const CommandEntry entries::md_release_source = async_entry<&marketdata_api::md_release_source>;
// The depth sources have their own three entries with dom in the name, bound to functions apart
// from the price ones above.
const CommandEntry entries::md_dom_acquire_source =
    async_entry<&marketdata_api::md_dom_acquire_source>;
const CommandEntry entries::md_dom_reconcile_source =
    async_entry<&marketdata_api::md_dom_reconcile_source>;
const CommandEntry entries::md_dom_release_source =
    async_entry<&marketdata_api::md_dom_release_source>;
// The place of a definition here has no effect on lookup: the table sorts its own index by name.
const CommandEntry entries::md_price_decimals_snapshot =
    async_entry<&marketdata_api::md_price_decimals_snapshot>;
const CommandEntry entries::md_chart_history_snapshot =
    async_entry<&marketdata_api::md_chart_history_snapshot>;
const CommandEntry entries::md_chart_bar_snapshot =
    async_entry<&marketdata_api::md_chart_bar_snapshot>;
const CommandEntry entries::md_dom_snapshot = async_entry<&marketdata_api::md_dom_snapshot>;

}  // namespace ozmira_halvo::api::register_
