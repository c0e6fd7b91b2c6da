#include "api/broker_connection_api/broker_connection_api.hpp"

#include <utility>

#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/broker_connection_services/connect_workflow.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::api::broker_connection_api {

std::vector<domain::broker_connection_dm::BrokerConnectionRecord> list_broker_connections(
    const platform::shell::AppHandle& app) {
    return state::broker_connection_state::list_broker_connection_records(
        *app.state<state::broker_connection_state::BrokerConnectionState>());
}

boost::asio::awaitable<
    ozmira_shared::Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
get_broker_connection_products(platform::shell::AppHandle app,
                               dtos::broker_connection_dtos::BrokerConnectionIdRequest req) {
    co_return co_await services::broker_connection_services::get_broker_connection_products(
        std::move(app), std::move(req.connection_id));
}

boost::asio::awaitable<ozmira_shared::Result<domain::broker_connection_dm::BrokerConnectionRecord>>
connect_broker_connection(platform::shell::AppHandle app,
                          dtos::broker_connection_dtos::BrokerConnectionIdRequest req) {
    co_return co_await services::broker_connection_services::connect_with_products(
        std::move(app), std::move(req.connection_id), std::move(req.request_id));
}

boost::asio::awaitable<ozmira_shared::Result<domain::broker_connection_dm::BrokerConnectionRecord>>
disconnect_broker_connection(platform::shell::AppHandle app,
                             dtos::broker_connection_dtos::BrokerConnectionIdRequest req) {
    co_return co_await services::config_services::run_connection_lifecycle_operation(
        std::move(app), std::move(req.connection_id), std::move(req.request_id), false);
}

}  // namespace ozmira_halvo::api::broker_connection_api
