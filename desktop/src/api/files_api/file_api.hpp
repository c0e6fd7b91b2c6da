// `save_file`: a file the page made, saved where the user chooses (services/files_services).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/command_callers.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::files_api {

// The body (none when the call carried JSON arguments) and the request's headers; the saved path,
// none when the user cancelled, or FL0001 / FL0002.
boost::asio::awaitable<ozmira_shared::Result<std::optional<std::string>>> save_file(
    platform::shell::AppHandle app, InvokingWindow window, std::optional<std::string> body,
    std::vector<std::pair<std::string, std::string>> headers);

}  // namespace ozmira_halvo::api::files_api
