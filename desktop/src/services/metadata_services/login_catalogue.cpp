/*
 * Supplies the steps by which a login loads the product catalogue of its connected adapter and
 * settles the shared metadata source. One step finds the adapter instance, one preloads its
 * products, and one selects the shared source; login_catalogue_steps bundles them for the caller
 * to run. The preload and the selection both take the session key and refuse with the
 * unauthenticated error when it no longer matches.
 */
#include "services/metadata_services/login_catalogue.hpp"

#include "adapters/adapter_workflow_steps.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::metadata_services {

using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

ApiError login_catalogue_unauthenticated() {
    return ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.unauthenticated");
}

}  // namespace

ozmira_shared::Result<AdapterInstanceConfig> resolve_connected_adapter_instance(
    const platform::shell::AppHandle& app, std::string_view adapter_type,
    std::string_view connection_id) {
    // Resolving gives the connection id and adapter kind, not the configured instance, so the
    // runtime configuration is searched for it next.
    auto resolved = resolve_adapter_instance_for_connection(app, AdapterCapability::metadata,
                                                            adapter_type, connection_id);
    if (!resolved) return Err(std::move(resolved).error());
    auto config = infra::adapters::current_runtime_config(app);
    if (!config) return Err(std::move(config).error());
    // Both the id and the kind must match: an entry with the right connection id but another kind
    // is passed over. The match is moved out of the local configuration result, which is discarded
    // on return.
    for (auto& instance : config->adapter_instances)
        if (instance.connection_id == resolved->connection_id &&
            domain::broker_connection_dm::adapter_type_kind(instance.adapter_type) ==
                resolved->kind)
            return std::move(instance);
    return Err(runtime_adapter_unavailable_error(AdapterCapability::metadata));
}

boost::asio::awaitable<ozmira_shared::Result<LoginProductPreload>> preload_login_catalogue(
    platform::shell::AppHandle app, AdapterInstanceConfig instance, std::string session_key,
    ProductSourceReport report_source) {
    if (!application_services::session_matches_user(app, session_key))
        co_return Err(login_catalogue_unauthenticated());
    domain::metadata_dm::ProductMetadataRequest request;
    request.connection_id = instance.connection_id;
    request.force = true;
    MetadataSourceReport report;
    // The wrapper is built only when the caller gave a callback; otherwise the report stays empty
    // and no empty function is called. A notice without a connection id is reported as an empty
    // string.
    if (report_source) {
        report = [report_source = std::move(report_source)](
                     const domain::metadata_dm::MetadataSnapshot& notice) {
            report_source(notice.connection_id.value_or(""));
        };
    }
    auto preload = preload_adapter_products_login(std::move(app), std::move(request),
                                                  std::move(session_key), std::move(report));
    auto loaded = co_await std::move(preload);
    if (!loaded) co_return Err(std::move(loaded).error());
    // Finishing without an error is not enough. If loading is complete but the result names
    // another connection, loaded is false and the call still succeeds, so callers must test the
    // flag as well as the result.
    co_return LoginProductPreload{.loaded = loaded->loading_complete &&
                                            loaded->connection_id == instance.connection_id};
}

ozmira_shared::Result<void> with_route_fence_session(
    const state::broker_state::MetadataRouteFenceState& fence,
    const platform::shell::AppHandle& app, std::string_view session_key,
    std::span<const AdapterInstanceConfig> instances) {
    const auto metadata = app.state<state::broker_state::BrokerMetadataState>();
    // The session check and the selection run inside one fenced call, keeping them together under
    // the fence. A false return means the session did not match and the selected identity was left
    // as it was.
    const bool current = fence.with_route_fence([&] {
        if (!application_services::session_matches_user(app, session_key)) return false;
        metadata->broker_metadata_set_selected_identity(
            choose_shared_metadata_source(app, instances));
        return true;
    });
    if (!current) return Err(login_catalogue_unauthenticated());
    return Ok;
}

LoginCatalogueSteps login_catalogue_steps() {
    LoginCatalogueSteps steps;
    steps.resolve_connected_instance = &resolve_connected_adapter_instance;
    steps.preload_products = &preload_login_catalogue;
    // The fence state is looked up when the step runs, not when the bundle is built, so the bundle
    // can be created without an application handle.
    steps.settle_shared_metadata = [](const platform::shell::AppHandle& app,
                                      std::string_view session_key,
                                      std::span<const AdapterInstanceConfig> instances) {
        return with_route_fence_session(*app.state<state::broker_state::MetadataRouteFenceState>(),
                                        app, session_key, instances);
    };
    return steps;
}

}  // namespace ozmira_halvo::services::metadata_services
