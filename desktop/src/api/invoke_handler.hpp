// The dispatcher of the named commands that the pages invoke. Each command reads its arguments
// from the request (a refused argument ends the call with the reader's message before the body
// runs) and answers once: the `ApiResult` on success, the bare `ApiError` on failure.
#pragma once

#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::api {

// On the shell's main thread; long work is handed to the runtime and answered from there.
void invoke_handler(const platform::shell::AppHandle& app, platform::shell::InvokeRequest request,
                    platform::shell::Responder responder);

}  // namespace ozmira_halvo::api
