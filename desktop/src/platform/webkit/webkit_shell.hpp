// The WebKitGTK shell backend (GTK 3 on X11): real windows, one web context and one origin for all
// of them, the front end's files over the "ozmira" URI scheme (registered as secure and
// CORS-enabled), and commands and events over the script message handler "ozmira".
//
// Every page may only show the program's own origin: navigations elsewhere are refused (links to
// http, https and mailto addresses are handed to the desktop's default handler instead), and a
// message from a page that is not of our origin is dropped.
//
// Without a GPU (no DRI render node, as under Xvfb) the web views render in software: hardware
// acceleration is switched off and the environment of the web processes asks Mesa and WebKit for
// their software paths.
//
// Built as a module of its own (shell_module.hpp), which the program loads only when this shell is
// chosen; the program reaches `make_webkit_backend` through the module's entry.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ozmira_shared/result.hpp"
#include "platform/shell/shell_backend.hpp"

namespace ozmira_halvo::platform::webkit {

// Opens the display (GTK) and creates the web context; fails when no display can be opened.
ozmira_shared::Result<std::unique_ptr<shell::ShellBackend>, std::string> make_webkit_backend(
    const shell::ShellBackendSetup& setup);

}  // namespace ozmira_halvo::platform::webkit
