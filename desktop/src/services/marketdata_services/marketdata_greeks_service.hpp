// The Greeks sources' services. A panel's Greeks source subscribes nothing at a worker by itself:
// it is mirrored into two price sources of its own ("greeks-options", the option contracts, and
// "greeks-underlyings", their underlying futures), which the price coordinator serves as any
// window's; the ticks of those prices feed the Greeks work queue. Here: those mirrors, the
// commands' steps (also the surface commands'), what a closed or replaced window gives back, and
// the implied-volatility points that go with contracts no source wants any more.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/contract_symbol_lookup.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

using state::marketdata_state::MarketDataSourceId;
using state::marketdata_state::SourceRevisionLease;
using state::marketdata_state::SymbolSet;

inline constexpr std::string_view kGreeksOptionsSource = "greeks-options";
inline constexpr std::string_view kGreeksUnderlyingsSource = "greeks-underlyings";

// An expiry or contract date as midnight UTC in epoch milliseconds, surrounding white space
// ignored: "YYYYMMDD" that day; "YYYYMM" the last day of that month; anything else none.
std::optional<std::int64_t> parse_expiry_date(std::string_view text);

// The price source mirroring one part of a Greeks source: a task's id, or a panel's id, gains
// ":" and `name`; a whole window's source becomes the panel "greeks" / `name`. So the mirror's key
// is the source's key, ":" and the name ("window:main:greeks:greeks-options" for "window:main").
MarketDataSourceId greeks_derived_source_id(const MarketDataSourceId& source,
                                            std::string_view name);

// The key of the contract's underlying: the exchange, the product's underlying product and the
// contract's term, else the key's own date, joined by "\"; none when the product names no
// underlying product (blank counts as none).
std::optional<std::string> underlying_contract_key(
    const state::broker_state::ContractSymbolParts& parts,
    const ozmira_shared::nats::nats_payload::Product& product,
    const ozmira_shared::nats::nats_payload::Contract& contract);

// The underlying keys of the symbols whose product and contract are known (any contract, option
// or not); the others give none.
SymbolSet collect_contract_metadata(const platform::shell::AppHandle& app,
                                    const SymbolSet& symbols);

// Takes the cached result and surface point of every option contract among `symbols` out of the
// implied-volatility cache, found at the expiry of its expiry date, else of its contract date.
// Callers pass only contracts no Greeks source holds any more, so no other panel's surface thins.
void drop_option_surface_points(const platform::shell::AppHandle& app, const SymbolSet& symbols);

// Makes the source's two price mirrors hold exactly `symbols` and their underlyings, in one
// change under the source's lease; when the wanted prices changed, wakes the price coordinator
// ("MD2003.sourceCoordinatorUnavailable" when it has ended).
ozmira_shared::Result<void> greeks_subscription_sets(const platform::shell::AppHandle& app,
                                                     const MarketDataSourceId& source,
                                                     const SourceRevisionLease& lease,
                                                     const SymbolSet& symbols);

// The subscribe: the symbols join the source's set, the mirrors follow the whole set. When the
// mirrors fail, only the symbols this request added leave the set again and the mirrors are
// refreshed from what stays (errors of that undo are dropped): the symbols the source held before
// keep their Greeks. The mirrors' error is answered.
ozmira_shared::Result<void> greeks_subscribe_symbols(const platform::shell::AppHandle& app,
                                                     const MarketDataSourceId& source,
                                                     const SourceRevisionLease& lease,
                                                     std::span<const std::string> symbols);

// The unsubscribe: the symbols leave the set, the points of those no source holds any more go,
// the mirrors follow what stays.
ozmira_shared::Result<void> greeks_unsubscribe_symbols(const platform::shell::AppHandle& app,
                                                       const MarketDataSourceId& source,
                                                       const SourceRevisionLease& lease,
                                                       std::span<const std::string> symbols);

// Shown: nothing changes (what an earlier hide released comes back only by a new subscribe).
// Hidden: the source and its set are released, the points of the contracts no source holds any
// more go, and both mirrors end up empty.
ozmira_shared::Result<void> greeks_set_visibility(const platform::shell::AppHandle& app,
                                                  const MarketDataSourceId& source,
                                                  const SourceRevisionLease& lease, bool visible);

// Releases and applies at once every Greeks source the window incarnation holds, then drops the
// points of the contracts no source wants any more. The mirrors are price sources of the same
// window: the price release takes them. The source revisions are the surface release's (which
// runs before this one).
ozmira_shared::Result<void> release_greeks_window_sources(const platform::shell::AppHandle& app,
                                                          std::string_view label,
                                                          std::uint64_t window_token);

}  // namespace ozmira_halvo::services::marketdata_services
