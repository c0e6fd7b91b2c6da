// The window factory's cost beside the shell's bare window, in one run: each window is timed from
// the call to its page's own show (the Login page, from the built front end, asks for it once it
// has mounted, and the show is done on the main thread there):
//
//   bare       Shell::build_window of the Login page (1200 x 800), hidden
//   factory    open_app_window for the same page: settings and context script, centring on the
//              monitor, size, restore, the window order's registration
//
// Each round opens ten windows one after another by one path and then ten by the other (the first
// path alternates by round), and closes them. Prints the median milliseconds per window of both,
// the median of the rounds' ratios factory / bare, and what the factory adds per window.
//
// Usage: bench_windows [rounds] (default 5), on an X display (xvfb-run -a) with the front end
// built (npm run build).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inbound_events/window_events.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_module.hpp"
#include "services/window_services/window_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace {

namespace sh = ozmira_halvo::platform::shell;
namespace ws = ozmira_halvo::services::window_services;
using Clock = std::chrono::steady_clock;

constexpr int kWindowsInARow = 10;
constexpr auto kShowDeadline = std::chrono::seconds(60);

// When each window's page had its window shown.
class Shows {
public:
    void shown(const std::string& label) {
        {
            std::lock_guard lock(mutex_);
            at_[label] = Clock::now();
        }
        changed_.notify_all();
    }
    bool wait(const std::string& label, Clock::time_point& at) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kShowDeadline, [&] { return at_.count(label) > 0; }))
            return false;
        at = at_[label];
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Clock::time_point> at_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display: xvfb-run -a %s\n", argv[0]);
        return 2;
    }
    auto module = sh::load_shell_module(BENCH_WINDOWS_WEBKIT_MODULE);
    if (!module) {
        std::fprintf(stderr, "%s\n", module.error().c_str());
        return 2;
    }
    auto backend =
        (*module)->make_backend({sh::FrontEndFiles(BENCH_WINDOWS_FRONT_END), std::nullopt});
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().c_str());
        return 2;
    }
    sh::Shell shell(std::move(*backend));
    sh::register_plugins(shell);

    ozmira_shared::async::Runtime tasks({.worker_threads = 1, .blocking_threads = 1});
    auto core = std::make_shared<sh::AppCore>();
    core->shell = &shell;
    core->runtime = &tasks;
    sh::AppHandle app(core);
    app.manage(std::make_shared<ozmira_halvo::state::AppRuntime>());
    app.manage(std::make_shared<ozmira_halvo::state::workspace_state::WindowOrderState>());
    app.manage(std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceState>());
    app.manage(std::make_shared<ozmira_halvo::state::settings_state::SettingsState>());
    app.manage(std::make_shared<ozmira_halvo::state::window_state::PanelTransferState>());

    Shows shows;
    std::vector<double> bare_ms;
    std::vector<double> factory_ms;
    std::vector<double> ratios;
    bool failed = false;
    std::thread driver;

    // Opens ten windows by one path, each timed to its page's show; the milliseconds of each.
    auto row = [&](bool factory, int round) -> std::vector<double> {
        std::vector<double> times;
        std::vector<std::string> labels;
        for (int i = 0; i < kWindowsInARow && !failed; ++i) {
            const std::string label = std::string(factory ? "factory-" : "bare-") +
                                      std::to_string(round) + "-" + std::to_string(i);
            labels.push_back(label);
            const auto start = Clock::now();
            bool opened = false;
            if (factory) {
                opened = static_cast<bool>(
                    ws::open_app_window(app, std::nullopt, label, "/login", std::nullopt));
            } else {
                sh::WindowSpec spec;
                spec.label = label;
                spec.route = "/login";
                spec.title = label;
                opened = static_cast<bool>(shell.build_window(spec));
            }
            Clock::time_point shown;
            if (!opened || !shows.wait(label, shown)) {
                std::fprintf(stderr, "window %s was not shown\n", label.c_str());
                failed = true;
                break;
            }
            times.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
        }
        for (const auto& label : labels) (void)shell.destroy(label);
        return times;
    };

    sh::ShellHandlers handlers;
    handlers.setup = [&]() -> ozmira_shared::Result<void, std::string> {
        driver = std::thread([&] {
            for (int round = 0; round < rounds && !failed; ++round) {
                std::vector<double> bare;
                std::vector<double> factory;
                if (round % 2 == 0) {
                    bare = row(false, round);
                    factory = row(true, round);
                } else {
                    factory = row(true, round);
                    bare = row(false, round);
                }
                if (failed) break;
                bare_ms.insert(bare_ms.end(), bare.begin(), bare.end());
                factory_ms.insert(factory_ms.end(), factory.begin(), factory.end());
                ratios.push_back(median(factory) / median(bare));
            }
            shell.exit(failed ? 1 : 0);
        });
        return {};
    };
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        if (request.command == "show_window_by_label") {
            (void)shell.show(request.window_label);
            shows.shown(request.window_label);
        }
        responder.resolve(R"({"result":null})");
    };
    handlers.window_event = [&](const std::string& label, sh::WindowEvent& event) {
        ozmira_halvo::inbound_events::on_window_event(app, label, event);
    };
    handlers.run_event = [&](sh::RunEvent& event) {
        // Closing a row's last window is not the end of the run.
        if (event.kind == sh::RunEvent::Kind::ExitRequested && !event.code)
            event.exit->prevent_exit();
    };
    const int code = shell.run(std::move(handlers));
    if (driver.joinable()) driver.join();
    tasks.shutdown();
    core->states.clear();
    if (code != 0) return code;

    const double bare = median(bare_ms);
    const double factory = median(factory_ms);
    std::printf("windows: %d rounds of %d windows each way\n", rounds, kWindowsInARow);
    std::printf("  bare build_window to show     median %8.2f ms per window\n", bare);
    std::printf("  open_app_window to show       median %8.2f ms per window\n", factory);
    std::printf("  factory / bare                median of rounds %.3f\n", median(ratios));
    std::printf("  added by the factory          %+.2f ms per window\n", factory - bare);
    return 0;
}
