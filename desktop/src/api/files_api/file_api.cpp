#include "api/files_api/file_api.hpp"

#include "services/files_services/file_service.hpp"

namespace ozmira_halvo::api::files_api {

boost::asio::awaitable<ozmira_shared::Result<std::optional<std::string>>> save_file(
    platform::shell::AppHandle app, InvokingWindow window, std::optional<std::string> body,
    std::vector<std::pair<std::string, std::string>> headers) {
    co_return co_await services::files_services::save_file(std::move(app), std::move(window.label),
                                                           std::move(body), std::move(headers));
}

}  // namespace ozmira_halvo::api::files_api
