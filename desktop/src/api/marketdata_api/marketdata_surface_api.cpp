/*
 * Subscribes and unsubscribes the option contracts behind a surface panel's product kinds, and
 * switches the panel's visibility. For each item, both loops take a new source revision and obtain
 * the contracts through the `lookup` passed in. Subscribe looks up first and changes state
 * afterwards; unsubscribe removes the kind key first and looks up afterwards. The first failure
 * ends the loop, and items already handled keep their effect.
 */
#include "api/marketdata_api/marketdata_surface_api.hpp"

#include "services/marketdata_services/marketdata_greeks_service.hpp"
#include "services/marketdata_services/marketdata_surface_service.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"

namespace ozmira_halvo::api::marketdata_api {

namespace mds = services::marketdata_services;
namespace md = state::marketdata_state;

// A request without items asks nothing of its source: it answers before the source is admitted,
// so a panel clearing an empty selection while its window closes is not told of an error.
boost::asio::awaitable<ozmira_shared::Result<std::string>> md_surface_subscribe_symbols(
    platform::shell::AppHandle app, dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto dto,
    mds::SurfaceContractLookup lookup) {
    for (const auto& item : dto.items) {
        // Taken inside the loop because other commands can run during the await below. With items
        // A and B, a newer command on this source during A's lookup makes A's subscribe step fail,
        // and B is never reached.
        auto lease = md::market_data_source_revision(app, dto.source);
        if (!lease) co_return ozmira_shared::Err(std::move(lease).error());
        const std::string kind_key = mds::surface_kind_key(item);
        // The lookup is made first and awaited after: g++ 12 destroys a temporary of a co_await's
        // own expression twice.
        auto looking = lookup(app, mds::surface_product_key(item), item.option_kind);
        auto contracts = co_await std::move(looking);
        if (!contracts) co_return ozmira_shared::Err(std::move(contracts).error());
        // The revision from before the await is used on purpose: taking a new one here would hide
        // that a newer command has overtaken this one.
        if (auto done = mds::surface_subscribe_item(app, dto.source, *lease, kind_key, *contracts);
            !done)
            co_return ozmira_shared::Err(std::move(done).error());
    }
    co_return std::string("success");
}

boost::asio::awaitable<ozmira_shared::Result<std::string>> md_surface_unsubscribe_symbols(
    platform::shell::AppHandle app, dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto dto,
    mds::SurfaceContractLookup lookup) {
    for (const auto& item : dto.items) {
        auto lease = md::market_data_source_revision(app, dto.source);
        if (!lease) co_return ozmira_shared::Err(std::move(lease).error());
        // Removed before the lookup, so the panel's key is gone even if the lookup then fails and
        // the command answers an error.
        if (auto removed =
                mds::surface_remove_kind_key(app, dto.source, *lease, mds::surface_kind_key(item));
            !removed)
            co_return ozmira_shared::Err(std::move(removed).error());
        // The request names product kinds and no contracts, so the contracts to release have to be
        // looked up again.
        auto looking = lookup(app, mds::surface_product_key(item), item.option_kind);
        auto contracts = co_await std::move(looking);
        if (!contracts) co_return ozmira_shared::Err(std::move(contracts).error());
        // Without contracts there is nothing to release from the Greeks set, but later items still
        // need their turn, hence no return here.
        if (contracts->empty()) continue;
        if (auto released = mds::greeks_unsubscribe_symbols(app, dto.source, *lease, *contracts);
            !released)
            co_return ozmira_shared::Err(std::move(released).error());
    }
    co_return std::string("success");
}

ozmira_shared::Result<std::string> md_surface_set_visibility(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto,
    bool visible) {
    // One revision serves the whole call, as nothing is awaited between taking it and using it.
    auto lease = state::marketdata_state::market_data_source_revision(app, dto);
    if (!lease) return ozmira_shared::Err(std::move(lease).error());
    if (auto done =
            services::marketdata_services::surface_set_visibility(app, dto, *lease, visible);
        !done)
        return ozmira_shared::Err(std::move(done).error());
    return std::string("success");
}

}  // namespace ozmira_halvo::api::marketdata_api
