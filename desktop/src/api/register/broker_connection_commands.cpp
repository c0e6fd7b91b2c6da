// The entries of the broker connection rows.
#include "api/broker_connection_api/broker_connection_api.hpp"
#include "api/register/command_binding.hpp"
#include "api/register/command_entries.hpp"

namespace ozmira_halvo::api::register_ {

const CommandEntry entries::list_broker_connections =
    sync_entry<&broker_connection_api::list_broker_connections>;
const CommandEntry entries::connect_broker_connection =
    async_entry<&broker_connection_api::connect_broker_connection>;
const CommandEntry entries::disconnect_broker_connection =
    async_entry<&broker_connection_api::disconnect_broker_connection>;
const CommandEntry entries::get_broker_connection_products =
    async_entry<&broker_connection_api::get_broker_connection_products>;

}  // namespace ozmira_halvo::api::register_
