#include "services/window_services/window_manager.hpp"

#include <boost/asio/awaitable.hpp>
#include <cmath>
#include <utility>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_tasks.hpp"
#include "services/window_services/window_order_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::services::window_services {
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace error = ozmira_shared::error;
namespace shell_tasks = platform::shell::shell_tasks;
using domain::workspace_dm::WindowContext;
using infra::persistence::dtos::WindowFile;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using platform::shell::AppHandle;

namespace {

constexpr std::string_view kWindowManagerLog =
    "ozmira_halvo::services::window_services::window_manager";

// What the factory makes of its arguments (the options win over the label and route given).
struct ResolvedWindow {
    std::string label;
    std::string route;
    std::string title;
    double width = kDefaultWindowWidth;
    double height = kDefaultWindowHeight;
    std::optional<std::pair<double, double>> position;
    bool maximized = false;
    bool always_on_top = false;
    // None: on top of the window order.
    std::optional<std::uint32_t> snapshot_z;
};

double stored_side(const std::optional<double>& side, double fallback) {
    return side && std::isfinite(*side) && *side >= kSmallestStoredWindowSide ? *side : fallback;
}

bool usable_coordinate(const std::optional<double>& value) {
    return value && std::isfinite(*value) && *value > kStoredCoordinateFloor;
}

ResolvedWindow resolve_window(const std::optional<WindowFile>& options, const std::string& label,
                              const std::optional<std::string>& route) {
    ResolvedWindow window;
    if (!options) {
        window.label = label;
        window.route = route.value_or("/main");
        window.title = label;
        window.maximized = label == "main";
        // A window without a stored place opens in front of the others.
        return window;
    }
    window.label = options->label;
    window.route = options->url.value_or("/main");
    window.title = options->title.value_or(options->label);
    window.maximized = options->is_maximized;
    window.always_on_top = options->always_on_top;
    if (options->z_index != 0) window.snapshot_z = options->z_index;
    // A window stored minimized comes back at the default size, centred: its stored geometry is
    // not where the user last saw it.
    if (options->is_minimized) return window;
    window.width = stored_side(options->width, kDefaultWindowWidth);
    window.height = stored_side(options->height, kDefaultWindowHeight);
    if (usable_coordinate(options->x) && usable_coordinate(options->y))
        window.position.emplace(*options->x, *options->y);
    return window;
}

// Waits out the delay, then shows a window that is still hidden. The visibility question and the
// show go to the shell's main thread as awaited calls: no thread waits for it.
boost::asio::awaitable<void> frontend_ready_fallback(AppHandle app, std::string label,
                                                     std::chrono::milliseconds delay) {
    co_await async::sleep_for(delay);
    auto& shell = app.shell();
    auto exists = co_await shell_tasks::has_window(shell, label);
    if (!exists || !*exists) co_return;
    auto geometry = co_await shell_tasks::geometry(shell, label);
    if (geometry && geometry->visible) co_return;  // a failed question counts as hidden
    auto shown = co_await shell_tasks::show(shell, label);
    if (!shown) {
        OZ_LOG_WARN(kWindowManagerLog, "[WindowAPI] frontend-ready fallback failed for '{}': {}",
                    label, shown.error());
        co_return;
    }
    OZ_LOG_WARN(kWindowManagerLog, "[WindowAPI] frontend-ready fallback showed hidden window '{}'",
                label);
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

std::string window_settings_json(const AppHandle& app) {
    // The settings the pages read first, before their settings command answers. Until the
    // settings are kept (start-up registers them first), a page starts from its own defaults.
    auto settings = app.try_state<state::settings_state::SettingsState>();
    if (!settings) return "{}";
    auto text = codec::write_text(settings->revisioned_settings());
    return text ? std::move(*text) : std::string("{}");
}

ozmira_shared::Result<void> open_app_window(const AppHandle& app,
                                            const std::optional<WindowFile>& options,
                                            const std::string& label,
                                            const std::optional<std::string>& route,
                                            std::optional<WindowContext> context) {
    const ResolvedWindow window = resolve_window(options, label, route);
    auto& shell = app.shell();
    if (shell.has_window(window.label)) return Ok;

    std::string context_json = "null";
    if (context) {
        if (auto text = codec::write_text(*context)) context_json = std::move(*text);
    }
    platform::shell::WindowSpec spec;
    spec.label = window.label;
    spec.route = window.route;
    spec.title = window.title;
    spec.init_scripts.push_back(window_bootstrap_script(window_settings_json(app), context_json));

    auto runtime = app.state<state::AppRuntime>();
    const std::uint64_t generation = runtime->next_window_generation(window.label);
    if (auto built = shell.build_window(std::move(spec)); !built) {
        runtime->abandon_window_generation(window.label, generation);
        auto failure = error::api_error_from_code("WN0001")
                           .with_field("detail", built.error())
                           .with_field("window_id", window.label);
        error::log_api_error(failure);
        return Err(std::move(failure));
    }

    // Place, size and state: a failure leaves the window as the shell made it.
    if (window.position) {
        (void)shell.set_position(window.label, window.position->first, window.position->second);
    } else if (auto monitor = shell.current_monitor(window.label); monitor && *monitor) {
        // From the desktop's origin: the monitor's own position is not added.
        const auto& m = **monitor;
        const double scale = m.scale_factor > 0 ? m.scale_factor : 1;
        (void)shell.set_position(window.label, (m.width / scale - window.width) * 0.5,
                                 (m.height / scale - window.height) * 0.5);
    }
    (void)shell.set_size(window.label, window.width, window.height);
    (void)shell.set_maximized(window.label, window.maximized);

    auto z_index = register_window(app, window.label, window.always_on_top, window.snapshot_z);
    if (!z_index) return Err(std::move(z_index).error());
    OZ_LOG_INFO(kWindowManagerLog, "[WindowAPI] ✅ Window '{}' opened (maximized={}, z_index={})",
                window.label, window.maximized, *z_index);
    return Ok;
}

ozmira_shared::Result<dtos::window_dtos::OpenWindowResponse> open_window_from_request(
    const AppHandle& app, const dtos::window_dtos::OpenWindowRequest& request) {
    dtos::window_dtos::OpenWindowResponse response{request.label};
    auto& shell = app.shell();
    if (shell.has_window(request.label)) return response;

    const WindowFile options = dtos::window_dtos::window_file_from_request(request);
    auto context = dtos::window_dtos::window_context_from_request(
        request, app.state<state::workspace_state::WorkspaceState>()->active().id);
    if (!context) {
        auto failure =
            error::api_error_from_code("WN0005").with_field("detail", context.error().text());
        error::log_api_error(failure);
        return Err(std::move(failure));
    }

    auto runtime = app.state<state::AppRuntime>();
    runtime->set_workspace_persisted(request.label, request.persist_workspace);
    auto opened = open_app_window(app, options, request.label, options.url, std::move(*context));
    if (!opened) {
        if (!shell.has_window(request.label)) runtime->forget_workspace_exclusion(request.label);
        return Err(std::move(opened).error());
    }
    return response;
}

void spawn_window_operation(const AppHandle& app, std::string label,
                            std::chrono::milliseconds delay) {
    app.runtime().spawn(frontend_ready_fallback(app, std::move(label), delay)).detach();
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

ozmira_shared::Result<void> show_window_by_label(const AppHandle& app,
                                                 const dtos::window_dtos::WindowLabelRequest& req) {
    auto shown = app.shell().show(req.window_label);
    if (!shown)
        return Err(error::api_error_from_code("WN0003").with_field("detail", shown.error()));
    return Ok;
}

}  // namespace ozmira_halvo::services::window_services
