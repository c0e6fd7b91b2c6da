/*
 * Has an older installer downloaded for the calling window and, when the saved result passes the
 * installer name check, starts the delayed exit from the update-install code.
 */
#include "api/general_api/rollback_api.hpp"

#include "api/general_api/update_install_api.hpp"
#include "services/general_services/release_rollback.hpp"

namespace ozmira_halvo::api::general_api {

boost::asio::awaitable<ozmira_shared::Result<std::string>> download_rollback_installer(
    platform::shell::AppHandle app, InvokingWindow window, std::string url, std::string version,
    std::string transfer_id) {
    auto saved = co_await services::general_services::download_rollback_installer_to(
        app, std::move(window.label), std::move(url), std::move(version), std::move(transfer_id));
    // An error, or a saved file whose name fails the check, leaves the program running.
    if (saved && services::general_services::is_rollback_installer_name(*saved)) {
        // Detached: the answer goes first, and nothing waits for the exit.
        app.runtime().spawn(rollback_delayed_exit_task(app)).detach();
    }
    co_return saved;
}

}  // namespace ozmira_halvo::api::general_api
