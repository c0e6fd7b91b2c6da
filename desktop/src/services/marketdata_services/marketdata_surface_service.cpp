#include "services/marketdata_services/marketdata_surface_service.hpp"

#include "services/marketdata_services/marketdata_greeks_service.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"
#include "state/marketdata_state/market_data_surface_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace md = state::marketdata_state;

namespace {

std::vector<std::string> surface_keys(
    std::span<const dtos::marketdata_dtos::MarketDataSurfaceSubItemDto> items) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        keys.push_back(item.exchange + "\\" + item.product + "\\" +
                       (item.option_kind == ozmira_shared::nats::nats_payload::OptionKind::put
                            ? "put"
                            : "call"));
    }
    return keys;
}

}  // namespace

std::vector<std::string> surface_option_contracts(
    const platform::shell::AppHandle& app,
    std::span<const dtos::marketdata_dtos::MarketDataSurfaceSubItemDto> items) {
    const auto contracts = app.state<state::broker_state::ContractMetadataState>();
    std::vector<std::string> options;
    for (const auto& item : items) {
        const std::string product = item.exchange + "\\" + item.product;
        const auto listed = contracts->contract_metadata_read(product);
        if (!listed) continue;
        for (const auto& contract : *listed) {
            if (!contract.strike_price || contract.c_p != item.option_kind) continue;
            options.push_back(product + "\\" + contract.contract_date);
        }
    }
    return options;
}

ozmira_shared::Result<void> surface_subscribe_symbols(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto& request,
    const md::SourceRevisionLease& lease) {
    const auto keys = surface_keys(request.items);
    if (auto added = md::guarded_surface_subscribe_symbols(app, request.source, lease, keys);
        !added)
        return added;
    return greeks_subscribe_symbols(app, request.source, lease,
                                    surface_option_contracts(app, request.items));
}

ozmira_shared::Result<void> surface_unsubscribe_symbols(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto& request,
    const md::SourceRevisionLease& lease) {
    const auto keys = surface_keys(request.items);
    if (auto removed = md::guarded_unsubscribe_symbols(
            app, *app.state<md::MarketDataSurfaceSubState>(), request.source, lease, keys);
        !removed)
        return removed;
    return greeks_unsubscribe_symbols(app, request.source, lease,
                                      surface_option_contracts(app, request.items));
}

ozmira_shared::Result<void> surface_set_visibility(const platform::shell::AppHandle& app,
                                                   const md::MarketDataSourceId& source,
                                                   const md::SourceRevisionLease& lease,
                                                   bool visible) {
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
