// Shells that live in a module of their own: a shared library the program loads only when that
// shell is chosen, so that a program which never opens a window never maps the toolkit either.
// The WebKit shell is one ("ozmira_desktop_webkit.so"): loading WebKitGTK, GTK and GStreamer costs
// the headless program most of its start-up.
//
// A module binds the program's own functions (the shell's page protocol, the front end's files,
// logging) from the program when it is loaded, so the program exports its symbols and there is
// one copy of every piece of state. A module is only ever taken from the program's own folder,
// named by an absolute path built from /proc/self/exe: never from the working folder or a library
// search path someone else could set. It is loaded with every symbol bound at once (a module that
// does not fit the program fails to load, instead of failing later at a call) and never unloaded
// (the toolkit it brings cannot be unloaded).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/result.hpp"
#include "platform/shell/shell_backend.hpp"

namespace ozmira_halvo::platform::shell {

// What a module hands the program: the build it was made with (a module of another build is
// refused, as its classes may not match the program's) and the constructor of its backend.
struct ShellModule {
    std::string_view build;
    ShellResult<std::unique_ptr<ShellBackend>> (*make_backend)(const ShellBackendSetup& setup);
};

// The one function a module exports, under the name kShellModuleEntry (C linkage).
using ShellModuleEntry = const ShellModule* (*)();
inline constexpr const char* kShellModuleEntry = "ozmira_shell_module";

// The file of the WebKit shell's module in the program's folder.
inline constexpr std::string_view kWebKitModuleFile = "ozmira_desktop_webkit.so";

// The WebKit module's absolute path in the program's folder; an error when the program's folder
// is unknown or not absolute.
ShellResult<std::filesystem::path> webkit_module_path(
    const std::optional<std::filesystem::path>& program_folder);

// Loads the module at `file` (an absolute path) and checks it; the error says which file and why.
ShellResult<const ShellModule*> load_shell_module(const std::filesystem::path& file);

}  // namespace ozmira_halvo::platform::shell
