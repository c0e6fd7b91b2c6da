/*
 * Runs each scenario in a child process that builds the headless shell, the runtime and the
 * application core itself, then drives the shell's loop until the scenario ends. Start-up happens
 * in the setup handler, the Ready event starts the scenario's thread, and that thread asks the
 * shell to exit once its work is done. Later run events reach the exit sequence first and the
 * scenario's own hook second. Failures inside the child are printed as text lines, so a test finds
 * them in the captured output.
 */
#include "support.hpp"

#include <cstdio>
#include <thread>

#include "inbound_events/app_events.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"

namespace ozmira_bootstrap_test {
namespace sh = ozmira_halvo::platform::shell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A failed check does not stop the scenario; it only prints its line, flushed at once so that a
// child that dies later still leaves it in the output.
void check(bool condition, const std::string& what) {
    if (!condition) {
        std::printf("CHECK FAILED: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

// A missing text ends this function but not the calling test, as with every ASSERT in a helper.
void expect_in_order(const std::string& out, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const auto& text : texts) {
        const auto found = out.find(text, at);
        ASSERT_NE(found, std::string::npos)
            << "missing, or out of order: " << text << "\n--- output ---\n"
            << out;
        // Moving past the whole match keeps one occurrence from counting twice: in "a b a" the
        // texts {"a", "a"} match at 0 and 4, while {"b", "b"} fails.
        at = found + text.size();
    }
}

ozmira_test::ChildOutput run_scenario(const Scenario& scenario) {
    return ozmira_test::run_in_child([&]() -> int {
        // Held in an optional so that it can be ended by hand before the last marker is printed.
        std::optional<ozmira_shared::utils::logging::LoggingGuard> logging;
        logging.emplace(ozmira_shared::utils::logging::init_logging("info"));
        ozmira_desktop_test::TempDir scratch;

        sh::AppFolders folders;
        folders.config = scratch.path() / "config" / "com.ozmira.halvo";
        folders.data = scratch.path() / "data" / "com.ozmira.halvo";
        folders.resource = fs::path(OZMIRA_DESKTOP_BUILD_DIR);

        ozmira_halvo::bootstrap::BootstrapOptions options;
        options.settings.nats.endpoints.client_port = ozmira_shared::testing::free_loopback_port();
        options.settings.nats.endpoints.monitoring_port =
            ozmira_shared::testing::free_loopback_port();
        // The page is never attached here: the window stays hidden unless a scenario asks.
        options.settings.window_ready_fallback = std::chrono::minutes(10);
        // Runs after the defaults are set and before the folders are copied into the core, so a
        // scenario can override each of them.
        if (scenario.configure) scenario.configure(folders, options, scratch.path());

        ozmira_halvo::platform::headless::HeadlessOptions headless;
        headless.announce = nullptr;
        auto backend = ozmira_halvo::platform::headless::make_headless_backend(headless);
        if (!backend) return 2;
        sh::Shell shell(std::move(*backend));
        sh::register_plugins(shell);
        ozmira_shared::async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});

        auto core = std::make_shared<sh::AppCore>();
        core->context = std::make_shared<const ozmira_halvo::lib::app_context::AppContext>(
            ozmira_halvo::lib::app_context::build_app_context());
        core->folders = folders;
        core->shell = &shell;
        core->runtime = &runtime;
        const sh::AppHandle app(core);

        std::thread scenario_thread;
        sh::ShellHandlers handlers;
        handlers.setup = [&]() -> ozmira_shared::Result<void, std::string> {
            auto started = ozmira_halvo::bootstrap::app_bootstrap(app, options);
            if (started) return {};
            std::printf("SETUP FAILED: %s\n",
                        ozmira_shared::error::to_debug_string(started.error()).c_str());
            std::fflush(stdout);
            return ozmira_shared::Err(ozmira_shared::error::to_display_string(started.error()));
        };
        // No scenario has a page, so every call is refused; the inner quotes make the payload a
        // JSON string.
        handlers.invoke = [](sh::InvokeRequest, sh::Responder responder) {
            responder.reject("\"none\"");
        };
        handlers.run_event = [&](sh::RunEvent& event) {
            if (event.kind == sh::RunEvent::Kind::Ready) {
                scenario_thread = std::thread([&] {
                    if (scenario.when_ready) scenario.when_ready(app);
                    // Called even without a when_ready, so a scenario that only tests start-up
                    // still ends its loop.
                    shell.exit(0);
                });
                // Ready goes neither to the exit sequence nor to after_run_event.
                return;
            }
            ozmira_halvo::inbound_events::on_run_event(app, event, scenario.deadlines);
            if (scenario.after_run_event) scenario.after_run_event(event);
        };
        const int code = shell.run(std::move(handlers));
        // The thread uses locals of this function by reference, so it must end before they do; it
        // is not joinable if Ready never came.
        if (scenario_thread.joinable()) scenario_thread.join();
        runtime.shutdown();
        core->states.clear();
        // Every line logged so far is written before the marker.
        logging.reset();
        std::printf("LOOP ENDED: %d\n", code);
        std::fflush(stdout);
        // The child ends with 0 whatever the loop returned; the loop's own code is only in the
        // marker line.
        return 0;
    });
}

}  // namespace ozmira_bootstrap_test
