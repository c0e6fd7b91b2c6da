// A worker's price and depth ticks routed by provider: each tick may be the chosen market data of
// symbols other than its own (own-catalogue contracts, keyed native instruments), along the price
// or depth route of `ProductMarketDataState`. For every such symbol that is subscribed, a copy is
// re-keyed to it, stamped, run through the price cache or the depth book and queued in the
// provider publication; the tick then goes on under its own contract id. Price samples of
// monitored contracts are applied only while the session, the provider revision and the
// connection's scope still hold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "domain/auth_dm/session_dm.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::state::broker_connection_state {
class BrokerConnectionState;
}

namespace ozmira_halvo::services::marketdata_services {

struct ProviderScopeSource {
    std::string_view adapter_type;
    std::string_view connection_id;
};

// Whether the connection counts for a scope (its record present, credentials ready, of that
// adapter kind's name and connected), with the connection state's revision read together with
// the record.
std::pair<bool, std::uint64_t> connection_scope_revision(
    const state::broker_connection_state::BrokerConnectionState& connections,
    std::string_view adapter_type, std::string_view connection_id);

// "<connection-state revision>:<provider revision>" while the source counts (without a source:
// while some connection of a kind other than TT counts); none otherwise.
std::optional<std::string> provider_scope_key(
    const state::broker_connection_state::BrokerConnectionState& connections,
    std::uint64_t provider_revision, std::optional<ProviderScopeSource> source);

// The scope key at the current provider revision.
std::optional<std::string> product_market_data_scope_key(const platform::shell::AppHandle& app,
                                                         std::optional<ProviderScopeSource> source);

// What a price tick captured on arrival for the samples it yields.
struct ProviderMonitorSample {
    domain::auth_dm::SessionIdentity identity;
    std::uint64_t provider_revision = 0;
    std::string scope_key;
    std::string adapter_type;
    std::string connection_id;
    ozmira_shared::nats::nats_payload::MarketDataPrice sample;
    std::uint64_t now_ms = 0;
};

// Inside the session's exclusive section: hands the sample to the monitor state only while the
// same session is signed in, the provider revision is the captured one and the scope key computed
// again equals the captured one. Whether the session matched.
bool apply_provider_monitor_sample(const platform::shell::AppHandle& app,
                                   const ProviderMonitorSample& sample);

// A contract that comes under watch while its price is already held (a window shows it) starts
// from that price: a market that stays still sends no tick to bring it. Inside the session's
// exclusive section and while `identity` is signed in, each monitored contract without a sample
// gets the price cache's latest price, as the cache accepted it, under the current scope key;
// nothing without a scope key.
void sample_held_prices(const platform::shell::AppHandle& app,
                        const domain::auth_dm::SessionIdentity& identity, std::uint64_t now_ms);

// A window's page that comes to want contracts its providers serve already (a page started
// again, a window opened later) has no price of them, and a market that stays still sends none:
// the price cache's latest price of each `symbol` is pushed to that window alone, under a fresh
// stamp of the publication, with nothing of the broker's way timed (the tick left the broker
// long before). Read under the provider state's lock: a change of providers clears the cache
// under it, so no price of an old route goes out after the change's stamp.
void send_held_prices(const platform::shell::AppHandle& app, std::string window_label,
                      std::span<const std::string> symbols);

// A price tick of a session's worker (a connected connection of that kind): routed copies first,
// drained, then the tick under its own id; both carry the publication's tick stamp as their
// receive stamp, so that a window never drops a tick taken after a provider change.
void apply_product_market_data(const platform::shell::AppHandle& app, std::string_view adapter_kind,
                               std::string_view connection_id,
                               ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope price);

// The routed copies of a depth tick for `username` along the depth route (`depth` true) or the
// price route; answers the tick's stamp, which the tick under its own id carries too.
std::uint64_t product_market_data_apply_dom(
    std::string_view username, bool depth, std::string_view adapter_type,
    std::string_view connection_id, std::string_view contract_id,
    const ozmira_shared::nats::nats_payload::MarketDataDomPrice& tick,
    const platform::shell::AppHandle& app);

// A stamp for a tick that routing did not see (no session).
std::uint64_t product_market_data_tick_stamp(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::marketdata_services
