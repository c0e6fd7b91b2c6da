// Who invoked a command, as a serving function may take it (command_binding.hpp): light enough
// for the command bodies' own headers.
#pragma once

#include <string>

namespace ozmira_halvo::api::register_ {

// The window whose page invoked the command, open when the call was decoded.
struct CallingWindow {
    std::string label;
};

// The label the invocation came with, whether or not that window is still open.
struct InvokingWindow {
    std::string label;
};

}  // namespace ozmira_halvo::api::register_
