#include "bootstrap/run/run.hpp"

#include <unistd.h>

#include <cstdio>

#include "api/register/invoke_handler.hpp"
#include "bootstrap/app_bootstrap.hpp"
#include "bootstrap/exported_types.hpp"
#include "inbound_events/app_events.hpp"
#include "inbound_events/window_events.hpp"
#include "infra/general/release_http.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/platform/process_list.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/fatal.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_module.hpp"
#include "services/general_services/update_package.hpp"

namespace ozmira_halvo::bootstrap::run {
namespace fs = std::filesystem;
namespace sh = platform::shell;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

constexpr std::string_view kRunLog = "ozmira_halvo::bootstrap::run";
// The runtime's worker threads, whatever the machine. A tick reaches the bus on the thread that
// received it and an order's steps follow one another, so more threads only hand work across:
// measured with bench/e2e (its runtime threads argument), the desktop's wake-ups per order rise
// from about 80 with two threads to about 100 with eight, with no gain in latency. Two, not one,
// so that a task that holds its thread for a moment never stops every other one.
constexpr std::size_t kDesktopRuntimeWorkers = 2;

std::string_view kind_name(sh::ShellKind kind) {
    return kind == sh::ShellKind::WebKit ? "webkit" : "headless";
}

[[noreturn]] void restart_program() {
    // The exit sequence has run and every child has been stopped: start afresh in this process.
    // What the old image still holds open (the attach server's listening socket, the server
    // connection) must not pass into the new one, where nothing would ever accept or close it.
    ozmira_shared::platform::process::mark_close_on_exec_above_stdio();
    char* argv[] = {const_cast<char*>("ozmira_halvo"), nullptr};
    ::execv("/proc/self/exe", argv);
    sh::fatal("❌ restart failed: cannot start the program again");
}

sh::ShellResult<const sh::ShellModule*> load_webkit_module(const sh::AppFolders& folders) {
    auto file = sh::webkit_module_path(folders.resource);
    if (!file) return Err("the WebKit shell cannot be found: " + file.error());
    return sh::load_shell_module(*file);
}

}  // namespace

ozmira_shared::Result<std::unique_ptr<sh::ShellBackend>, std::string> make_headless(
    const lib::app_context::AppContext& context) {
    platform::headless::HeadlessOptions options;
    options.front_end_assets = context.assets;
    return platform::headless::make_headless_backend(std::move(options));
}

ozmira_shared::Result<std::unique_ptr<sh::ShellBackend>, std::string> make_program_backend(
    sh::ShellKind kind, const sh::AppFolders& folders,
    const lib::app_context::AppContext& context) {
    if (kind == sh::ShellKind::Headless) return make_headless(context);
    auto module = load_webkit_module(folders);
    if (!module) {
        if (sh::shell_named(sh::process_environment)) return Err(std::move(module).error());
        // The display chose WebKit, the user did not: the program is still of use headless.
        OZ_LOG_WARN(kRunLog, "[shell] {}; running headless instead", module.error());
        return make_headless(context);
    }
    return (*module)->make_backend(
        {sh::FrontEndFiles(context.assets), context.default_window_icon});
}

ozmira_shared::Result<void, std::string> setup_app(const sh::AppHandle& app) {
    bootstrap::BootstrapOptions options;
    options.settings = bootstrap::BootstrapSettings::from_environment(sh::process_environment);
    auto started = bootstrap::app_bootstrap(app, options);
    if (started) return Ok;
    // The record for whoever reads the log, then the reason in words for whoever started the
    // program from a terminal (another copy already running, for one).
    const std::string display = ozmira_shared::error::to_display_string(started.error());
    const std::string lines =
        "❌ setup_services failed: " + ozmira_shared::error::to_debug_string(started.error()) +
        "\nOzmira Halvo cannot start: " + display + "\n";
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    std::fflush(stderr);
    return Err(display);
}

int run(const BackendFactory& make_backend, lib::app_context::FrontendAssetTable assets,
        ContextEntry entry) {
    bootstrap::register_exported_types();
    auto logging = ozmira_shared::utils::logging::init_logging("info");
    // Built on a thread with a large stack of its own, as its build may need one.
    auto context = context_or_exit(entry, assets);

    std::optional<fs::path> executable;
    if (auto exe = ozmira_shared::platform::process_list::current_executable_path())
        executable = fs::path(*exe);
    const sh::AppFolders folders = sh::resolve_app_folders(context->config.identity.identifier,
                                                           sh::process_environment, executable);

    auto kind = sh::choose_shell(sh::process_environment);
    if (!kind) sh::fatal("❌ error while building shell application: " + kind.error());
    auto backend = make_backend(*kind, folders, *context);
    if (!backend) {
        sh::fatal("❌ error while building " + std::string(kind_name(*kind)) +
                  " application: " + backend.error());
    }

    sh::Shell shell(std::move(*backend));
    shell.set_context(context);

    ozmira_shared::async::Runtime runtime(
        {.worker_threads = kDesktopRuntimeWorkers, .blocking_threads = 4});

    auto core = std::make_shared<sh::AppCore>();
    core->context = context;
    core->folders = folders;
    core->shell = &shell;
    core->runtime = &runtime;
    const sh::AppHandle app(core);
    sh::register_plugins(shell, services::general_services::update_package_backend(app));
    // A headless run may stand a loopback release server in for the release host (tests): its
    // authority and address, and an installer of the test's own. The windowed program always
    // speaks to the real host and hands a package to the build's installer alone.
    if (shell.name() == "headless") {
        infra::general::ReleaseHttpOptions release;
        if (auto ca = sh::process_environment("OZMIRA_RELEASE_CA_FILE"))
            release.extra_ca_file = *ca;
        release.connect_address = sh::process_environment("OZMIRA_RELEASE_CONNECT_ADDRESS");
        if (release != infra::general::ReleaseHttpOptions{}) {
            app.manage(std::make_shared<infra::general::ReleaseHttpOptions>(std::move(release)));
        }
        if (auto installer = sh::process_environment("OZMIRA_UPDATE_INSTALLER")) {
            app.manage(std::make_shared<services::general_services::UpdateInstallerOverride>(
                services::general_services::UpdateInstallerOverride{*installer}));
        }
    }

    sh::ShellHandlers handlers;
    handlers.setup = [app] { return setup_app(app); };
    handlers.invoke = [app](sh::InvokeRequest request, sh::Responder responder) {
        api::register_::invoke_handler(app, std::move(request), std::move(responder));
    };
    handlers.window_event = [app](const std::string& label, sh::WindowEvent& event) {
        inbound_events::on_window_event(app, label, event);
    };
    handlers.run_event = [app](sh::RunEvent& event) { inbound_events::on_run_event(app, event); };

    const int code = shell.run(std::move(handlers));

    // Tasks first (they hold handles to state), then the state, then the shell.
    runtime.shutdown();
    core->states.clear();
    if (shell.restart_requested()) restart_program();
    return code;
}

}  // namespace ozmira_halvo::bootstrap::run
