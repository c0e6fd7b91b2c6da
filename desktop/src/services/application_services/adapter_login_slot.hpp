// Whether a connection request is still current, and the login place it takes before its connect
// is submitted.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "ozmira_shared/async/semaphore.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::application_services {

// True only while the program accepts work, `session_identity` (user name, NUL, session token) is
// exactly the signed-in session's and `token` is the connection's current adapter revision.
bool adapter_revision_matches(const platform::shell::AppHandle& app, std::string_view connection_id,
                              std::string_view session_identity, std::uint64_t token);

// A running login place for a connect of `connection_id` under the session and adapter revision
// it was admitted with ("AM0001.staleEdit" once they are no longer current, "AM0001.busy" when no
// place could be had; the waiting rules are `AdapterLoginState::take_login_place`'s). The caller
// moves the place into the connect, which holds it until the login has ended.
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::async::SemaphorePermit>>
acquire_adapter_login_slot(platform::shell::AppHandle app, std::string connection_id,
                           std::string session_identity, std::uint64_t token);

}  // namespace ozmira_halvo::services::application_services
