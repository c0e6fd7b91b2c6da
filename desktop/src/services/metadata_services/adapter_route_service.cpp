#include "services/metadata_services/adapter_route_service.hpp"

#include <algorithm>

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

std::string_view adapter_route_purpose_name(AdapterRoutePurpose purpose) {
    switch (purpose) {
        case AdapterRoutePurpose::metadata:
            return "metadata";
        case AdapterRoutePurpose::market_data:
            return "market-data";
        case AdapterRoutePurpose::orders:
            return "orders";
        case AdapterRoutePurpose::strategy_contracts:
            return "strategy-contracts";
    }
    return "metadata";
}

ApiError runtime_adapter_unavailable_error(AdapterRoutePurpose purpose) {
    return ozmira_shared::error::api_error_from_code("IN0001")
        .with_message("No connected adapter instance is available for '" +
                      std::string(adapter_route_purpose_name(purpose)) + "'")
        .with_key("IN0001.runtimeAdapterUnavailable");
}

std::optional<std::string> resolve_adapter_instance(const platform::shell::AppHandle& app,
                                                    AdapterRoutePurpose purpose,
                                                    std::span<const TessaroKind> accepted_kinds) {
    auto records = app.state<state::broker_connection_state::BrokerConnectionState>()->list();
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.connection_id < b.connection_id; });
    for (const auto& record : records) {
        if (!record.enabled || record.status != BrokerConnectionStatus::connected) continue;
        if (std::find(accepted_kinds.begin(), accepted_kinds.end(), record.adapter_kind) ==
            accepted_kinds.end())
            continue;
        const bool eligible = purpose == AdapterRoutePurpose::strategy_contracts
                                  ? record.adapter_kind == TessaroKind::vkm
                                  : record.adapter_kind != TessaroKind::tt;
        if (eligible) return record.connection_id;
    }
    return std::nullopt;
}

ozmira_shared::Result<domain::config_dm::AdapterInstanceConfig>
resolve_adapter_instance_for_connection(const platform::shell::AppHandle& app,
                                        AdapterRoutePurpose purpose, std::string_view adapter_kind,
                                        std::string_view connection_id) {
    const auto config = app.state<state::config_state::RuntimeConfigState>()->snapshot();
    if (!config) return Err(runtime_adapter_unavailable_error(purpose));
    for (const auto& instance : config->adapter_instances) {
        if (instance.connection_id != connection_id) continue;
        const auto kind = domain::broker_connection_dm::read_tessaro_kind(instance.adapter_type);
        if (!kind || !domain::broker_connection_dm::names_tessaro_kind(adapter_kind, *kind) ||
            !domain::broker_connection_dm::names_tessaro_kind(instance.adapter_type, *kind))
            continue;
        const bool eligible = purpose == AdapterRoutePurpose::strategy_contracts
                                  ? *kind == TessaroKind::vkm
                                  : *kind != TessaroKind::tt;
        if (eligible) return instance;
    }
    return Err(runtime_adapter_unavailable_error(purpose));
}

ozmira_shared::Result<AdapterRoute> with_route_fence_adapter_query(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    AdapterRoutePurpose purpose) {
    constexpr TessaroKind kAll[] = {TessaroKind::vkm, TessaroKind::cqg, TessaroKind::ctp,
                                    TessaroKind::tt};
    std::optional<ozmira_shared::Result<AdapterRoute>> route;
    fence.fenced([&] {
        route = [&]() -> ozmira_shared::Result<AdapterRoute> {
            const auto connection_id = resolve_adapter_instance(app, purpose, kAll);
            if (!connection_id) return Err(runtime_adapter_unavailable_error(purpose));
            const auto record =
                app.state<state::broker_connection_state::BrokerConnectionState>()->get(
                    *connection_id);
            if (!record) return Err(runtime_adapter_unavailable_error(purpose));
            const auto kind = tessaro_kind_name(record->adapter_kind);
            auto scope = ozmira_shared::nats::broker_subject_scope("broker", kind, *connection_id);
            if (!scope) return Err(std::move(scope).error());
            auto session = app.state<state::auth_state::SessionState>();
            auto broker_token =
                config_services::adapter_session_token(*session, kind, *connection_id);
            if (!broker_token) return Err(std::move(broker_token).error());
            auto identity = state::auth_state::session_unavailable_error(*session);
            if (!identity) return Err(std::move(identity).error());
            const auto revision =
                app.state<state::broker_connection_state::AdapterConnectionState>()
                    ->current_adapter_revision(*connection_id);
            if (!revision) return Err(runtime_adapter_unavailable_error(purpose));
            if (purpose == AdapterRoutePurpose::strategy_contracts) {
                if (auto strategy = app.try_state<state::broker_state::StrategyContractState>())
                    state::broker_state::strategy_contract_state_set_adapter(*strategy,
                                                                             *connection_id);
            }
            return AdapterRoute{
                std::move(*scope), std::move(*broker_token), *connection_id, std::move(*identity),
                *revision,         record->adapter_kind,     purpose};
        }();
    });
    return std::move(*route);
}

ozmira_shared::Result<AdapterRoute> with_route_fence_resolve_adapter(
    state::broker_state::MetadataRouteFenceState& fence, const platform::shell::AppHandle& app,
    std::string_view connection_id, std::optional<std::string_view> expected_identity) {
    constexpr auto kPurpose = AdapterRoutePurpose::metadata;
    return fence.fenced([&]() -> ozmira_shared::Result<AdapterRoute> {
        const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
            std::string(connection_id));
        if (!record) return Err(runtime_adapter_unavailable_error(kPurpose));
        const auto kind = tessaro_kind_name(record->adapter_kind);
        auto instance = resolve_adapter_instance_for_connection(app, kPurpose, kind, connection_id);
        if (!instance) return Err(std::move(instance).error());
        auto session = app.state<state::auth_state::SessionState>();
        auto identity = state::auth_state::session_unavailable_error(*session);
        if (!identity) return Err(std::move(identity).error());
        if (expected_identity && *identity != *expected_identity)
            return Err(domain::config_dm::adapter_management_error("unauthenticated"));
        const auto revision = app.state<state::broker_connection_state::AdapterConnectionState>()
                                  ->current_adapter_revision(connection_id);
        if (!revision) return Err(runtime_adapter_unavailable_error(kPurpose));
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
    constexpr TessaroKind kVkm[] = {TessaroKind::vkm};
    ozmira_shared::Result<void> result = Ok;
    fence.fenced([&] {
        const auto connection_id =
            resolve_adapter_instance(app, AdapterRoutePurpose::strategy_contracts, kVkm);
        if (!connection_id) {
            result =
                Err(runtime_adapter_unavailable_error(AdapterRoutePurpose::strategy_contracts));
            return;
        }
        state::broker_state::strategy_contract_state_set_adapter(strategy, *connection_id);
    });
    return result;
}

std::optional<state::broker_state::RouteIdentity> current_metadata_route(
    const platform::shell::AppHandle& app) {
    constexpr TessaroKind kAll[] = {TessaroKind::vkm, TessaroKind::cqg, TessaroKind::ctp,
                                    TessaroKind::tt};
    auto connection_id = resolve_adapter_instance(app, AdapterRoutePurpose::metadata, kAll);
    if (!connection_id) return std::nullopt;
    const auto record =
        app.state<state::broker_connection_state::BrokerConnectionState>()->get(*connection_id);
    if (!record) return std::nullopt;
    return state::broker_state::RouteIdentity{std::move(*connection_id),
                                              std::string(tessaro_kind_name(record->adapter_kind))};
}

std::optional<state::broker_state::RouteTicket> with_current_route_for_connection_products(
    state::broker_state::MetadataRouteFenceState& fence,
    const state::broker_state::RouteIdentity& route, const platform::shell::AppHandle& app) {
    return fence.with_current_route(route, [&] { return current_metadata_route(app); });
}

bool with_current_route_connection_products_checked(
    state::broker_state::MetadataRouteFenceState& fence,
    const state::broker_state::RouteTicket& ticket, const platform::shell::AppHandle& app,
    std::vector<ozmira_shared::nats::nats_payload::Product> products) {
    auto metadata = app.state<state::broker_state::BrokerMetadataState>();
    return fence.with_current_route_checked(
        state::broker_state::RouteTicket(ticket), std::nullopt,
        [&] { return current_metadata_route(app); },
        [&] {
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
    const auto still_current = [&] {
        if (!application_services::session_matches_user(app, check.session_identity)) return false;
        if (!revisions->adapter_revision_is_current(id, check.revision)) return false;
        const auto record = records->get(id);
        return record && record->adapter_kind == check.adapter_kind;
    };
    const auto retire = [&] {
        if (auto record = records->get(id)) {
            if (auto accounts = app.try_state<state::trading_account_state::TradingAccountState>())
                accounts->trading_account_remove_connection(id);
            if (auto settlement = app.try_state<state::trading_account_state::SettlementState>())
                settlement->settlement_snapshot_order_a(id);
            if (auto positions = app.try_state<state::trades_state::TraderPositionState>()) {
                auto removed =
                    state::trades_state::trader_positions_remove_for_owner(*positions, id);
                if (retirement.removed_positions)
                    *retirement.removed_positions = std::move(removed);
            }
            record->discovered_accounts.clear();
            record->status = BrokerConnectionStatus::failed;
            record->enabled = false;
            record->last_error = retirement.last_error;
            (void)revisions->begin_adapter_revision(id);
            records->upsert(std::move(*record));
            if (auto runtime = app.try_state<state::config_state::RuntimeConfigState>())
                runtime->put_value(id, dtos::broker_connection_dtos::AdapterRuntimePhase::failed);
        }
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
        if (!route_request_is_current(app, identity)) return;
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
        runtime->put_value(identity.connection_id,
                           dtos::broker_connection_dtos::AdapterRuntimePhase::loaded);
    });
}

bool with_route_for_login(state::broker_state::MetadataRouteFenceState& fence,
                          const platform::shell::AppHandle& app,
                          const RouteRequestIdentity& identity) {
    const auto reset = app.try_state<MarketDataCacheReset>();
    return fence.fenced([&] {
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
