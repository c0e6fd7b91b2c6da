// The product catalogue's service: which connection a metadata request resolves to, the load of a
// connection's catalogue (from its VKM worker over NATS, or from the desktop-side driver of a CQG
// or CTP connection into a scratch state), and the commit of a finished load, which keeps the
// loaded catalogue only while the route, the epoch, the route's revision and the load's lease all
// still hold, stores it among the complete catalogues and, when due, makes it the live one.
//
// The resolvers run inside the caller's task with the route fence's lock held by the caller (the
// fence's ticket and checked operations call them); `product_query_owner` takes the fence itself,
// once, for its whole decision.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "domain/metadata_dm/metadata_snapshot_dm.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::state::broker_state {
class BrokerMetadataState;
}

namespace ozmira_halvo::services::metadata_services {

using domain::config_dm::AdapterInstanceConfig;
using domain::metadata_dm::MetadataSnapshot;
using domain::metadata_dm::ProductMetadataRequest;

// A metadata request's instance: "AM0001.unauthenticated" once `session_identity` is not the
// current session; without a connection id the selected metadata identity
// (`resolve_adapter_instance`); with one, the first of `instances` (the list the work captured when
// it started) of exactly that id, confirmed live (`resolve_adapter_instance_for_connection`), and
// IN0001 for "metadata" when the list holds no such id.
ozmira_shared::Result<ResolvedAdapterInstance> resolve_metadata_route(
    const platform::shell::AppHandle& app, std::string_view session_identity,
    const std::optional<std::string>& connection_id,
    std::span<const AdapterInstanceConfig> instances);

// The route of a contract request as the resolver of its ticket and its checked commits: as
// `resolve_metadata_route` over the current runtime configuration's instances; any error is
// nothing.
std::optional<state::broker_state::RouteIdentity> resolve_runtime_adapter_for_connection(
    const platform::shell::AppHandle& app, std::string_view session_identity,
    const std::optional<std::string>& connection_id);

// What `resolve_metadata_route` is given: the work's session, the request's connection id and the
// captured instances.
struct MetadataRouteRequest {
    std::string session_identity;
    std::optional<std::string> connection_id;
    std::span<const AdapterInstanceConfig> instances;
};

// The commit of a finished load under one hold of the route fence. Stale (the route resolved now
// is not the ticket's byte for byte, or an error; the epoch or the route's revision moved; the
// lease, when given, no longer the route's newest): IN0001 for "metadata", nothing stored. Else:
// with a lease the loaded catalogue is stored (when complete) and answered; without one a stored
// catalogue of the route is answered in its place when there is one. A stored catalogue chooses
// the shared metadata source again: the one `choose_shared_metadata_source` finds among the
// captured instances (vkm, then cqg, then ctp, live with a stored catalogue), or none. The
// answer becomes the live catalogue, its route the owner, when it is complete and: the request
// names a connection, that connection already owns the live catalogue, and `force` or a lease; the
// request names none and the route does not own it yet, or `force`, or a lease. A catalogue stored
// is told to the market data (`MetadataDriverSteps::products_loaded`) once the fence is released.
ozmira_shared::Result<MetadataSnapshot> product_query_owner(
    state::broker_state::BrokerMetadataState& metadata,
    state::broker_state::MetadataRouteFenceState& fence, state::broker_state::RouteTicket ticket,
    std::optional<std::uint64_t> lease, const ProductMetadataRequest& request,
    MetadataSnapshot loaded, const platform::shell::AppHandle& app,
    const MetadataRouteRequest& route);

// The stored complete catalogue of a live provider: `adapter_type` exactly a kind's name ("CQG" is
// none), the instance live for "metadata", a complete catalogue stored for it; none otherwise.
std::optional<MetadataSnapshot> resolve_metadata_owner(
    const platform::shell::AppHandle& app, const state::broker_state::BrokerMetadataState& metadata,
    std::string_view adapter_type, std::string_view connection_id);

// How a preload tells its caller which instance it is about to load: handed the source notice (no
// products, the kind's name and the connection id, revision 0, not complete) once, before the
// catalogue is fetched. A report that cannot be delivered is the reporter's to drop.
using MetadataSourceReport = std::function<void(const MetadataSnapshot& notice)>;

// The route a ticket of a preload must still resolve to: the request's resolution run again.
using MetadataRouteResolver = std::function<std::optional<state::broker_state::RouteIdentity>()>;

// What the catalogue's services ask of the desktop-side adapter drivers and of the market data,
// which live above this area (the runtimes, the broker connection service, the market-data
// coordinators) and are reached through managed state set at start-up
// (`bootstrap/workflow_routes`).
struct MetadataDriverSteps {
    // The product preload's driver step of one broker connection (claim, driver, store, each
    // against its own ticket taken with `resolve`): true when `target` holds the driver's
    // products, false when the route changed before or after the driver, the driver's or
    // supervisor's error.
    std::function<boost::asio::awaitable<ozmira_shared::Result<bool>>(
        platform::shell::AppHandle app, domain::broker_connection_dm::BrokerConnectionRecord record,
        std::vector<std::string> roots,
        std::shared_ptr<state::broker_state::BrokerMetadataState> target,
        MetadataRouteResolver resolve)>
        preload;
    // The contracts of `products` from the connection's driver, in one call (the runtimes'
    // `contract_list`: its errors and the driver's as they come).
    std::function<boost::asio::awaitable<
        ozmira_shared::Result<ozmira_shared::nats::nats_payload::ContractsByProduct>>(
        platform::shell::AppHandle app, std::string connection_id,
        std::vector<std::string> products)>
        contract_list;
    // A connection's loaded catalogue was stored: the wanted prices and depth are routed again,
    // since a contract path goes to the connection whose loaded products list it. Never waits.
    std::function<void(const platform::shell::AppHandle& app)> products_loaded;
};

// The adapter a contract list query resolves to for the session `session_identity`: as
// `resolve_metadata_route` over the runtime configuration's instances (loaded first when none is
// held; its load error as is).
ozmira_shared::Result<ResolvedAdapterInstance> resolve_contract_list_adapter(
    const platform::shell::AppHandle& app, std::string_view session_identity,
    const std::optional<std::string>& connection_id);

// The catalogue of a VKM connection's worker under the route fence: the connection's route
// resolved for the session `session_identity` ("AM0001.unauthenticated" for another session,
// IN0001 for "metadata" without a live instance), then the product list and the enum mappings,
// each sent only after the session, the connection's adapter revision and the instance were
// checked again (IN0001 otherwise). Transport and body failures are MD0001, an unreadable product
// list MD0004, unreadable enum mappings MD0006; a worker's refusal is its own error. The result
// has the products, the mappings and `loading_complete`; no adapter type or connection id.
boost::asio::awaitable<ozmira_shared::Result<MetadataSnapshot>> send_fenced_request(
    platform::shell::AppHandle app, std::string connection_id, std::string session_identity);

// The product preload of the front end's "get_metadata_snapshot" for the current session ("US0002"
// without one): resolve, ticket, the stored catalogue, the lease when it really loads, the load
// (the source reported first through `report` when given), the checked commit. A request that
// resolves no instance answers the empty complete snapshot (one INFO line with the error's key);
// `cached_only` without a stored catalogue answers it at once. Stale work: IN0001 for "metadata",
// nothing stored. An abandoned preload commits nothing: the commit is its last step.
boost::asio::awaitable<ozmira_shared::Result<MetadataSnapshot>> preload_adapter_products(
    platform::shell::AppHandle app, ProductMetadataRequest request, MetadataSourceReport report);

// The same for the start-up after a sign-in, for the session `session_identity`; `report` is told
// the source only while that session is still the current one.
boost::asio::awaitable<ozmira_shared::Result<MetadataSnapshot>> preload_adapter_products_login(
    platform::shell::AppHandle app, ProductMetadataRequest request, std::string session_identity,
    MetadataSourceReport report);

}  // namespace ozmira_halvo::services::metadata_services
