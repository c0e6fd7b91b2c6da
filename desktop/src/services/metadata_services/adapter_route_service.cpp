/*
 * Works out which configured adapter instance can serve a capability now, and turns that answer
 * into a request route or a guarded change of one. The resolvers take a snapshot of configured
 * instances and connection records, test liveness against it (for VKM against the current states
 * instead), then pick by preference, by the selected metadata identity or by a given type and id.
 * The fenced functions resolve inside the fence's callback, so the scope, token, session identity
 * and revision of one route are gathered in a single fenced step. Later steps compare the captured
 * identity and revision with the current ones before they change shared state.
 */
#include "services/metadata_services/adapter_route_service.hpp"

#include <algorithm>
#include <tuple>

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/adapter_login_slot.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/config_services/adapter_management_snapshot.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::services::metadata_services {

using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::tessaro_kind_name;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

// Only the 26 ASCII capitals change, whatever the locale: 'C' is 67, and 67 - 65 + 97 gives 99,
// 'c'. Other bytes, such as parts of UTF-8 sequences, pass through as they are.
char adapter_route_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool adapter_route_ascii_iequal(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has; with a shorter b it would run past the end.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return adapter_route_ascii_lower(x) == adapter_route_ascii_lower(y);
           });
}

// Gives the ordering keys of the resolver a spelling that does not depend on letter case, in step
// with the case-insensitive comparison above.
std::string adapter_route_ascii_lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = adapter_route_ascii_lower(c);
    return lowered;
}

// What both resolvers start from: the configured instances that are not stale, in configuration
// order, and one copy of every connection record.
struct AdapterCandidates {
    // Pointers to chosen instances point into this vector, so it must stay unchanged and outlive
    // them; a caller copies what it needs through resolved_instance before the candidates go.
    std::vector<domain::config_dm::AdapterInstanceConfig> instances;
    // The CQG and CTP tests read this copy, so all instances of one resolution are judged by the
    // same records; the VKM test reads the connection state afresh.
    std::vector<domain::broker_connection_dm::BrokerConnectionRecord> records;
};

// The capability plays no part in the filtering; it only names the work in the error when there is
// no configuration state.
ozmira_shared::Result<AdapterCandidates> adapter_candidates(const platform::shell::AppHandle& app,
                                                            AdapterCapability capability) {
    // An application without a configuration state configures no instance.
    const auto runtime = app.try_state<state::config_state::RuntimeConfigState>();
    // This is the unavailable error, while a configuration that fails to load passes its own error
    // on, so a caller can tell the two cases apart.
    if (!runtime) return Err(runtime_adapter_unavailable_error(capability));
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) return Err(std::move(config).error());
    AdapterCandidates candidates;
    // The configuration result belongs to this call, so its entries can be moved out; the ids to
    // leave out are tested before the move, while connection_id still holds its text.
    for (auto& instance : config->adapter_instances)
        if (!runtime->contains_key(instance.connection_id))
            candidates.instances.push_back(std::move(instance));
    candidates.records = app.state<state::broker_connection_state::BrokerConnectionState>()->list();
    return candidates;
}

// The live test of one instance, its accepted-name check left to the caller.
bool adapter_instance_is_live(const platform::shell::AppHandle& app,
                              const AdapterCandidates& candidates,
                              const domain::config_dm::AdapterInstanceConfig& instance,
                              AdapterCapability capability) {
    // A type text that names no known kind makes the instance not live rather than an error, so
    // one odd entry does not stop the others from being considered.
    const auto kind = domain::broker_connection_dm::adapter_type_kind(instance.adapter_type);
    if (!kind) return false;
    switch (*kind) {
        case TessaroKind::vkm:
            // VKM depends on the signed-in user's broker session as well as on the record, which
            // is why it has a test of its own instead of the record search used for CQG and CTP.
            return connection_is_ready(app, instance.connection_id);
        case TessaroKind::cqg:
        case TessaroKind::ctp:
            if (capability == AdapterCapability::strategy_contracts) return false;
            return std::any_of(
                candidates.records.begin(), candidates.records.end(), [&](const auto& record) {
                    // The record's kind must match too: a connected CTP record does not make a CQG
                    // instance with the same connection id live.
                    return record.adapter_kind == *kind && record.enabled &&
                           record.status == BrokerConnectionStatus::connected &&
                           adapter_route_ascii_iequal(record.connection_id, instance.connection_id);
                });
        case TessaroKind::tt:
            return false;
    }
    // Reached only by a kind value outside the enumerators, which counts as not live.
    return false;
}

// The index doubles as the preference rank: with vkm, cqg, ctp, tt accepted, "CTP" gives 2, and a
// type not in the list gives none. Position 0 is a valid answer, so callers test the optional and
// not the number.
std::optional<std::size_t> accepted_kind_position(std::span<const std::string_view> accepted,
                                                  std::string_view adapter_type) {
    for (std::size_t i = 0; i < accepted.size(); ++i)
        if (adapter_route_ascii_iequal(accepted[i], adapter_type)) return i;
    return std::nullopt;
}

ozmira_shared::Result<ResolvedAdapterInstance> resolved_instance(
    const domain::config_dm::AdapterInstanceConfig& instance, AdapterCapability capability) {
    // Instances that passed the liveness test have a known kind already; the check keeps the
    // conversion from reading an empty optional if it is called without that test.
    const auto kind = domain::broker_connection_dm::adapter_type_kind(instance.adapter_type);
    if (!kind) return Err(runtime_adapter_unavailable_error(capability));
    return ResolvedAdapterInstance{instance.connection_id, *kind};
}

// The first candidate of that adapter type and connection id (both in either letter case) when
// it is live for `capability`: a later duplicate entry is never tried.
const domain::config_dm::AdapterInstanceConfig* live_candidate(
    const platform::shell::AppHandle& app, const AdapterCandidates& candidates,
    std::string_view adapter_type, std::string_view connection_id, AdapterCapability capability) {
    // Liveness is tested after the search and not in its predicate. With two entries for one type
    // and id, the first alone decides, even if their spellings differ in case.
    const auto instance = std::find_if(
        candidates.instances.begin(), candidates.instances.end(), [&](const auto& candidate) {
            return adapter_route_ascii_iequal(candidate.adapter_type, adapter_type) &&
                   adapter_route_ascii_iequal(candidate.connection_id, connection_id);
        });
    if (instance == candidates.instances.end() ||
        !adapter_instance_is_live(app, candidates, *instance, capability))
        return nullptr;
    // The address of an element of the candidates, not of a copy, so it is valid only as long as
    // they are.
    return &*instance;
}

const domain::config_dm::AdapterInstanceConfig* shared_metadata_source(
    const platform::shell::AppHandle& app, const AdapterCandidates& candidates,
    std::span<const domain::config_dm::AdapterInstanceConfig> instances) {
    const auto metadata = app.try_state<state::broker_state::BrokerMetadataState>();
    if (!metadata) return nullptr;
    const auto stored = metadata->broker_metadata_catalogue_connections();
    // The kind is the outer loop, so it outranks the order of the instances: with a CQG entry
    // listed before a VKM one, both stored and live, the VKM entry is chosen. Within one kind the
    // list order decides.
    for (const auto kind : {TessaroKind::vkm, TessaroKind::cqg, TessaroKind::ctp}) {
        for (const auto& instance : instances) {
            // The stored connection ids are compared exactly here, unlike the record and candidate
            // searches, which ignore case. An unknown type gives an empty optional, which equals
            // none of the three kinds.
            if (domain::broker_connection_dm::adapter_type_kind(instance.adapter_type) != kind ||
                std::find(stored.begin(), stored.end(), instance.connection_id) == stored.end())
                continue;
            // The entry is looked up again among the candidates because `instances` may come from
            // the caller: one that is no longer configured, or was filtered out, finds no match
            // there. The returned pointer thus belongs to the candidates and not to the caller's
            // span.
            if (const auto* live =
                    live_candidate(app, candidates, instance.adapter_type, instance.connection_id,
                                   AdapterCapability::metadata))
                return live;
        }
    }
    return nullptr;
}

ozmira_shared::Result<ResolvedAdapterInstance> resolve_selected_metadata_instance(
    const platform::shell::AppHandle& app, const AdapterCandidates& candidates,
    std::span<const std::string_view> accepted) {
    // Without a metadata state (an application that keeps no catalogue) nothing is selected.
    const auto metadata = app.try_state<state::broker_state::BrokerMetadataState>();
    const auto selected = metadata ? metadata->broker_metadata_selected_identity() : std::nullopt;
    const auto* instance = [&]() -> const domain::config_dm::AdapterInstanceConfig* {
        if (!selected) return nullptr;
        // The stored kind name has to equal an accepted name exactly; only the comparison with the
        // configured type that follows ignores case.
        const auto name = std::find(accepted.begin(), accepted.end(), selected->adapter_kind);
        if (name == accepted.end()) return nullptr;
        return live_candidate(app, candidates, *name, selected->connection_id,
                              AdapterCapability::metadata);
    }();
    // A source that went (or none chosen yet) leaves the loads that name no connection to the
    // one the sign-in would choose now, rather than to nothing while loaded catalogues exist.
    if (!instance) instance = shared_metadata_source(app, candidates, candidates.instances);
    // The fallback looks at all three kinds without regard to the accepted names, so its answer is
    // checked here. If only "ctp" is accepted and the shared source is a VKM instance, the result
    // is the unavailable error; no CTP instance is searched for in its place.
    if (!instance || !accepted_kind_position(accepted, instance->adapter_type))
        return Err(runtime_adapter_unavailable_error(AdapterCapability::metadata));
    return resolved_instance(*instance, AdapterCapability::metadata);
}

}  // namespace

std::string_view adapter_capability_name(AdapterCapability capability) {
    switch (capability) {
        case AdapterCapability::metadata:
            return "metadata";
        case AdapterCapability::market_data:
            return "market-data";
        case AdapterCapability::orders:
            return "orders";
        case AdapterCapability::strategy_contracts:
            return "strategy-contracts";
    }
    // Serves only a value outside the enumerators, so that the function has a text to return on
    // every path.
    return "metadata";
}

// The code and key are the same for all capabilities; only the quoted word in the message differs,
// for example 'market-data' or 'orders'.
ApiError runtime_adapter_unavailable_error(AdapterCapability capability) {
    return ozmira_shared::error::api_error_from_code("IN0001")
        .with_message("No connected adapter instance is available for '" +
                      std::string(adapter_capability_name(capability)) + "'")
        .with_key("IN0001.runtimeAdapterUnavailable");
}

state::broker_state::RouteIdentity ResolvedAdapterInstance::route_identity() const {
    return {connection_id, std::string(tessaro_kind_name(kind))};
}

ozmira_shared::Result<ResolvedAdapterInstance> resolve_adapter_instance(
    const platform::shell::AppHandle& app, AdapterCapability capability,
    std::span<const std::string_view> accepted_kinds) {
    auto candidates = adapter_candidates(app, capability);
    if (!candidates) return Err(std::move(candidates).error());
    // Metadata leaves before the ranking below, because its source follows the selected identity
    // and the stored catalogues rather than the best-ranked live connection.
    if (capability == AdapterCapability::metadata)
        return resolve_selected_metadata_instance(app, *candidates, accepted_kinds);
    using SelectionKey = std::tuple<std::size_t, std::string, std::string>;
    const domain::config_dm::AdapterInstanceConfig* best = nullptr;
    // Holds no meaningful key until `best` is set; the loop tests `best` first, so the empty key
    // is not compared with a real one.
    SelectionKey best_key;
    for (const auto& instance : candidates->instances) {
        const auto position = accepted_kind_position(accepted_kinds, instance.adapter_type);
        if (!position || !adapter_instance_is_live(app, *candidates, instance, capability))
            continue;
        // Tuples compare from left to right. With vkm before cqg, an entry "cqg" / "A1" gives {1,
        // "cqg", "a1"} and "VKM" / "Z9" gives {0, "vkm", "z9"}; the second wins on 0 < 1, although
        // its id sorts later. Within one position the types are equal once lowered, so the
        // connection id decides.
        SelectionKey key{*position, adapter_route_ascii_lowered(instance.adapter_type),
                         adapter_route_ascii_lowered(instance.connection_id)};
        // Strictly smaller only: of equal keys the earlier configured instance stays.
        if (!best || key < best_key) {
            // The vector does not change during the loop, so the pointer stays good until the
            // result is built from it after the loop.
            best = &instance;
            best_key = std::move(key);
        }
    }
    if (!best) return Err(runtime_adapter_unavailable_error(capability));
    return resolved_instance(*best, capability);
}

// Bypasses both the ranking and the selected metadata identity: the caller names the connection,
// and even for metadata a live one resolves whether or not it is the shared source.
ozmira_shared::Result<ResolvedAdapterInstance> resolve_adapter_instance_for_connection(
    const platform::shell::AppHandle& app, AdapterCapability capability,
    std::string_view adapter_type, std::string_view connection_id) {
    auto candidates = adapter_candidates(app, capability);
    if (!candidates) return Err(std::move(candidates).error());
    const auto* instance =
        live_candidate(app, *candidates, adapter_type, connection_id, capability);
    if (!instance) return Err(runtime_adapter_unavailable_error(capability));
    return resolved_instance(*instance, capability);
}

std::optional<state::broker_state::RouteIdentity> choose_shared_metadata_source(
    const platform::shell::AppHandle& app,
    std::span<const domain::config_dm::AdapterInstanceConfig> instances) {
    auto candidates = adapter_candidates(app, AdapterCapability::metadata);
    // A configuration that cannot be loaded looks the same to the caller as having no source.
    if (!candidates) return std::nullopt;
    const auto* chosen = shared_metadata_source(app, *candidates, instances);
    if (!chosen) return std::nullopt;
    auto resolved = resolved_instance(*chosen, AdapterCapability::metadata);
    if (!resolved) return std::nullopt;
    return resolved->route_identity();
}

std::optional<state::broker_state::RouteIdentity> resolve_default_adapter_instance(
    const platform::shell::AppHandle& app) {
    auto resolved = resolve_adapter_instance(app, AdapterCapability::metadata);
    if (!resolved) return std::nullopt;
    return resolved->route_identity();
}

bool session_adapter_login_state(const platform::shell::AppHandle& app,
                                 std::string_view connection_id) {
    const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
        std::string(connection_id));
    // A missing record and a record of another kind end here alike, before the lifecycle and the
    // session are consulted.
    if (!record || record->adapter_kind != TessaroKind::vkm) return false;
    if (!app.state<application_services::AppLifecycleCoordinator>()->is_accepting()) return false;
    auto session = app.state<state::auth_state::SessionState>();
    if (!session->is_logged_in()) return false;
    return session->adapter_session_for("vkm", connection_id).has_value();
}

bool connection_is_ready(const platform::shell::AppHandle& app, std::string_view connection_id) {
    const std::string id(connection_id);
    // Without a configuration state this test is skipped and the connection may still be ready,
    // whereas the candidate search reports such an application as unavailable.
    if (const auto runtime = app.try_state<state::config_state::RuntimeConfigState>();
        runtime && runtime->contains_key(id))
        return false;
    if (!session_adapter_login_state(app, connection_id)) return false;
    // Read again after the login test, which looked at its own copy: the record may have gone or
    // changed in between, hence the test for presence before the status.
    const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(id);
    return record && record->status == BrokerConnectionStatus::connected && record->enabled;
}

ozmira_shared::Result<AdapterRoute> with_route_fence_adapter_query(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    AdapterCapability purpose) {
    // The result has no value before the callback has run, so it waits in an optional filled under
    // the fence. The inner lambda lets each failed step return early while its result still lands
    // here.
    std::optional<ozmira_shared::Result<AdapterRoute>> route;
    fence.with_route_fence([&] {
        route = [&]() -> ozmira_shared::Result<AdapterRoute> {
            auto resolved = resolve_adapter_instance(app, purpose);
            if (!resolved) return Err(std::move(resolved).error());
            // Points into `resolved`, which therefore must not be moved from before the route is
            // built.
            const auto* connection_id = &resolved->connection_id;
            const auto kind = tessaro_kind_name(resolved->kind);
            auto scope = ozmira_shared::nats::broker_subject_scope("broker", kind, *connection_id);
            if (!scope) return Err(std::move(scope).error());
            auto session = app.state<state::auth_state::SessionState>();
            auto broker_token =
                config_services::adapter_session_token(*session, kind, *connection_id);
            if (!broker_token) return Err(std::move(broker_token).error());
            // Despite its name this yields the session identity on success; the error is its other
            // outcome, when nobody is signed in.
            auto identity = state::auth_state::session_unavailable_error(*session);
            if (!identity) return Err(std::move(identity).error());
            const auto revision =
                app.state<state::broker_connection_state::AdapterConnectionState>()
                    ->current_adapter_revision(*connection_id);
            if (!revision) return Err(runtime_adapter_unavailable_error(purpose));
            // Placed after all the checks, so a query that fails at the token, the session or the
            // revision leaves the strategy state's serving connection as it was.
            if (purpose == AdapterCapability::strategy_contracts) {
                if (auto strategy = app.try_state<state::broker_state::StrategyContractState>())
                    state::broker_state::strategy_contract_state_set_adapter(*strategy,
                                                                             *connection_id);
            }
            return AdapterRoute{
                std::move(*scope), std::move(*broker_token), *connection_id, std::move(*identity),
                *revision,         resolved->kind,           purpose};
        }();
    });
    // Relies on the fence having run the callback before it returned; otherwise the optional would
    // be empty here.
    return std::move(*route);
}

ozmira_shared::Result<AdapterRoute> with_route_fence_resolve_adapter(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    std::string_view connection_id, std::optional<std::string_view> expected_identity) {
    constexpr auto kPurpose = AdapterCapability::metadata;
    return fence.with_route_fence([&]() -> ozmira_shared::Result<AdapterRoute> {
        const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
            std::string(connection_id));
        if (!record) return Err(runtime_adapter_unavailable_error(kPurpose));
        // The kind comes from the connection's record and not from the caller, so an instance
        // configured with the same id under another type does not match.
        const auto kind = tessaro_kind_name(record->adapter_kind);
        auto instance = resolve_adapter_instance_for_connection(app, kPurpose, kind, connection_id);
        if (!instance) return Err(std::move(instance).error());
        auto session = app.state<state::auth_state::SessionState>();
        auto identity = state::auth_state::session_unavailable_error(*session);
        if (!identity) return Err(std::move(identity).error());
        // The request was begun under the expected identity; if another session has signed in
        // since, it is refused before a token of the new session is looked up for it.
        if (expected_identity && *identity != *expected_identity)
            return Err(domain::config_dm::adapter_management_error("unauthenticated"));
        const auto revision = app.state<state::broker_connection_state::AdapterConnectionState>()
                                  ->current_adapter_revision(connection_id);
        if (!revision) return Err(runtime_adapter_unavailable_error(kPurpose));
        // The subject scope takes the id as the configuration spells it, while the token, the
        // revision and the returned route use the caller's spelling. The instance match ignores
        // case, so the two may differ in letter case.
        auto scope =
            ozmira_shared::nats::broker_subject_scope("broker", kind, instance->connection_id);
        if (!scope) return Err(std::move(scope).error());
        auto broker_token = config_services::adapter_session_token(*session, kind, connection_id);
        if (!broker_token) return Err(std::move(broker_token).error());
        return AdapterRoute{std::move(*scope),
                            std::move(*broker_token),
                            std::string(connection_id),
                            std::move(*identity),
                            *revision,
                            record->adapter_kind,
                            kPurpose};
    });
}

ozmira_shared::Result<void> with_route_fence_default_adapter(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    state::broker_state::StrategyContractState& strategy) {
    // Success is the starting value; the callback returns nothing and overwrites this only when no
    // instance resolves, in which case the serving connection stays unchanged.
    ozmira_shared::Result<void> result = Ok;
    fence.with_route_fence([&] {
        auto resolved = resolve_adapter_instance(app, AdapterCapability::strategy_contracts);
        if (!resolved) {
            result = Err(std::move(resolved).error());
            return;
        }
        state::broker_state::strategy_contract_state_set_adapter(strategy, resolved->connection_id);
    });
    return result;
}

std::optional<state::broker_state::RouteTicket> with_current_route_for_connection_products(
    state::broker_state::MetadataRouteFenceState& fence,
    const state::broker_state::RouteIdentity& route, const platform::shell::AppHandle& app) {
    // The current source is passed as a callback rather than as a value, so it is worked out by
    // the fence during its check and not before the lock is taken.
    return fence.with_current_route(route, [&] { return resolve_default_adapter_instance(app); });
}

bool with_current_route_connection_products_checked(
    state::broker_state::MetadataRouteFenceState& fence,
    const state::broker_state::RouteTicket& ticket, const platform::shell::AppHandle& app,
    std::vector<ozmira_shared::nats::nats_payload::Product> products) {
    auto metadata = app.state<state::broker_state::BrokerMetadataState>();
    // Two callbacks: the first tells the fence what the metadata source is now, the second stores
    // the products. The second moves `products` away, so it can do its work only once.
    return fence.with_current_route_checked(
        state::broker_state::RouteTicket(ticket), std::nullopt,
        [&] { return resolve_default_adapter_instance(app); },
        [&] {
            // The reset comes before the merge so that products of two connections do not mix.
            // When the route already owns the catalogue, the reset is skipped and the new products
            // are merged into what is held.
            if (!metadata->broker_metadata_owner_matches(ticket.route))
                metadata->broker_metadata_reset();
            metadata->broker_metadata_merge_products(std::move(products));
            metadata->broker_metadata_set_owner(ticket.route);
        });
}

bool advance_route_for_account(state::broker_state::MetadataRouteFenceState& fence,
                               const platform::shell::AppHandle& app,
                               const AccountRouteCheck& check,
                               const AccountRouteRetirement& retirement,
                               const std::function<void()>& retire_providers) {
    const auto& id = check.connection_id;
    auto records = app.state<state::broker_connection_state::BrokerConnectionState>();
    auto revisions = app.state<state::broker_connection_state::AdapterConnectionState>();
    // The session and revision checks come before the record lookup. A connection that was started
    // again holds a newer revision, so a late report about the old worker fails here and leaves
    // the new connection alone.
    const auto still_current = [&] {
        if (!application_services::session_matches_user(app, check.session_identity)) return false;
        if (!revisions->adapter_revision_is_current(id, check.revision)) return false;
        const auto record = records->get(id);
        return record && record->adapter_kind == check.adapter_kind;
    };
    const auto retire = [&] {
        // This is a working copy: the edits to the record below take effect only with the upsert,
        // after the accounts, settlement and positions of the connection have been dealt with.
        if (auto record = records->get(id)) {
            if (auto accounts = app.try_state<state::trading_account_state::TradingAccountState>())
                accounts->trading_account_remove_connection(id);
            if (auto settlement = app.try_state<state::trading_account_state::SettlementState>())
                settlement->settlement_snapshot_order_a(id);
            if (auto positions = app.try_state<state::trades_state::TraderPositionState>()) {
                auto removed =
                    state::trades_state::trader_positions_remove_for_owner(*positions, id);
                // The slot is written only when there is a position state and the caller gave a
                // slot; otherwise it keeps its earlier content, so the caller should start with an
                // empty one.
                if (retirement.removed_positions)
                    *retirement.removed_positions = std::move(removed);
            }
            record->discovered_accounts.clear();
            // Either of the two, failed or disabled, is enough for the liveness tests to pass this
            // connection over, so resolutions made after the upsert no longer choose it.
            record->status = BrokerConnectionStatus::failed;
            record->enabled = false;
            record->last_error = retirement.last_error;
            (void)revisions->begin_adapter_revision(id);
            records->upsert(std::move(*record));
            if (auto runtime = app.try_state<state::config_state::RuntimeConfigState>())
                runtime->put_value(id, dtos::broker_connection_dtos::AdapterRuntimePhase::failed);
        }
        // Stands outside the record test: the provider routes are retired even if the record has
        // disappeared since the check. An empty function is skipped.
        if (retire_providers) retire_providers();
    };
    return fence.advance_route_for_account(id, still_current, retire);
}

bool route_request_is_current(const platform::shell::AppHandle& app,
                              const RouteRequestIdentity& identity) {
    return application_services::adapter_revision_matches(
        app, identity.connection_id, identity.session_identity, identity.adapter_revision);
}

bool advance_route(state::broker_state::MetadataRouteFenceState& fence,
                   const platform::shell::AppHandle& app, const RouteRequestIdentity& identity,
                   const std::function<void()>& update) {
    bool ran = false;
    fence.advance_route(identity.connection_id, [&] {
        // Tested inside the callback, since the session or the revision may have moved while the
        // caller waited for the fence. Leaving early keeps `ran` false.
        if (!route_request_is_current(app, identity)) return;
        // Called without a test for emptiness, unlike `retire_providers` above, so callers must
        // pass a callable function; an empty std::function throws here.
        update();
        ran = true;
    });
    return ran;
}

bool advance_route_for_login(state::broker_state::MetadataRouteFenceState& fence,
                             const platform::shell::AppHandle& app,
                             const RouteRequestIdentity& identity) {
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    return advance_route(fence, app, identity, [&] {
        // The captured references are used only while advance_route is running, so the identity
        // and the state handle outlive the lambda's work.
        runtime->put_value(identity.connection_id,
                           dtos::broker_connection_dtos::AdapterRuntimePhase::loaded);
    });
}

bool with_route_for_login(state::broker_state::MetadataRouteFenceState& fence,
                          const platform::shell::AppHandle& app,
                          const RouteRequestIdentity& identity) {
    const auto reset = app.try_state<MarketDataCacheReset>();
    return fence.with_route_fence([&] {
        // A login overtaken by a newer revision or another session stops here, before it can clear
        // caches that the newer one may be filling.
        if (!route_request_is_current(app, identity)) return false;
        if (reset && reset->clear_market_data_caches) reset->clear_market_data_caches(app);
        return true;
    });
}

ozmira_shared::Result<std::string> require_authenticated_session_for_login(
    const platform::shell::AppHandle& app, std::string_view session_identity) {
    return config_services::require_authenticated_session(app, session_identity);
}

}  // namespace ozmira_halvo::services::metadata_services
