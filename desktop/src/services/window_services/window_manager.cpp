#include "services/window_services/window_manager.hpp"

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell.hpp"
#include "services/window_services/window_order_manager.hpp"
#include "state/app_runtime.hpp"

namespace ozmira_halvo::services::window_services {
namespace async = ozmira_shared::async;
namespace error = ozmira_shared::error;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using platform::shell::AppHandle;

namespace {

constexpr std::string_view kWindowManagerLog =
    "ozmira_halvo::services::window_services::window_manager";

// The application settings the pages read first. The settings service fills it; until then
// every page starts from its own defaults.
std::string settings_bootstrap_json(const AppHandle&) {
    return "{}";
}

}  // namespace

std::string window_bootstrap_script(std::string_view settings_json, std::string_view context_json) {
    std::string script = "\n        window.__APP_SETTINGS__ = Object.freeze(";
    script += settings_json;
    script += ");\n        window.__WINDOW_BOOTSTRAP__ = Object.freeze(";
    script += context_json;
    script += ");\n    ";
    return script;
}

ozmira_shared::Result<void> open_app_window(const AppHandle& app, const std::string& label,
                                            const std::string& route) {
    auto& shell = app.shell();
    if (shell.has_window(label)) return Ok;
    const bool maximized = label == "main";

    platform::shell::WindowSpec spec;
    spec.label = label;
    spec.route = route.empty() ? "/main" : route;
    spec.title = label;
    spec.width = kDefaultWindowWidth;
    spec.height = kDefaultWindowHeight;
    spec.init_scripts.push_back(window_bootstrap_script(settings_bootstrap_json(app), "null"));

    auto runtime = app.try_state<state::AppRuntime>();
    const std::uint64_t generation = runtime ? runtime->next_window_generation(label) : 0;
    if (auto built = shell.build_window(spec); !built) {
        if (runtime) runtime->abandon_window_generation(label, generation);
        auto failure = error::api_error_from_code("WN0001")
                           .with_field("detail", built.error())
                           .with_field("window_id", label);
        error::log_api_error(failure);
        return Err(std::move(failure));
    }

    // Place, size and state: failures leave the window as the shell made it.
    if (auto monitor = shell.current_monitor(label); monitor && *monitor) {
        const auto& m = **monitor;
        const double scale = m.scale_factor > 0 ? m.scale_factor : 1;
        (void)shell.set_position(label, (m.width / scale - kDefaultWindowWidth) * 0.5,
                                 (m.height / scale - kDefaultWindowHeight) * 0.5);
    }
    (void)shell.set_size(label, kDefaultWindowWidth, kDefaultWindowHeight);
    (void)shell.set_maximized(label, maximized);

    auto z_index = register_window(app, label, false, std::nullopt);  // a new window opens on top
    if (!z_index) return Err(std::move(z_index).error());
    OZ_LOG_INFO(kWindowManagerLog, "[WindowAPI] ✅ Window '{}' opened (maximized={}, z_index={})",
                label, maximized, *z_index);
    return Ok;
}

void frontend_ready_fallback(const AppHandle& app, const std::string& label) {
    auto& shell = app.shell();
    if (!shell.has_window(label)) return;
    auto geometry = shell.geometry(label);
    if (geometry && geometry->visible) return;  // a failed query counts as not visible
    if (auto shown = shell.show(label); !shown) {
        OZ_LOG_WARN(kWindowManagerLog, "[WindowAPI] frontend-ready fallback failed for '{}': {}",
                    label, shown.error());
        return;
    }
    OZ_LOG_WARN(kWindowManagerLog, "[WindowAPI] frontend-ready fallback showed hidden window '{}'",
                label);
}

void spawn_window_operation(const AppHandle& app, std::string label,
                            std::chrono::milliseconds delay) {
    auto body = [](AppHandle app, std::string label,
                   std::chrono::milliseconds delay) -> boost::asio::awaitable<void> {
        co_await async::sleep_for(delay);
        // The shell's calls wait for its main thread, so the step runs on the blocking pool. A
        // named job: GCC 12 destroys some temporaries of a co_await operand twice.
        auto job = [app, label] { frontend_ready_fallback(app, label); };
        (void)co_await async::spawn_blocking(std::move(job));
    };
    app.runtime().spawn(body(app, std::move(label), delay)).detach();
}

void handle_window_close_requested(const AppHandle& app, const std::string& label,
                                   platform::shell::CloseRequest&) {
    auto runtime = app.try_state<state::AppRuntime>();
    if (!runtime) return;
    // A close the program asked for itself is let through like any other; the mark is consumed.
    (void)runtime->take_closing_window(label);
    if (auto generation = runtime->mark_window_closing(label)) {
        // No market-data source can be tied to a window yet; with nothing to release, the fenced
        // generation goes at once.
        runtime->clear_window(label, *generation);
    }
}

ozmira_shared::Result<void> show_window_by_label(const AppHandle& app, const std::string& label) {
    auto shown = app.shell().show(label);
    if (!shown)
        return Err(error::api_error_from_code("WN0003").with_field("detail", shown.error()));
    return Ok;
}

}  // namespace ozmira_halvo::services::window_services
