#include "api/config_api/adapter_management_api.hpp"

#include <utility>

#include "services/config_services/adapter_lifecycle_service.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::api::config_api {

using dtos::broker_connection_dtos::AdapterManagementSnapshot;
using SnapshotResult = ozmira_shared::Result<AdapterManagementSnapshot>;

boost::asio::awaitable<SnapshotResult> get_adapter_management(platform::shell::AppHandle app) {
    state::config_state::AdapterManagementRequest request =
        state::config_state::AdapterSnapshotRequest{};
    auto reading = services::config_services::submit_adapter_management_request(std::move(app),
                                                                                std::move(request));
    co_return co_await std::move(reading);
}

boost::asio::awaitable<SnapshotResult> mutate_adapter_management(
    platform::shell::AppHandle app,
    dtos::broker_connection_dtos::AdapterManagementMutation mutation) {
    state::config_state::AdapterManagementRequest request = std::move(mutation);
    auto reading = services::config_services::submit_adapter_management_request(std::move(app),
                                                                                std::move(request));
    co_return co_await std::move(reading);
}

boost::asio::awaitable<SnapshotResult> set_adapter_loaded(
    platform::shell::AppHandle app, dtos::broker_connection_dtos::AdapterLifecycleRequest request) {
    auto session =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!session) co_return ozmira_shared::Err(std::move(session).error());
    auto requesting = services::config_services::request_adapter_lifecycle(
        std::move(app), std::move(request), std::move(*session));
    auto outcome = co_await std::move(requesting);
    if (!outcome) co_return ozmira_shared::Err(std::move(outcome).error());
    co_return std::move(outcome->snapshot);
}

}  // namespace ozmira_halvo::api::config_api
