// The depth sources' services: a depth source's acquire, checked against the window registry, its
// wanted symbols and its end (as the price sources', with the depth subscriptions and the depth
// coordinator), and what a closed or replaced window gives back of its depth subscriptions.
#pragma once

#include <cstdint>
#include <string_view>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/market_data_source_id.hpp"

namespace ozmira_halvo::services::marketdata_services {

// A fresh generation of the depth source. A window source is acquired only while its window is
// registered and not closing, with the window's generation as its token, read and recorded under
// the registry's lock in one step; otherwise "MD2003" "DOM market-data source window '<label>' is
// already closed" ("MD2003.sourceWindowClosed") and nothing is acquired. A task source is
// acquired without a token. The subscription record's own errors pass through.
ozmira_shared::Result<std::uint64_t> market_data_acquire_dom_source(
    const platform::shell::AppHandle& app, const state::marketdata_state::MarketDataSourceId& id);

// reconcile_price_source and release_price_source for the depth subscriptions and the depth
// coordinator.
ozmira_shared::Result<void> reconcile_dom_source(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSourceReconcileDto& dto);
ozmira_shared::Result<void> release_dom_source(
    const platform::shell::AppHandle& app,
    const dtos::marketdata_dtos::MarketDataSourceReleaseDto& dto);

// release_price_window_sources for the depth subscriptions and the depth coordinator.
ozmira_shared::Result<void> release_dom_window_sources(const platform::shell::AppHandle& app,
                                                       std::string_view label,
                                                       std::uint64_t window_token);

}  // namespace ozmira_halvo::services::marketdata_services
