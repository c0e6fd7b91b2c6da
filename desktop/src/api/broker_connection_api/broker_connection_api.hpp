// The broker connection commands: the connection list, the products of the connection that
// serves product metadata, and the connect and disconnect of one connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/broker_connection_dtos/broker_connection_dto.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::broker_connection_api {

// "list_broker_connections": every connection's current record, by display name, then id.
std::vector<domain::broker_connection_dm::BrokerConnectionRecord> list_broker_connections(
    const platform::shell::AppHandle& app);

// "get_broker_connection_products": the product list of the connection that serves product
// metadata, made its catalogue (`get_broker_connection_products` of the connection services). The
// request id is not used.
boost::asio::awaitable<
    ozmira_shared::Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
get_broker_connection_products(platform::shell::AppHandle app,
                               dtos::broker_connection_dtos::BrokerConnectionIdRequest req);

// "connect_broker_connection" and "disconnect_broker_connection": the connection's record after
// its connect or disconnect (`run_connection_lifecycle_operation`); the request id names the
// connect's login progress.
boost::asio::awaitable<ozmira_shared::Result<domain::broker_connection_dm::BrokerConnectionRecord>>
connect_broker_connection(platform::shell::AppHandle app,
                          dtos::broker_connection_dtos::BrokerConnectionIdRequest req);
boost::asio::awaitable<ozmira_shared::Result<domain::broker_connection_dm::BrokerConnectionRecord>>
disconnect_broker_connection(platform::shell::AppHandle app,
                             dtos::broker_connection_dtos::BrokerConnectionIdRequest req);

}  // namespace ozmira_halvo::api::broker_connection_api
