/*
 * Builds the string keys of surface items and moves them in and out of a source's surface set,
 * with the options' Greeks carried along. An item arrives as exchange, product and option kind;
 * the key functions turn it into strings, the lookup expands the product to contract keys, and the
 * subscribe step takes both. Subscribing and visibility changes run under the caller's lease and
 * touch the surface set before the Greeks service, returning the first error. The window release
 * works by label and token instead of a lease and takes the source revisions away last.
 */
#include "services/marketdata_services/marketdata_surface_service.hpp"

#include "services/marketdata_services/marketdata_greeks_service.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace md = state::marketdata_state;

std::string surface_product_key(const dtos::marketdata_dtos::MarketDataSurfaceSubItemDto& item) {
    return item.exchange + "\\" + item.product;
}

// Exchange "X", product "p" and the put kind give X\p\put; a kind other than put reads "call".
std::string surface_kind_key(const dtos::marketdata_dtos::MarketDataSurfaceSubItemDto& item) {
    return surface_product_key(item) + "\\" +
           (item.option_kind == ozmira_shared::nats::nats_payload::OptionKind::put ? "put"
                                                                                   : "call");
}

// Fits `SurfaceContractLookup`, though nothing here waits or reports an error: the body runs to
// its end in one go, and a product without a list gives an empty success.
boost::asio::awaitable<ozmira_shared::Result<std::vector<std::string>>> indexed_surface_contracts(
    platform::shell::AppHandle app, std::string product_key,
    ozmira_shared::nats::nats_payload::OptionKind kind) {
    const auto contracts = app.state<state::broker_state::ContractMetadataState>();
    std::vector<std::string> options;
    if (const auto listed = contracts->contract_metadata_read(product_key)) {
        for (const auto& contract : *listed) {
            // The strike test comes first: a contract without one is left out whatever its `c_p`
            // holds.
            if (!contract.strike_price || contract.c_p != kind) continue;
            options.push_back(product_key + "\\" + contract.contract_date);
        }
    }
    co_return options;
}

ozmira_shared::Result<void> surface_subscribe_item(const platform::shell::AppHandle& app,
                                                   const md::MarketDataSourceId& source,
                                                   const md::SourceRevisionLease& lease,
                                                   const std::string& kind_key,
                                                   std::span<const std::string> contracts) {
    auto gained = md::guarded_surface_add_key(app, source, lease, kind_key);
    if (!gained) return ozmira_shared::Err(std::move(gained).error());
    // An option kind with no contracts still keeps its key in the surface set; the Greeks service
    // is not called.
    if (contracts.empty()) return {};
    auto priced = greeks_subscribe_symbols(app, source, lease, contracts);
    // `*gained` is false when the source held the key already, and then a failed Greeks step must
    // leave it. The undo's own result is dropped so that the caller gets the Greeks error.
    if (!priced && *gained)
        (void)md::guarded_unsubscribe_symbol(app, *app.state<md::MarketDataSurfaceSubState>(),
                                             source, lease, kind_key);
    return priced;
}

ozmira_shared::Result<void> surface_remove_kind_key(const platform::shell::AppHandle& app,
                                                    const md::MarketDataSourceId& source,
                                                    const md::SourceRevisionLease& lease,
                                                    const std::string& kind_key) {
    return md::guarded_unsubscribe_symbol(app, *app.state<md::MarketDataSurfaceSubState>(), source,
                                          lease, kind_key);
}

ozmira_shared::Result<void> surface_set_visibility(const platform::shell::AppHandle& app,
                                                   const md::MarketDataSourceId& source,
                                                   const md::SourceRevisionLease& lease,
                                                   bool visible) {
    // A refused surface change returns here, before the Greeks visibility is touched.
    if (auto applied = md::guarded_surface_visibility(app, source, lease, visible); !applied)
        return applied;
    return greeks_set_visibility(app, source, lease, visible);
}

ozmira_shared::Result<void> release_surface_window_sources(const platform::shell::AppHandle& app,
                                                           std::string_view label,
                                                           std::uint64_t window_token) {
    const auto surfaces = app.state<md::MarketDataSurfaceSubState>();
    auto released = md::market_data_release_window_sources_applied(*surfaces, label, window_token);
    if (!released) return ozmira_shared::Err(std::move(released).error());
    app.state<md::MarketDataSourceRevisionState>()->release_window_source_revisions(label,
                                                                                    window_token);
    return {};
}

}  // namespace ozmira_halvo::services::marketdata_services
