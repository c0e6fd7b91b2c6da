// "open_window": a page opens a window of its own (a dock or market-depth popup, a monitoring
// window, a strategy contract editor). Every step that touches windows runs on the shell's main
// thread; the command's task only hands the job over and waits for its answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "dtos/window_dtos/window_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_backend.hpp"

namespace ozmira_halvo::api::window_api {

// The shell's answer to the hand-over of the job: nothing when it took the job; otherwise
// "WN0001" with "detail" the shell's text, logged.
ozmira_shared::Result<void> map_open_window_error(
    const platform::shell::ShellResult<void>& handed_over);

// Opens the request's window on the main thread (`open_window_from_request`) and, once it is
// there (a new one or one already open under the label), gives its page 5 s to show itself
// before the window is shown anyway. A job the shell dropped unrun is "WN0001" with "detail"
// "channel closed"; the job's own failure is answered as it is. The wait has no limit: a main
// thread that never answers stops every window anyway.
boost::asio::awaitable<ozmira_shared::Result<dtos::window_dtos::OpenWindowResponse>> open_window(
    platform::shell::AppHandle app, dtos::window_dtos::OpenWindowRequest request);

}  // namespace ozmira_halvo::api::window_api
