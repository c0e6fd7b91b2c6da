// What a CQG or CTP connect leaves running after it has answered: the amendment displays of the
// user's operations on the connection, shown again on the connection's new worker.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::broker_connection_services {

// In a task of its own, ending by itself: for each of the signed-in user's journaled operations
// on the connection that carries an amendment, in journal order, the route of its first account
// proven on the connection's running worker and the amendment's display replayed there; an
// amendment the chain no longer resolves is left as it is. The first other failure (no user, the
// journal, the route, no worker) ends it with one WARN "Amendment display replay remains pending"
// naming the failure's key; nothing reaches the front end.
boost::asio::awaitable<void> replay_amendment_display_on_connect(platform::shell::AppHandle app,
                                                                 std::string connection_id);

}  // namespace ozmira_halvo::services::broker_connection_services
