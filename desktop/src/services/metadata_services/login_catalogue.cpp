#include "services/metadata_services/login_catalogue.hpp"

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::metadata_services {

using domain::broker_connection_dm::BrokerConnectionStatus;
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
    auto instance = resolve_adapter_instance_for_connection(app, AdapterRoutePurpose::metadata,
                                                            adapter_type, connection_id);
    if (!instance) return instance;
    const auto record = app.state<state::broker_connection_state::BrokerConnectionState>()->get(
        std::string(connection_id));
    if (!record || record->status != BrokerConnectionStatus::connected)
        return Err(runtime_adapter_unavailable_error(AdapterRoutePurpose::metadata));
    return instance;
}

boost::asio::awaitable<ozmira_shared::Result<LoginProductPreload>> preload_adapter_products_login(
    platform::shell::AppHandle app, AdapterInstanceConfig instance, std::string session_key,
    ProductSourceReport report_source) {
    if (!application_services::session_matches_user(app, session_key))
        co_return Err(login_catalogue_unauthenticated());
    const auto kind = domain::broker_connection_dm::read_tessaro_kind(instance.adapter_type);
    const std::string source(kind ? domain::broker_connection_dm::tessaro_kind_name(*kind)
                                  : std::string_view(instance.adapter_type));
    if (report_source) report_source(source);
    const auto metadata = app.state<state::broker_state::BrokerMetadataState>();
    const bool owned = metadata->broker_metadata_owner_matches({instance.connection_id, source}) &&
                       !metadata->broker_metadata_live_snapshot().products.empty();
    co_return LoginProductPreload{.loaded = owned};
}

ozmira_shared::Result<void> with_route_fence_session(
    const state::broker_state::MetadataRouteFenceState& fence,
    const platform::shell::AppHandle& app, std::string_view session_key,
    std::span<const AdapterInstanceConfig> /*instances*/) {
    const bool current =
        fence.fenced([&] { return application_services::session_matches_user(app, session_key); });
    if (!current) return Err(login_catalogue_unauthenticated());
    return Ok;
}

LoginCatalogueSteps login_catalogue_steps() {
    LoginCatalogueSteps steps;
    steps.resolve_connected_instance = &resolve_connected_adapter_instance;
    steps.preload_products = &preload_adapter_products_login;
    steps.settle_shared_metadata = [](const platform::shell::AppHandle& app,
                                      std::string_view session_key,
                                      std::span<const AdapterInstanceConfig> instances) {
        return with_route_fence_session(*app.state<state::broker_state::MetadataRouteFenceState>(),
                                        app, session_key, instances);
    };
    return steps;
}

}  // namespace ozmira_halvo::services::metadata_services
