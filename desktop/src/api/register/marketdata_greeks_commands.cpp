// The entries of the Greeks and surface subscription rows.
#include "api/marketdata_api/marketdata_greeks_api.hpp"
#include "api/marketdata_api/marketdata_surface_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"
#include "services/metadata_services/contract_service.hpp"

namespace ozmira_halvo::api::register_ {

namespace {

namespace mds = services::marketdata_services;
using SurfaceRequest = dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto;

// A surface item's contracts come from the contract list query (cached, else fetched).
boost::asio::awaitable<ozmira_shared::Result<std::string>> surface_subscribe_row(
    platform::shell::AppHandle app, SurfaceRequest dto) {
    // No coroutine of its own: it returns the awaitable of the call as it is. The request and the
    // handle are moved in because this function's parameters are gone once it returns, before the
    // work is awaited. The loader is passed by address and outlives the task.
    return marketdata_api::md_surface_subscribe_symbols(
        std::move(app), std::move(dto),
        &services::metadata_services::load_contract_metadata_for_subscription);
}

// Uses the same contract loader as the subscribe row, so both resolve an item's contracts in one
// way. Another loader in just one of them could release other contracts than were subscribed.
boost::asio::awaitable<ozmira_shared::Result<std::string>> surface_unsubscribe_row(
    platform::shell::AppHandle app, SurfaceRequest dto) {
    return marketdata_api::md_surface_unsubscribe_symbols(
        std::move(app), std::move(dto),
        &services::metadata_services::load_contract_metadata_for_subscription);
}

}  // namespace

// Bound straight to the API function, with no wrapper between them.
const CommandEntry entries::md_greeks_set_visibility =
    async_entry<&marketdata_api::md_greeks_set_visibility>;
const CommandEntry entries::md_greeks_subscribe_symbols =
    async_entry<&marketdata_api::md_greeks_subscribe_symbols>;
const CommandEntry entries::md_greeks_unsubscribe_symbols =
    async_entry<&marketdata_api::md_greeks_unsubscribe_symbols>;
const CommandEntry entries::md_surface_set_visibility =
    async_entry<&marketdata_api::md_surface_set_visibility>;
// The two surface rows bind the wrappers above, since the API functions also take a contract
// loader, which is not something a page can send in its arguments.
const CommandEntry entries::md_surface_subscribe_symbols = async_entry<&surface_subscribe_row>;
const CommandEntry entries::md_surface_unsubscribe_symbols = async_entry<&surface_unsubscribe_row>;

}  // namespace ozmira_halvo::api::register_
