// The scripts every page runs before its own, compiled into the program (the .js files in
// page_scripts/): the shell's page-side interface (window.__OZMIRA_SHELL__: invoke, listen,
// Channel), then the page interfaces of the opener, process, store and updater plug-ins, each one
// member of that object named after its plug-in. The front end carries what it needs of them in
// its own scripts; these are the shell's global object, which every page is given.
#pragma once

#include <span>
#include <string_view>

namespace ozmira_halvo::lib::app_context {

// The five scripts in the order a page runs them (data of the program's own, never copied).
std::span<const std::string_view> page_initialization_scripts();

}  // namespace ozmira_halvo::lib::app_context
