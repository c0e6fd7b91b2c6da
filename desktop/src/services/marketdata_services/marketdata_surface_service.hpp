// The implied-volatility surface sources' services: what a closed or replaced window gives back of
// its surface subscriptions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

// The option contracts of the items' products and kinds, as the catalogue indexes them.
std::vector<std::string> surface_option_contracts(
    const platform::shell::AppHandle& app,
    std::span<const dtos::marketdata_dtos::MarketDataSurfaceSubItemDto> items);

// The surface subscribe under the source's lease: the items' surface keys join the source's
// surface set, then the items' option contracts its Greeks set (`greeks_subscribe_symbols`, a
// failure taking back only what that request added).
ozmira_shared::Result<void> surface_subscribe_symbols(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto& request,
    const state::marketdata_state::SourceRevisionLease& lease);

// The surface unsubscribe: the surface keys leave the source's set, then the items' option
// contracts its Greeks set (`greeks_unsubscribe_symbols`: the points of those no source holds any
// more go).
ozmira_shared::Result<void> surface_unsubscribe_symbols(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSurfaceSubRequestDto& request,
    const state::marketdata_state::SourceRevisionLease& lease);

// The surface panel shown or hidden under the source's lease: hidden releases its surface keys;
// then the Greeks source of the same identity follows (`greeks_set_visibility`), so hiding the
// surface also ends its options' Greeks.
ozmira_shared::Result<void> surface_set_visibility(
    const platform::shell::AppHandle& app,
    const state::marketdata_state::MarketDataSourceId& source,
    const state::marketdata_state::SourceRevisionLease& lease, bool visible);

// Releases and applies at once every surface source the window incarnation holds, then
// supersedes every surface and Greeks command still running for it (their revisions go), so none
// of them recreates a released source. Nothing is sent to a worker. A failed release leaves the
// revisions alone.
ozmira_shared::Result<void> release_surface_window_sources(const platform::shell::AppHandle& app,
                                                           std::string_view label,
                                                           std::uint64_t window_token);

}  // namespace ozmira_halvo::services::marketdata_services
