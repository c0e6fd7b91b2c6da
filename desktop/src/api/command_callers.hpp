// Who invoked a command, as a serving function may take it (register/command_binding.hpp): light
// enough for the command bodies' own headers, and beside them rather than in the command frame's
// folder, so that a body's header never reaches into the frame that binds it.
#pragma once

#include <string>

namespace ozmira_halvo::api {

// The window whose page invoked the command, open when the call was decoded.
struct CallingWindow {
    std::string label;
};

// The label the invocation came with, whether or not that window is still open.
struct InvokingWindow {
    std::string label;
};

}  // namespace ozmira_halvo::api

namespace ozmira_halvo::api::register_ {
using api::CallingWindow;
using api::InvokingWindow;
}  // namespace ozmira_halvo::api::register_
