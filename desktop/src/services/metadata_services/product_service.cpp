/*
 * Loads a product catalogue for one session and commits it only while the route it was loaded for
 * still holds. A preload reads the runtime configuration once, resolves the route, takes a ticket
 * from the fence, picks a source (the stored catalogue, the worker or the desktop-side driver) and
 * passes the result to `product_query_owner`, which stores and publishes it. The fence is entered
 * only in synchronous callbacks, not across an await, so the session and the ticket are checked
 * again after the waits. The other functions resolve instances for a session or read back a
 * complete stored catalogue.
 */
#include "services/metadata_services/product_service.hpp"

#include <algorithm>
#include <utility>

#include "adapters/adapter_workflow_steps.hpp"
#include "adapters/worker_requests.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"

namespace ozmira_halvo::services::metadata_services {

namespace asio = boost::asio;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::Err;
using ozmira_shared::Result;
using state::broker_state::BrokerMetadataState;
using state::broker_state::MetadataRouteFenceState;
using state::broker_state::RouteIdentity;
using state::broker_state::RouteTicket;

namespace {

constexpr std::string_view kProductServiceLog =
    "ozmira_halvo::services::metadata_services::product_service";

ApiError metadata_unavailable() {
    return runtime_adapter_unavailable_error(AdapterCapability::metadata);
}

// Complete although it has no products: the answer when there is nothing to load from, which a
// caller must be able to tell from an error and from a load still under way.
MetadataSnapshot empty_complete_snapshot() {
    MetadataSnapshot snapshot;
    snapshot.loading_complete = true;
    return snapshot;
}

// Only A to Z are folded, so the locale plays no part: "Ab1" matches "aB1". The sizes are compared
// first because this form of `std::equal` reads as many characters from `b` as `a` has.
bool same_id_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

// Under the fence's lock, before each request of a worker load: the session, the connection's
// adapter revision and the instance live for "metadata" are still those the route was resolved
// with.
Result<void> worker_route_still_current(const MetadataRouteFenceState& fence,
                                        const platform::shell::AppHandle& app,
                                        const AdapterRoute& route) {
    const bool current = fence.with_route_fence([&] {
        if (!application_services::session_matches_user(app, route.session_identity)) return false;
        if (!app.state<state::broker_connection_state::AdapterConnectionState>()
                 ->adapter_revision_is_current(route.connection_id, route.revision))
            return false;
        auto instance = resolve_adapter_instance_for_connection(
            app, AdapterCapability::metadata,
            domain::broker_connection_dm::tessaro_kind_name(route.adapter_kind),
            route.connection_id);
        // An instance found under the same id counts only if its kind is still the one the route
        // was resolved with.
        return instance && instance->kind == route.adapter_kind;
    });
    // A logout, a moved revision and a lost instance all give this one error, so a caller cannot
    // tell them apart.
    if (!current) return Err(metadata_unavailable());
    return {};
}

// What one preload works with from its start: the session, the request, and the instances of the
// runtime configuration it read (shared with the resolvers its tickets carry).
struct PreloadContext {
    platform::shell::AppHandle app;
    ProductMetadataRequest request;
    std::string session_identity;
    // Shared because the closures from `resolver()` keep it and may be held by a driver. It is
    // const, so the checks of one preload all see the same instance list even if the configuration
    // changes meanwhile.
    std::shared_ptr<const domain::config_dm::RuntimeConfig> config;

    // Resolves anew at each call: the instance list is fixed, but the session and the live
    // instance are looked up through `app`, so a later call can fail where an earlier one
    // succeeded.
    Result<ResolvedAdapterInstance> resolve() const {
        return resolve_metadata_route(app, session_identity, request.connection_id,
                                      config->adapter_instances);
    }
    // The closure owns copies of what it needs and does not point back to the context, so it stays
    // valid after being moved into a driver. An error becomes nullopt, since a check needs only an
    // identity or none.
    MetadataRouteResolver resolver() const {
        return [app = app, identity = session_identity, connection_id = request.connection_id,
                config = config]() -> std::optional<RouteIdentity> {
            auto resolved =
                resolve_metadata_route(app, identity, connection_id, config->adapter_instances);
            if (!resolved) return std::nullopt;
            return resolved->route_identity();
        };
    }
};

// The connection path: a catalogue from the connection's desktop-side driver, through a scratch
// state no one else sees.
asio::awaitable<Result<MetadataSnapshot>> load_connection_catalogue(
    const PreloadContext& context, const Result<ResolvedAdapterInstance>& resolved) {
    // The reference parameters point into the caller's coroutine frame. They stay valid because
    // the caller awaits this coroutine before its own locals end; starting it detached would leave
    // them dangling.
    const auto& app = context.app;
    // Having no instance is not a failure of the preload: the reason goes to the log and the
    // caller gets an empty, complete catalogue.
    if (!resolved) {
        lib::logging::log_fields(
            lib::logging::Level::Info, kProductServiceLog,
            "No adapter instance is currently available for shared metadata",
            {{"operation", std::string(adapter_capability_name(AdapterCapability::metadata))},
             {"error_key", resolved.error().error_key.value_or("none")}});
        co_return empty_complete_snapshot();
    }
    // The driver writes here during the load, so one that fails half way leaves the shared
    // metadata state as it was. The shared state is written later, in `product_query_owner`.
    auto scratch = std::make_shared<BrokerMetadataState>();
    const auto route = resolved->route_identity();
    auto resolver = context.resolver();
    if (!app.state<MetadataRouteFenceState>()->with_current_route(route, resolver))
        co_return empty_complete_snapshot();

    auto records = app.state<state::broker_connection_state::BrokerConnectionState>()->list();
    // Ids are matched below without regard to case, so more than one record can fit. Sorting makes
    // the pick independent of the order `list()` returns: with "desk" and "Desk" both connected,
    // "Desk" is taken, as capitals sort first.
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.connection_id < b.connection_id; });
    const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) {
        return r.adapter_kind == resolved->kind &&
               same_id_ignoring_ascii_case(r.connection_id, resolved->connection_id) && r.enabled &&
               r.status == BrokerConnectionStatus::connected;
    });
    // An instance was resolved but no enabled, connected record of its kind belongs to it. Unlike
    // the case without an instance, this is an error.
    if (record == records.end()) co_return Err(metadata_unavailable());

    std::vector<std::string> roots;
    // The configured roots go only to a cqg driver; for other kinds the list stays empty.
    if (resolved->kind == TessaroKind::cqg) roots = context.config->cqg_preload_roots;
    // The driver steps are optional state, so both their absence and an unset `preload` must be
    // tested before the call.
    auto step = app.try_state<MetadataDriverSteps>();
    if (!step || !step->preload) co_return Err(metadata_unavailable());
    auto preloading = step->preload(app, *record, std::move(roots), scratch, std::move(resolver));
    auto preloaded = co_await std::move(preloading);
    if (!preloaded) co_return Err(std::move(preloaded).error());
    // A preload can end without an error and still answer false; that too counts as metadata being
    // unavailable.
    if (!*preloaded) co_return Err(metadata_unavailable());
    auto live = scratch->broker_metadata_live_snapshot();
    // Only products, revision and completeness are taken from the scratch state. The adapter type
    // and connection id are filled in by `load_route_catalogue`.
    MetadataSnapshot snapshot;
    snapshot.products = std::move(live.products);
    snapshot.revision = live.revision;
    snapshot.loading_complete = live.loading_complete;
    co_return snapshot;
}

// The load step: the source reported, the catalogue fetched (stored, empty, from the worker or
// from the driver), then handed back only while the route still holds.
asio::awaitable<Result<MetadataSnapshot>> load_route_catalogue(
    const PreloadContext& context, const Result<ResolvedAdapterInstance>& resolved,
    const std::optional<MetadataSnapshot>& stored, const MetadataSourceReport& report) {
    const auto& app = context.app;
    const auto& request = context.request;
    auto fence = app.state<MetadataRouteFenceState>();
    std::optional<RouteTicket> load;
    std::optional<RouteIdentity> route;
    if (resolved) {
        route = resolved->route_identity();
        // This ticket covers the load alone; the caller holds an earlier one for the commit. If it
        // cannot be taken the load still goes on, but its products are dropped further down.
        load = fence->with_current_route(*route, context.resolver());
    }
    // Sent before the fetch and with only the source filled in, so that a listener knows which
    // connection is loading before any product arrives.
    if (load && report) {
        MetadataSnapshot notice;
        notice.adapter_type = route->adapter_kind;
        notice.connection_id = route->connection_id;
        report(notice);
    }

    Result<MetadataSnapshot> fetched = empty_complete_snapshot();
    // True only when an instance will really be asked. A stored catalogue with `force` unset gives
    // false, because the stored copy answers; the same catalogue with `force` set and
    // `cached_only` unset gives true.
    const bool asks_broker = !(!request.force && stored) && !request.cached_only && resolved;
    // The order of the branches matters: a stored catalogue answers first unless `force` is set,
    // and `cached_only` then stops the load before a request goes out. With both flags set and a
    // catalogue stored, this yields a blank snapshot, which `product_query_owner`, getting no
    // lease in that case, replaces with the stored catalogue.
    if (!request.force && stored) {
        fetched = *stored;
    } else if (request.cached_only) {
        fetched = MetadataSnapshot{};
    } else if (resolved && resolved->kind == TessaroKind::vkm) {
        // The worker is asked for vkm only; other kinds, and a failed resolution, go through the
        // connection path below.
        auto asking = send_fenced_request(app, resolved->connection_id, context.session_identity);
        fetched = co_await std::move(asking);
    } else {
        auto loading = load_connection_catalogue(context, resolved);
        fetched = co_await std::move(loading);
    }
    if (!fetched) co_return fetched;
    // A load that asked the broker says so, also when it answered at once: the trader who pressed
    // Load Products, and whoever reads the log, can tell it ran.
    if (asks_broker)
        lib::logging::log_fields(
            lib::logging::Level::Info, kProductServiceLog, "Adapter products loaded",
            {{"connection_id", resolved->connection_id},
             {"adapter_type",
              std::string(domain::broker_connection_dm::tessaro_kind_name(resolved->kind))},
             {"products", std::to_string(fetched->products.size())},
             {"forced", request.force ? "true" : "false"}});

    // Without a ticket the products cannot be tied to a route, so only the revision and
    // completeness are passed on.
    if (!load) {
        MetadataSnapshot bare;
        bare.revision = fetched->revision;
        bare.loading_complete = fetched->loading_complete;
        co_return bare;
    }
    fetched->adapter_type = route->adapter_kind;
    fetched->connection_id = route->connection_id;
    // The catalogue is moved out inside the callback, so that it is handed over in the same hold
    // that finds the route current. No lease is passed, as nothing is stored at this point.
    auto handed = fence->with_current_route_checked(
        std::move(*load), std::nullopt, context.resolver(), [&] { return std::move(*fetched); });
    if (!handed) co_return Err(metadata_unavailable());
    co_return std::move(*handed);
}

asio::awaitable<Result<MetadataSnapshot>> run_product_preload(PreloadContext context,
                                                              MetadataSourceReport report) {
    const auto& app = context.app;
    const auto& request = context.request;
    // A failed resolution does not end the preload here. With `cached_only` it gives an empty,
    // complete catalogue at once; otherwise the connection path logs the reason and the result
    // comes back without products.
    const auto resolved = context.resolve();
    auto metadata = app.state<BrokerMetadataState>();
    auto fence = app.state<MetadataRouteFenceState>();

    std::optional<RouteTicket> start;
    std::optional<MetadataSnapshot> stored;
    if (resolved) {
        const auto route = resolved->route_identity();
        // Taken before anything is awaited and used up only at the commit, so a route change at
        // any time during the load is noticed there.
        start = fence->with_current_route(route, context.resolver());
        if (!start) co_return Err(metadata_unavailable());
        stored = metadata->broker_metadata_catalogue_for(route);
    }

    if (request.cached_only && !stored) co_return empty_complete_snapshot();
    std::optional<std::uint64_t> lease;
    // `cached_only` outranks `force`: with both set, a stored catalogue is still served and no
    // lease is taken.
    const bool serve_stored = stored && (request.cached_only || !request.force);
    // A lease is taken only when the result is to be stored. Its presence is what later tells
    // `product_query_owner` to store the loaded catalogue instead of reading the held one.
    if (!serve_stored && start) {
        const auto taken = fence->route_revision_is_current(*start);
        if (!taken.current) co_return Err(metadata_unavailable());
        lease = taken.token;
    }

    auto loading = load_route_catalogue(context, resolved, stored, report);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return loaded;
    // No start ticket means no route to store under, so the result goes back without touching the
    // shared state.
    if (!start) co_return loaded;
    // Built from `context`, which lives in this frame. `product_query_owner` is not a coroutine,
    // so that data outlasts the call.
    const MetadataRouteRequest route_request{context.session_identity, request.connection_id,
                                             context.config->adapter_instances};
    co_return product_query_owner(*metadata, *fence, std::move(*start), lease, request,
                                  std::move(*loaded), app, route_request);
}

asio::awaitable<Result<MetadataSnapshot>> preload_for_session(platform::shell::AppHandle app,
                                                              ProductMetadataRequest request,
                                                              std::string session_identity,
                                                              MetadataSourceReport report) {
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) co_return Err(std::move(config).error());
    PreloadContext context{
        std::move(app), std::move(request), std::move(session_identity),
        std::make_shared<const domain::config_dm::RuntimeConfig>(std::move(*config))};
    auto preload = run_product_preload(std::move(context), std::move(report));
    co_return co_await std::move(preload);
}

// Under the route fence, once a catalogue is stored: the shared source becomes the one the
// sign-in would choose now, so that the catalogue of a connection loaded later (VKM's after CQG's,
// or any after none) is what the loads that name no connection read.
void select_shared_source(const platform::shell::AppHandle& app, BrokerMetadataState& metadata,
                          std::span<const AdapterInstanceConfig> instances) {
    metadata.broker_metadata_set_selected_identity(choose_shared_metadata_source(app, instances));
}

}  // namespace

// Makes two requests in turn, for the products and then for the enum mappings. The route is
// resolved once, and its scope and token go into both, so that the halves belong to the same
// connection. An error in either one drops the whole load; a catalogue with products but failed
// mappings is not returned.
asio::awaitable<Result<MetadataSnapshot>> send_fenced_request(platform::shell::AppHandle app,
                                                              std::string connection_id,
                                                              std::string session_identity) {
    namespace payload = ozmira_shared::nats::nats_payload;
    auto fence = app.state<MetadataRouteFenceState>();
    auto route = with_route_fence_resolve_adapter(*fence, app, connection_id, session_identity);
    if (!route) co_return Err(std::move(route).error());
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    auto client = co_await manager->client();
    if (!client)
        co_return Err(ozmira_shared::error::api_error_from_code("MD0001").with_field(
            "detail", ozmira_shared::error::to_display_string(client.error())));

    // The route was resolved before the wait for the client, during which a logout or reconnect
    // may have happened, so it is checked again before the first request goes out.
    if (auto current = worker_route_still_current(*fence, app, *route); !current)
        co_return Err(std::move(current).error());
    auto products_subject = ozmira_shared::nats::metadata_product_list_req_subject(route->scope);
    if (!products_subject) co_return Err(std::move(products_subject).error());
    const payload::GetMetaDataRequest products_body{
        "product_list", infra::adapters::metadata_query_text(std::nullopt), route->token};
    auto listing = ozmira_shared::nats::request::request_json<std::vector<payload::Product>>(
        *client, std::move(*products_subject), products_body, "MD0001", "MD0004");
    auto products = co_await std::move(listing);
    if (!products) co_return Err(std::move(products).error());

    // Products that arrived for a route since changed are thrown away here. There is no such check
    // after the second request: `load_route_catalogue` covers that with its ticket, and any other
    // caller has to do its own.
    if (auto current = worker_route_still_current(*fence, app, *route); !current)
        co_return Err(std::move(current).error());
    auto mappings_subject = ozmira_shared::nats::metadata_enum_mappings_req_subject(route->scope);
    if (!mappings_subject) co_return Err(std::move(mappings_subject).error());
    const payload::GetMetaDataRequest mappings_body{
        "enum_mappings", infra::adapters::metadata_query_text(std::nullopt), route->token};
    // The answer is optional: a worker without enum mappings still gives a successful load.
    auto asking = ozmira_shared::nats::request::request_json<std::optional<payload::EnumMappings>>(
        *client, std::move(*mappings_subject), mappings_body, "MD0001", "MD0006");
    auto mappings = co_await std::move(asking);
    if (!mappings) co_return Err(std::move(mappings).error());

    MetadataSnapshot catalogue;
    catalogue.products = std::move(*products);
    catalogue.enum_mappings = std::move(*mappings);
    catalogue.loading_complete = true;
    co_return catalogue;
}

asio::awaitable<Result<MetadataSnapshot>> preload_adapter_products(platform::shell::AppHandle app,
                                                                   ProductMetadataRequest request,
                                                                   MetadataSourceReport report) {
    // On success this call yields the identity of the current session, on failure the error to
    // return. The identity is fixed here, so the later checks compare against the session that
    // started the load, even if another user signs in meanwhile.
    auto identity =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!identity) co_return Err(std::move(identity).error());
    auto preload = preload_for_session(std::move(app), std::move(request), std::move(*identity),
                                       std::move(report));
    co_return co_await std::move(preload);
}

// The caller supplies the identity and the current session is not read for it, so a load begun for
// a sign-in that has since been replaced is not carried out on behalf of the newer session.
asio::awaitable<Result<MetadataSnapshot>> preload_adapter_products_login(
    platform::shell::AppHandle app, ProductMetadataRequest request, std::string session_identity,
    MetadataSourceReport report) {
    // Stays empty when the caller gave no report. `load_route_catalogue` tests the report before
    // calling it, and a wrapper around an absent one would pass that test and then call an empty
    // function.
    MetadataSourceReport while_current;
    if (report) {
        while_current = [app, session_identity,
                         report = std::move(report)](const MetadataSnapshot& notice) {
            if (application_services::session_matches_user(app, session_identity)) report(notice);
        };
    }
    auto preload = preload_for_session(std::move(app), std::move(request),
                                       std::move(session_identity), std::move(while_current));
    co_return co_await std::move(preload);
}

// The session is compared first, so nothing is resolved for a session that has ended. Without a
// connection id, an instance is resolved for metadata in general. With one, the list supplies the
// adapter type: the id must match exactly, the first match decides, and an id not in the list is
// unavailable.
ozmira_shared::Result<ResolvedAdapterInstance> resolve_metadata_route(
    const platform::shell::AppHandle& app, std::string_view session_identity,
    const std::optional<std::string>& connection_id,
    std::span<const AdapterInstanceConfig> instances) {
    if (!application_services::session_matches_user(app, session_identity))
        return Err(
            ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.unauthenticated"));
    if (!connection_id) return resolve_adapter_instance(app, AdapterCapability::metadata);
    for (const auto& instance : instances)
        if (instance.connection_id == *connection_id)
            return resolve_adapter_instance_for_connection(app, AdapterCapability::metadata,
                                                           instance.adapter_type, *connection_id);
    return Err(runtime_adapter_unavailable_error(AdapterCapability::metadata));
}

ozmira_shared::Result<ResolvedAdapterInstance> resolve_contract_list_adapter(
    const platform::shell::AppHandle& app, std::string_view session_identity,
    const std::optional<std::string>& connection_id) {
    // Tested here although `resolve_metadata_route` tests it too, because the branch without a
    // connection id returns before that call.
    if (!application_services::session_matches_user(app, session_identity))
        return Err(
            ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.unauthenticated"));
    if (!connection_id) return resolve_adapter_instance(app, AdapterCapability::metadata);
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) return Err(std::move(config).error());
    return resolve_metadata_route(app, session_identity, connection_id, config->adapter_instances);
}

// Finds the same instance as `resolve_contract_list_adapter` but keeps only its identity. A
// changed session, an unreadable configuration and a missing instance all come back as nullopt.
std::optional<state::broker_state::RouteIdentity> resolve_runtime_adapter_for_connection(
    const platform::shell::AppHandle& app, std::string_view session_identity,
    const std::optional<std::string>& connection_id) {
    if (!application_services::session_matches_user(app, session_identity)) return std::nullopt;
    // Each branch below either assigns this or returns, so it holds a value when it is
    // dereferenced.
    std::optional<ozmira_shared::Result<ResolvedAdapterInstance>> resolved;
    if (!connection_id) {
        resolved = resolve_adapter_instance(app, AdapterCapability::metadata);
    } else {
        auto config = infra::adapters::current_runtime_config(app);
        if (!config) return std::nullopt;
        resolved =
            resolve_metadata_route(app, session_identity, connection_id, config->adapter_instances);
    }
    if (!*resolved) return std::nullopt;
    return (*resolved)->route_identity();
}

// Settles in a single hold of the fence what is stored, what the caller gets and whether it
// becomes the live catalogue. With a lease the loaded catalogue is stored and returned; without
// one, the catalogue held for the route takes its place if there is one.
ozmira_shared::Result<MetadataSnapshot> product_query_owner(
    state::broker_state::BrokerMetadataState& metadata,
    state::broker_state::MetadataRouteFenceState& fence, state::broker_state::RouteTicket ticket,
    std::optional<std::uint64_t> lease, const ProductMetadataRequest& request,
    MetadataSnapshot loaded, const platform::shell::AppHandle& app,
    const MetadataRouteRequest& route) {
    // The copy is made before the fence is taken, so that the hold covers only the decision.
    std::optional<MetadataSnapshot> fresh;
    if (lease) fresh = loaded;
    // Copied before the ticket is moved into the check, since the callback still needs the
    // identity.
    const auto identity = ticket.route;
    bool stored = false;
    const auto resolve = [&]() -> std::optional<state::broker_state::RouteIdentity> {
        auto resolved = resolve_metadata_route(app, route.session_identity, route.connection_id,
                                               route.instances);
        if (!resolved) return std::nullopt;
        return resolved->route_identity();
    };
    auto committed = fence.with_current_route_checked(
        std::move(ticket), lease, resolve, [&]() -> MetadataSnapshot {
            MetadataSnapshot result = std::move(loaded);
            if (fresh) {
                stored = metadata.broker_metadata_store_catalogue(std::move(*fresh));
                // The source is chosen after the store, so that the choice can take the new
                // catalogue into account. It runs whatever the store answered; `stored` decides
                // only the notice at the end.
                select_shared_source(app, metadata, route.instances);
            } else if (auto held = metadata.broker_metadata_catalogue_for(identity)) {
                result = std::move(*held);
            }
            // An incomplete catalogue is returned to the caller but does not replace the live one.
            if (!result.loading_complete) return result;
            const bool owner = metadata.broker_metadata_owner_matches(identity);
            const bool reloaded = request.force || lease.has_value();
            // A request that names a connection refreshes the live catalogue only if that
            // connection already owns it: when A is the owner, a leased load for B is stored but
            // not published. A request without a connection also takes ownership: if its route is
            // not yet the owner, even a catalogue served from the store is published.
            const bool publish = request.connection_id ? owner && reloaded : !owner || reloaded;
            if (!publish) return result;
            // Ticket identities come from resolved kinds, whose names always read.
            if (const auto kind =
                    domain::broker_connection_dm::tessaro_kind_from_name(identity.adapter_kind)) {
                // Contents and owner change in the same hold, so that code reading them under the
                // fence does not find one connection's products under another's name.
                metadata.broker_metadata_replace_catalogue(*kind, result.products,
                                                           result.enum_mappings);
                metadata.broker_metadata_set_owner(identity);
            }
            return result;
        });
    if (!committed) return Err(runtime_adapter_unavailable_error(AdapterCapability::metadata));
    // Runs after the fence call has returned, so a step that enters the fence itself does not meet
    // this hold.
    if (stored) {
        if (const auto steps = app.try_state<MetadataDriverSteps>();
            steps && steps->products_loaded)
            steps->products_loaded(app);
    }
    return std::move(*committed);
}

std::optional<MetadataSnapshot> resolve_metadata_owner(
    const platform::shell::AppHandle& app, const state::broker_state::BrokerMetadataState& metadata,
    std::string_view adapter_type, std::string_view connection_id) {
    // The text is turned into a kind and back into a name, so that the lookups use the spelling
    // `tessaro_kind_name` gives and not the caller's. A type that is not recognised gives nullopt.
    const auto kind = domain::broker_connection_dm::tessaro_kind_from_name(adapter_type);
    if (!kind) return std::nullopt;
    const auto name = domain::broker_connection_dm::tessaro_kind_name(*kind);
    // A stored catalogue is not enough: the connection must also have an instance live for
    // metadata now. The session is not compared here.
    if (!resolve_adapter_instance_for_connection(app, AdapterCapability::metadata, name,
                                                 connection_id))
        return std::nullopt;
    auto stored =
        metadata.broker_metadata_catalogue_for({std::string(connection_id), std::string(name)});
    // A catalogue still being filled counts as none, so a caller does not take a partial product
    // list for the whole.
    if (!stored || !stored->loading_complete) return std::nullopt;
    return stored;
}

}  // namespace ozmira_halvo::services::metadata_services
