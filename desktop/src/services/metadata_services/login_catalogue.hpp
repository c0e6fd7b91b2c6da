// What the start-up after a sign-in asks of the product catalogue: which configured instance is
// connected now, whether a connection's catalogue is loaded, and which catalogue the rest of the
// program shares. The start-up reaches them through `LoginCatalogueSteps` (managed state, set at
// start-up by bootstrap/workflow_routes), so a test can stand in for the catalogue service.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::metadata_services {

using domain::config_dm::AdapterInstanceConfig;

// How a connection's catalogue stood once its preload ended.
struct LoginProductPreload {
    bool loaded = false;
};

// Told the connection id of the instance once the preload knows its source.
using ProductSourceReport = std::function<void(std::string_view source)>;

// The configured instance that `resolve_adapter_instance_for_connection` finds live for
// "metadata" with that adapter type and connection id; its errors otherwise.
ozmira_shared::Result<AdapterInstanceConfig> resolve_connected_adapter_instance(
    const platform::shell::AppHandle& app, std::string_view adapter_type,
    std::string_view connection_id);

// The catalogue of `instance`'s connection for the sign-in under `session_key`, loaded afresh
// (`preload_adapter_products_login` with the connection id and `force`): "AM0001" with the key
// "AM0001.unauthenticated" when that session is no longer the current one (nothing reported);
// the preload's error; otherwise loaded when the committed catalogue is this connection's and
// complete.
boost::asio::awaitable<ozmira_shared::Result<LoginProductPreload>> preload_login_catalogue(
    platform::shell::AppHandle app, AdapterInstanceConfig instance, std::string session_key,
    ProductSourceReport report_source);

// Under the route fence's lock: "AM0001.unauthenticated" unless `session_key` is still the
// current session (and the program accepts work); otherwise the selected metadata identity
// becomes `choose_shared_metadata_source` of the signed-in user's instances (none included).
ozmira_shared::Result<void> with_route_fence_session(
    const state::broker_state::MetadataRouteFenceState& fence,
    const platform::shell::AppHandle& app, std::string_view session_key,
    std::span<const AdapterInstanceConfig> instances);

struct LoginCatalogueSteps {
    std::function<ozmira_shared::Result<AdapterInstanceConfig>(const platform::shell::AppHandle&,
                                                               std::string_view adapter_type,
                                                               std::string_view connection_id)>
        resolve_connected_instance;
    std::function<boost::asio::awaitable<ozmira_shared::Result<LoginProductPreload>>(
        platform::shell::AppHandle, AdapterInstanceConfig, std::string session_key,
        ProductSourceReport)>
        preload_products;
    // The shared catalogue settled under the route fence (the application's fence).
    std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle&,
                                              std::string_view session_key,
                                              std::span<const AdapterInstanceConfig>)>
        settle_shared_metadata;
};

// The three steps above, over the application's own state.
LoginCatalogueSteps login_catalogue_steps();

}  // namespace ozmira_halvo::services::metadata_services
