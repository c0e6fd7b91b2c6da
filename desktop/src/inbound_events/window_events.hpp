// The one handler of every window event of every window: close requests go to the window
// manager, a destroyed window's records are dropped, focus changes reach the window order, a page
// whose process ended is logged; every other event is ignored.
#pragma once

#include <string>

#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::inbound_events {

// On the shell's main thread.
void on_window_event(const platform::shell::AppHandle& app, const std::string& label,
                     platform::shell::WindowEvent& event);

// Drops the label from the window order and renumbers the windows left. Never fails.
void remove_window_from_order(const platform::shell::AppHandle& app, const std::string& label);

}  // namespace ozmira_halvo::inbound_events
