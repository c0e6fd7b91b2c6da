// The top of the desktop program: set up logging, build the compiled-in context, build the shell
// with its plug-ins and handlers, and hand the main thread to the shell's event loop for the rest
// of the program's life.
//
// Fatal points, each on standard error:
//   - the context thread cannot be created: "unable to create thread with 8MiB stack" (exit 101);
//   - building the context fails: one line, exit code 101;
//   - the shell cannot be built: "❌ error while building <shell> application: <error>" (exit 101);
//   - the start-up sequence fails: "❌ setup_services failed: <ApiError debug form>"; the shell
//     then ends the program (exit code 1) before the Ready run event.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bootstrap/run/context_thread.hpp"
#include "lib/app_context/context_entry.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_folders.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_backend.hpp"
#include "platform/shell/shell_choice.hpp"

namespace ozmira_halvo::bootstrap::run {

// Builds the toolkit backend the environment chose (the program passes `make_program_backend`).
using BackendFactory = std::function<
    ozmira_shared::Result<std::unique_ptr<platform::shell::ShellBackend>, std::string>(
        platform::shell::ShellKind kind, const platform::shell::AppFolders& folders,
        const lib::app_context::AppContext& context)>;

// The headless backend, serving the context's compiled-in front end.
ozmira_shared::Result<std::unique_ptr<platform::shell::ShellBackend>, std::string> make_headless(
    const lib::app_context::AppContext& context);

// The program's backends: headless, or WebKit from its module in the program's folder
// (platform/shell/shell_module.hpp). When the module cannot be loaded
// and the display chose WebKit, the program runs headless and says why; when the user named
// WebKit (OZMIRA_SHELL=webkit), that is an error.
ozmira_shared::Result<std::unique_ptr<platform::shell::ShellBackend>, std::string>
make_program_backend(platform::shell::ShellKind kind, const platform::shell::AppFolders& folders,
                     const lib::app_context::AppContext& context);

// The set-up step: the start-up sequence; on failure writes the setup_services line and returns
// the error's display text.
ozmira_shared::Result<void, std::string> setup_app(const platform::shell::AppHandle& app);

// Returns the exit code; re-executes the program instead when the exit was a restart. `assets`:
// the front end compiled into the program; `entry`: what builds the context on its thread (the
// program's is build_app_context_shim; a test's program may hand one that fails).
int run(const BackendFactory& make_backend, lib::app_context::FrontendAssetTable assets,
        ContextEntry entry = &lib::app_context::build_app_context_shim);

}  // namespace ozmira_halvo::bootstrap::run
