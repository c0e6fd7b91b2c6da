// The implied-volatility surface sources' services: the steps of one surface item, shown or
// hidden panels, and what a closed or replaced window gives back of its surface subscriptions.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

// A product's option contracts of one kind, as contract keys: what a surface item expands to.
// It may fail (the item's command then ends with that error) and may find none.
using SurfaceContractLookup =
    std::function<boost::asio::awaitable<ozmira_shared::Result<std::vector<std::string>>>(
        platform::shell::AppHandle app, std::string product_key,
        ozmira_shared::nats::nats_payload::OptionKind kind)>;

// The lookup over the catalogue already indexed (`ContractMetadataState`): the product's
// contracts with a strike and the kind, in the catalogue's order; none for a product not loaded.
boost::asio::awaitable<ozmira_shared::Result<std::vector<std::string>>> indexed_surface_contracts(
    platform::shell::AppHandle app, std::string product_key,
    ozmira_shared::nats::nats_payload::OptionKind kind);

// The item's product key (exchange "\" product) and product-kind key (that, "\" and "call" or
// "put").
std::string surface_product_key(const dtos::marketdata_dtos::MarketDataSurfaceSubItemDto& item);
std::string surface_kind_key(const dtos::marketdata_dtos::MarketDataSurfaceSubItemDto& item);

// One subscribed item under its lease, its contracts looked up: the product-kind key joins the
// source's surface set, then the contracts its Greeks set (`greeks_subscribe_symbols`). When the
// Greeks step fails, it has taken back only the contracts this item added, and the key goes too
// when this item added it: what the source held before, and earlier items, keep their prices.
ozmira_shared::Result<void> surface_subscribe_item(
    const platform::shell::AppHandle& app,
    const state::marketdata_state::MarketDataSourceId& source,
    const state::marketdata_state::SourceRevisionLease& lease, const std::string& kind_key,
    std::span<const std::string> contracts);

// The product-kind key leaves the source's surface set (the first step of an unsubscribed item,
// before its contracts are looked up).
ozmira_shared::Result<void> surface_remove_kind_key(
    const platform::shell::AppHandle& app,
    const state::marketdata_state::MarketDataSourceId& source,
    const state::marketdata_state::SourceRevisionLease& lease, const std::string& kind_key);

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
