/*
 * Checks a prepare against the active workspace and the open windows, then hands the command to
 * run_panel_transfer with an emitter for reaching other windows. Both refusals made here are
 * logged with the calling window's label and return before the transfer state is fetched.
 */
#include "api/window_api/panel_transfer_api.hpp"

#include <string>
#include <utility>
#include <variant>

#include "platform/shell/shell_tasks.hpp"
#include "services/window_services/panel_transfer_service.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::api::window_api {
namespace dto = dtos::window_dtos;
namespace shell_tasks = platform::shell::shell_tasks;

boost::asio::awaitable<dto::PanelTransferResult> dockview_transfer(
    platform::shell::AppHandle app, register_::CallingWindow window,
    dto::PanelTransferCommand request) {
    const auto active_workspace_id =
        app.state<state::workspace_state::WorkspaceState>()->active().id;
    // The cast names the variant base, which std::get_if needs. Commands other than a prepare skip
    // both checks.
    if (const auto* prepare = std::get_if<dto::PanelTransferPrepare>(
            &static_cast<dto::PanelTransferCommand::variant&>(request))) {
        if (prepare->ticket.workspace_id != active_workspace_id) {
            services::window_services::log_refused_panel_transfer(
                window.label, "prepare", "the ticket is of another workspace");
            co_return dto::PanelTransferFailed{false};
        }
        // A copy, since the label is moved into has_window while the request, ticket included, is
        // still to be passed on below.
        std::string source = prepare->ticket.window_label;
        const auto open = co_await shell_tasks::has_window(app.shell(), std::move(source));
        // A shell that could not answer counts the same as a window that is not open.
        if (!open || !*open) {
            services::window_services::log_refused_panel_transfer(
                window.label, "prepare", "the ticket's window is not open");
            co_return dto::PanelTransferFailed{false};
        }
    }
    // Captures app by value so the emitter does not depend on this function's own parameter, and
    // turns the shell's result into true or false for the coordinator.
    services::window_services::PanelTransferEmit emit =
        [app](const std::string& label, std::string json) -> boost::asio::awaitable<bool> {
        auto sent = co_await shell_tasks::emit_to(
            app.shell(), label, std::string(services::window_services::kPanelTransferEvent),
            std::move(json));
        co_return sent.has_value();
    };
    auto transfers = app.state<state::window_state::PanelTransferState>();
    auto run = services::window_services::run_panel_transfer(*transfers, std::move(window.label),
                                                             active_workspace_id,
                                                             std::move(request), std::move(emit));
    auto answer = co_await std::move(run);
    co_return answer;
}

}  // namespace ozmira_halvo::api::window_api
