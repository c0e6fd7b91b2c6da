// Which configured adapter instance (broker connection) may serve a kind of work now, with one
// answer for every caller and one error when none qualifies; and the route a request takes to it,
// resolved under the route fence: the instance's subject scope, the broker session token, the
// session identity and the adapter revision that the request proves itself current with later.
//
// The resolvers read the runtime configuration's instances (without the stale-connection ids),
// the connection records, the session and the lifecycle, each under its own lock one after the
// other: an answer is consistent only for a caller that re-checks it under the route fence.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/events_dtos/trade_events_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/result.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::platform::shell {
class AppHandle;
}
namespace ozmira_halvo::state::broker_state {
class StrategyContractState;
}

namespace ozmira_halvo::services::metadata_services {

using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::error::ApiError;

// What an instance is resolved for; its text is the word the unavailable error names.
// "metadata" resolves only the selected metadata identity; "strategy-contracts" only VKM instances.
enum class AdapterCapability : std::uint8_t { metadata, market_data, orders, strategy_contracts };

// "metadata", "market-data", "orders", "strategy-contracts".
std::string_view adapter_capability_name(AdapterCapability capability);

// IN0001 "No connected adapter instance is available for '<capability>'", key
// "IN0001.runtimeAdapterUnavailable".
ApiError runtime_adapter_unavailable_error(AdapterCapability capability);

// The accepted adapter kind names every resolver is given, in the order of preference.
inline constexpr std::array<std::string_view, 4> kAdapterKindNames{"vkm", "cqg", "ctp", "tt"};

// A resolved instance: its connection id exactly as the configuration spells it, and its kind.
struct ResolvedAdapterInstance {
    std::string connection_id;
    TessaroKind kind = TessaroKind::vkm;

    // The route of the instance: its connection id and its kind's name.
    state::broker_state::RouteIdentity route_identity() const;
    friend bool operator==(const ResolvedAdapterInstance&,
                           const ResolvedAdapterInstance&) = default;
};

// The best live instance for `capability` among the accepted kind names (ASCII case-insensitive).
// Live: a VKM instance whose connection is ready; a CQG or CTP one (never for
// "strategy-contracts") with a record of its kind, enabled, connected and of its connection id in
// either letter case; tt never. Best: the earliest accepted kind, then the lower-cased type, then
// the lower-cased connection id, then the configuration's order. "metadata" resolves the first
// instance of the selected metadata identity (kind name exact, then type and id in either case)
// while that one is live; with none selected, or the selected one not live, the shared source as
// `choose_shared_metadata_source` chooses it now among the configured instances. Errors: the
// capability's unavailable error, or the runtime configuration's load error (IN0001 with
// "detail").
ozmira_shared::Result<ResolvedAdapterInstance> resolve_adapter_instance(
    const platform::shell::AppHandle& app, AdapterCapability capability,
    std::span<const std::string_view> accepted_kinds = kAdapterKindNames);

// The source of the catalogue the program shares, as the sign-in chooses it: among `instances`,
// in their order, the first VKM instance live for "metadata" whose connection's catalogue is
// stored, else such a CQG one, else such a CTP one (tt never). An instance that is not live is
// passed over, so a stored catalogue of a connection that went never hides a live one.
std::optional<state::broker_state::RouteIdentity> choose_shared_metadata_source(
    const platform::shell::AppHandle& app,
    std::span<const domain::config_dm::AdapterInstanceConfig> instances);

// The first configured instance of that adapter type and connection id (both ASCII
// case-insensitive), when it is live for `capability`; the same errors.
ozmira_shared::Result<ResolvedAdapterInstance> resolve_adapter_instance_for_connection(
    const platform::shell::AppHandle& app, AdapterCapability capability,
    std::string_view adapter_type, std::string_view connection_id);

// The metadata identity's route while it resolves for "metadata"; none otherwise (the error is
// dropped).
std::optional<state::broker_state::RouteIdentity> resolve_default_adapter_instance(
    const platform::shell::AppHandle& app);

// A record of the exact id that is VKM, work accepted, a session signed in, and a broker session
// stored for the connection.
bool session_adapter_login_state(const platform::shell::AppHandle& app,
                                 std::string_view connection_id);
// Not a stale connection, `session_adapter_login_state`, and its record connected and enabled.
bool connection_is_ready(const platform::shell::AppHandle& app, std::string_view connection_id);

struct AdapterRoute {
    ozmira_shared::nats::BrokerSubjectScope scope;
    std::string token;  // the broker session token of the connection
    std::string connection_id;
    std::string session_identity;  // as session_unavailable_error forms it
    std::uint64_t revision = 0;    // the connection's adapter revision token
    TessaroKind adapter_kind = TessaroKind::vkm;
    AdapterCapability purpose = AdapterCapability::metadata;
};

// The route of a request, under the fence's lock. Errors: the purpose's unavailable error (no
// instance, or its adapter revision unknown), the subject builder's, "AU0109.sessionUnavailable"
// (no broker session for the connection), "US0002" (nobody signed in). For "strategy-contracts"
// the resolved connection becomes the strategy contract state's serving connection.
ozmira_shared::Result<AdapterRoute> with_route_fence_adapter_query(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    AdapterCapability purpose);

// The context of a metadata request to one connection, under the fence's lock, in this order: the
// connection's record (the "metadata" unavailable error without one); the configured instance of
// the record's kind for "metadata" (`resolve_adapter_instance_for_connection`, its error as is);
// the session identity ("US0002" with nobody signed in; "AM0001.unauthenticated" when
// `expected_identity` is given and differs); the connection's adapter revision (the unavailable
// error without one); the subject scope of the instance; the connection's broker session
// ("AU0109.sessionUnavailable").
ozmira_shared::Result<AdapterRoute> with_route_fence_resolve_adapter(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    std::string_view connection_id, std::optional<std::string_view> expected_identity);

// Under the fence's lock: makes the instance that serves strategy contracts the state's serving
// connection; the unavailable error without one.
ozmira_shared::Result<void> with_route_fence_default_adapter(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    state::broker_state::StrategyContractState& strategy);

// Under the fence's lock: a ticket for reading `route`'s products when `route` is the current
// metadata source; none otherwise.
std::optional<state::broker_state::RouteTicket> with_current_route_for_connection_products(
    state::broker_state::MetadataRouteFenceState& fence,
    const state::broker_state::RouteIdentity& route, const platform::shell::AppHandle& app);

// Under the fence's lock, when the ticket's route is still the current metadata source and
// neither the epoch nor its revision moved: `products` become the route's catalogue in the broker
// metadata state (the catalogue reset first when another connection owned it, the route its owner
// after) and the answer is true. Otherwise false, and nothing is stored.
bool with_current_route_connection_products_checked(
    state::broker_state::MetadataRouteFenceState& fence,
    const state::broker_state::RouteTicket& ticket, const platform::shell::AppHandle& app,
    std::vector<ozmira_shared::nats::nats_payload::Product> products);

// What the worker connection loss proves before it clears a connection: the session that
// connected it is still the signed-in one, the connection's adapter revision is still the one it
// connected with, and the connection's record is still of its kind.
struct AccountRouteCheck {
    std::string connection_id;
    std::string session_identity;
    std::uint64_t revision = 0;
    TessaroKind adapter_kind = TessaroKind::vkm;
};

// What the retirement of a checked connection leaves behind: the text its record keeps as its
// last error, and the slot that receives the positions batch of the rows removed (replacing what
// the slot held).
struct AccountRouteRetirement {
    std::string last_error;
    std::optional<dtos::events_dtos::TraderPositionBatch>* removed_positions = nullptr;
};

// The retirement of a connection whose worker session ended, as one step under the fence's lock.
// Unless the check holds (in its order: the session, the adapter revision, a record of the
// connection, of the expected kind) nothing changes and the answer is false. Otherwise the
// connection's route advances and then: its accounts leave the account registry, its settlement
// snapshot ordering is dropped, its positions are removed (their batch into the slot), its record
// loses its discovered accounts and becomes failed, disabled, with the last error; a new adapter
// revision is begun for it (its failure dropped: the old token no longer counting is what
// matters), the record stored, its runtime phase set to failed; finally `retire_providers` runs
// (its market-data provider routes), and the answer is true.
bool advance_route_for_account(state::broker_state::MetadataRouteFenceState& fence,
                               const platform::shell::AppHandle& app,
                               const AccountRouteCheck& check,
                               const AccountRouteRetirement& retirement,
                               const std::function<void()>& retire_providers);

// Who a connect or a listener works for: the session it began in and the connection's adapter
// revision it holds. Its work counts while both are current (the program accepting work).
struct RouteRequestIdentity {
    std::string connection_id;
    std::string session_identity;  // user name, NUL, session token
    std::uint64_t adapter_revision = 0;
};

// Whether the identity is still current (no fence lock taken).
bool route_request_is_current(const platform::shell::AppHandle& app,
                              const RouteRequestIdentity& identity);

// Under the fence's lock: advances the connection's route (whatever follows), then runs `update`
// only while the identity is current; whether it ran.
bool advance_route(state::broker_state::MetadataRouteFenceState& fence,
                   const platform::shell::AppHandle& app, const RouteRequestIdentity& identity,
                   const std::function<void()>& update);

// Under the fence's lock: advances the connection's route and, while the identity is current,
// stores the connection's runtime phase "loaded"; whether it did.
bool advance_route_for_login(state::broker_state::MetadataRouteFenceState& fence,
                             const platform::shell::AppHandle& app,
                             const RouteRequestIdentity& identity);

// What a CTP login resets of the market-data caches (prices, depth books, subscription states),
// filled in by the market-data services that own them (managed state); an empty or missing hook
// is skipped. The windows' wishes stay, so that the next reconcile sends the whole set again.
struct MarketDataCacheReset {
    std::function<void(const platform::shell::AppHandle&)> clear_market_data_caches;
};

// Under the fence's lock, while the identity is current: the market-data caches reset through
// the hook; whether the identity was current (a route it did not advance).
bool with_route_for_login(state::broker_state::MetadataRouteFenceState& fence,
                          const platform::shell::AppHandle& app,
                          const RouteRequestIdentity& identity);

// A listener's fenced step: `step` runs under the fence's lock only while the identity is current;
// whether it ran.
template <class F>
bool with_route_for_nats_listener(const state::broker_state::MetadataRouteFenceState& fence,
                                  const platform::shell::AppHandle& app,
                                  const RouteRequestIdentity& identity, F&& step) {
    return fence.with_route_fence([&] {
        if (!route_request_is_current(app, identity)) return false;
        std::forward<F>(step)();
        return true;
    });
}

// The signed-in user while `session_identity` is current, for a login: the route fence's own
// session check (`require_authenticated_session`: "AM0001.unauthenticated", "US0002").
ozmira_shared::Result<std::string> require_authenticated_session_for_login(
    const platform::shell::AppHandle& app, std::string_view session_identity);

}  // namespace ozmira_halvo::services::metadata_services
