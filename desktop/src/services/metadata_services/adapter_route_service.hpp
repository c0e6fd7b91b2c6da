// Which connected adapter instance serves a kind of work, and the route a request takes to it,
// resolved under the route fence: the instance's subject scope, the broker session token, the
// session identity and the adapter revision that the request proves itself current with later.
//
// The connected instance that serves a purpose: among the connection records that are connected
// and enabled and of an accepted kind, the first by connection id; for "strategy-contracts" only a
// VKM connection is eligible, for the other purposes any kind but tt.
#pragma once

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

enum class AdapterRoutePurpose : std::uint8_t { metadata, market_data, orders, strategy_contracts };

// "metadata", "market-data", "orders", "strategy-contracts".
std::string_view adapter_route_purpose_name(AdapterRoutePurpose purpose);

// IN0001 "No connected adapter instance is available for '<purpose>'", key
// "IN0001.runtimeAdapterUnavailable".
ApiError runtime_adapter_unavailable_error(AdapterRoutePurpose purpose);

struct AdapterRoute {
    ozmira_shared::nats::BrokerSubjectScope scope;
    std::string token;  // the broker session token of the connection
    std::string connection_id;
    std::string session_identity;  // as session_unavailable_error forms it
    std::uint64_t revision = 0;    // the connection's adapter revision token
    TessaroKind adapter_kind = TessaroKind::vkm;
    AdapterRoutePurpose purpose = AdapterRoutePurpose::metadata;
};

// The id of the connected instance that serves `purpose` among the accepted kinds, if any.
std::optional<std::string> resolve_adapter_instance(const platform::shell::AppHandle& app,
                                                    AdapterRoutePurpose purpose,
                                                    std::span<const TessaroKind> accepted_kinds);

// The configured adapter instance that serves `purpose` for the connection: an instance of the
// runtime configuration with exactly that connection id whose adapter type names the same kind
// as `adapter_kind` (ASCII letters in either case) and a kind that serves the purpose (not tt; for
// "strategy-contracts" only vkm). The purpose's unavailable error when there is none, or while no
// configuration is loaded.
ozmira_shared::Result<domain::config_dm::AdapterInstanceConfig>
resolve_adapter_instance_for_connection(const platform::shell::AppHandle& app,
                                        AdapterRoutePurpose purpose, std::string_view adapter_kind,
                                        std::string_view connection_id);

// The route of a request, under the fence's lock. Errors: the purpose's unavailable error (no
// instance, or its adapter revision unknown), the subject builder's, "AU0109.sessionUnavailable"
// (no broker session for the connection), "US0002" (nobody signed in). For "strategy-contracts"
// the resolved connection becomes the strategy contract state's serving connection.
ozmira_shared::Result<AdapterRoute> with_route_fence_adapter_query(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    AdapterRoutePurpose purpose);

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

// The connection that serves product metadata now, as a route: the instance
// `resolve_adapter_instance` finds for "metadata" among every kind, with its record's kind. None
// when no connection serves it.
std::optional<state::broker_state::RouteIdentity> current_metadata_route(
    const platform::shell::AppHandle& app);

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
    return fence.fenced([&] {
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
