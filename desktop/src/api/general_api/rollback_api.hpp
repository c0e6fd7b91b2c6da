// "download_rollback_installer": the older release's installer saved in the user's Downloads
// folder (services/general_services/release_rollback), then, for an installer, the program closes
// 3 seconds after the answer so that the user can run it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "api/command_callers.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::general_api {

// The saved installer's path, or the normalised updater error; the exit is started only after a
// saved installer was shown.
boost::asio::awaitable<ozmira_shared::Result<std::string>> download_rollback_installer(
    platform::shell::AppHandle app, InvokingWindow window, std::string url, std::string version,
    std::string transfer_id);

}  // namespace ozmira_halvo::api::general_api
