/*
 * Runs the window opening on the shell's main thread and carries its result back through a
 * one-shot channel that the command's coroutine awaits. A refused hand-over, a dropped job and a
 * failed opening each end the command before the ready fallback is started.
 */
#include "api/window_api/window_manage_api.hpp"

#include <memory>
#include <string>
#include <utility>

#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "platform/shell/shell.hpp"
#include "services/window_services/window_manager.hpp"

namespace ozmira_halvo::api::window_api {
namespace async = ozmira_shared::async;
namespace dto = dtos::window_dtos;
namespace error = ozmira_shared::error;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

using Opened = ozmira_shared::Result<dto::OpenWindowResponse>;

error::ApiError open_window_failure(std::string detail) {
    auto failure = error::api_error_from_code("WN0001").with_field("detail", std::move(detail));
    error::log_api_error(failure);
    return failure;
}

}  // namespace

ozmira_shared::Result<void> map_open_window_error(
    const platform::shell::ShellResult<void>& handed_over) {
    if (handed_over) return Ok;
    return Err(open_window_failure(handed_over.error()));
}

boost::asio::awaitable<Opened> open_window(platform::shell::AppHandle app,
                                           dto::OpenWindowRequest request) {
    auto [tx, rx] = async::oneshot<Opened>();
    // The shell's jobs are copyable functions; the shared sender closes the channel when the
    // shell drops the job unrun.
    auto sender = std::make_shared<async::OneshotSender<Opened>>(std::move(tx));
    auto job = [app, request, sender] {
        (void)sender->send(services::window_services::open_window_from_request(app, request));
    };
    auto& shell = app.shell();
    // On the main thread the job runs at once, so its answer is already sent when recv is reached;
    // elsewhere it is posted.
    if (shell.on_main_thread()) {
        job();
    } else if (auto handed = map_open_window_error(shell.try_post(std::move(job))); !handed) {
        co_return Err(std::move(handed).error());
    }
    // Leaves the job holding the last sender. Kept here, it would hold the channel open, and recv
    // would wait forever after a dropped job.
    sender.reset();

    auto answer = co_await rx.recv();
    // Two layers: the outer result is the channel's, the inner one the job's.
    if (!answer) co_return Err(open_window_failure("channel closed"));
    if (!*answer) co_return Err(std::move(*answer).error());
    services::window_services::spawn_window_operation(
        app, request.label, services::window_services::kRequestedWindowReadyFallback);
    co_return std::move(**answer);
}

}  // namespace ozmira_halvo::api::window_api
