#include "services/metadata_services/product_service.hpp"

#include <utility>

#include "adapters/adapter_workflow_steps.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "state/broker_state/broker_metadata_state.hpp"

namespace ozmira_halvo::services::metadata_services {

using ozmira_shared::Err;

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

std::optional<state::broker_state::RouteIdentity> resolve_runtime_adapter_for_connection(
    const platform::shell::AppHandle& app, std::string_view session_identity,
    const std::optional<std::string>& connection_id) {
    if (!application_services::session_matches_user(app, session_identity)) return std::nullopt;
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

ozmira_shared::Result<MetadataSnapshot> product_query_owner(
    state::broker_state::BrokerMetadataState& metadata,
    state::broker_state::MetadataRouteFenceState& fence, state::broker_state::RouteTicket ticket,
    std::optional<std::uint64_t> lease, const ProductMetadataRequest& request,
    MetadataSnapshot loaded, const platform::shell::AppHandle& app,
    const MetadataRouteRequest& route) {
    // The copy is made before the fence is taken, so that the hold covers only the decision.
    std::optional<MetadataSnapshot> fresh;
    if (lease) fresh = loaded;
    const auto identity = ticket.route;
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
                metadata.broker_metadata_store_catalogue(std::move(*fresh));
            } else if (auto stored = metadata.broker_metadata_catalogue_for(identity)) {
                result = std::move(*stored);
            }
            if (!result.loading_complete) return result;
            const bool owner = metadata.broker_metadata_owner_matches(identity);
            const bool reloaded = request.force || lease.has_value();
            const bool publish = request.connection_id ? owner && reloaded : !owner || reloaded;
            if (!publish) return result;
            // Ticket identities come from resolved kinds, whose names always read.
            if (const auto kind =
                    domain::broker_connection_dm::tessaro_kind_from_name(identity.adapter_kind)) {
                metadata.broker_metadata_replace_catalogue(*kind, result.products,
                                                           result.enum_mappings);
                metadata.broker_metadata_set_owner(identity);
            }
            return result;
        });
    if (!committed) return Err(runtime_adapter_unavailable_error(AdapterCapability::metadata));
    return std::move(*committed);
}

std::optional<MetadataSnapshot> resolve_metadata_owner(
    const platform::shell::AppHandle& app, const state::broker_state::BrokerMetadataState& metadata,
    std::string_view adapter_type, std::string_view connection_id) {
    const auto kind = domain::broker_connection_dm::tessaro_kind_from_name(adapter_type);
    if (!kind) return std::nullopt;
    const auto name = domain::broker_connection_dm::tessaro_kind_name(*kind);
    if (!resolve_adapter_instance_for_connection(app, AdapterCapability::metadata, name,
                                                 connection_id))
        return std::nullopt;
    auto stored =
        metadata.broker_metadata_catalogue_for({std::string(connection_id), std::string(name)});
    if (!stored || !stored->loading_complete) return std::nullopt;
    return stored;
}

}  // namespace ozmira_halvo::services::metadata_services
