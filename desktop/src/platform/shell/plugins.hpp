// The shell's plug-ins, registered in this order: the URL opener, process control (exit and
// restart for the front end), and the updater (platform/shell/updater_plugin.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ozmira_shared/result.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/updater_plugin.hpp"

namespace ozmira_halvo::platform::shell {

// "plugin:opener|open_url" {url}: only an address its grant's scope allows (the opener's patterns:
// mailto, tel, http and https), handed to the desktop's default handler (xdg-open) as one
// argument, never through a command interpreter.
ShellPlugin opener_plugin();
// "plugin:process|exit" {code?} and "plugin:process|restart".
ShellPlugin process_plugin(Shell& shell);
// Registers the three in order; the updater's page commands do the program's `updater` work
// (without it they are refused).
void register_plugins(Shell& shell, UpdaterPluginBackend updater = {});

// Whether the opener hands this address on: no control character, a "url" pattern of an allow
// list matches it and none of a deny list.
bool openable_url(std::string_view url,
                  const std::vector<const lib::app_context::GrantScope*>& scopes);

// Starts the desktop's handler for the address in a session of its own (it may outlive us).
ozmira_shared::Result<void, std::string> open_with_desktop(const std::string& url);

// Shows `file` selected in its folder: the session bus's file manager
// (org.freedesktop.FileManager1.ShowItems with the file's URI), else the folder opened with the
// desktop's handler. Blocks for at most a few seconds.
ozmira_shared::Result<void, std::string> reveal_item_in_dir(const std::filesystem::path& file);

}  // namespace ozmira_halvo::platform::shell
