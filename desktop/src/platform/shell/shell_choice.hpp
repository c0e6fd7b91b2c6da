// Which shell the program runs: OZMIRA_SHELL = "webkit" or "headless"; unset (or empty), WebKit
// when a display is named (DISPLAY), else headless. The program reads no command-line options.
#pragma once

#include <string>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_folders.hpp"

namespace ozmira_halvo::platform::shell {

enum class ShellKind : std::uint8_t { WebKit, Headless };

ozmira_shared::Result<ShellKind, std::string> choose_shell(const EnvironmentReader& environment);

// Whether the user named the shell (OZMIRA_SHELL set and not empty), rather than the display
// choosing it.
bool shell_named(const EnvironmentReader& environment);

}  // namespace ozmira_halvo::platform::shell
