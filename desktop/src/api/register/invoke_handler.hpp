// The one door of the named commands that pages invoke: every invocation addressed to the program
// (its plug-ins' commands go to the plug-ins) is answered through the command table
// (command_table.hpp) in the frame of command_frame.hpp, exactly once.
#pragma once

#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::api::register_ {

// On the shell's loop thread: sync rows answer before it returns, async rows from their task.
void invoke_handler(const platform::shell::AppHandle& app, platform::shell::InvokeRequest request,
                    platform::shell::Responder responder);

}  // namespace ozmira_halvo::api::register_
