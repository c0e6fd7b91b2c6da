// A session signed in to a new "Classic" workspace whose windows hold the dock pages Main is
// seeded with, for tests whose pages start from the layouts a trader's first sign-in gets.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "platform/shell/app_handle.hpp"
#include "program_runner.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/workspace_default_layout.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_desktop_test {

// Signs "trader" in and gives each window of `labels` Main's seeded pages: all of them, or only
// `page` where one is named. Returns "" or what failed.
inline std::string sign_in_to_seeded_classic(const ozmira_halvo::platform::shell::AppHandle& app,
                                             std::initializer_list<const char*> labels,
                                             const char* page = nullptr) {
    namespace st = ozmira_halvo::state;
    namespace persistence = ozmira_halvo::infra::persistence;
    app.manage(std::make_shared<st::general_state::DockviewState>());
    app.manage(std::make_shared<st::general_state::PanelStateCache>());
    app.state<st::workspace_state::WorkspaceState>()->set_active("Classic", "Classic");
    if (!app.state<st::auth_state::SessionState>()->try_begin(
            {.username = "trader", .token = "token-1", .trader_accs = {}}))
        return "the session would not begin";
    const TempDir seeded;
    const auto seeded_file = seeded.path() / "dockview.json";
    if (!ozmira_halvo::services::window_services::default_workspace_layout(seeded_file, "Classic"))
        return "no seeded layout was written";
    const auto loaded =
        persistence::load_json_or_backup<persistence::dtos::AllWindowsDockviewLayoutFile>(
            seeded_file);
    if (!loaded || !*loaded) return "the seeded layout would not load";
    const auto main = (*loaded)->dockview_layouts.find("main");
    if (main == (*loaded)->dockview_layouts.end()) return "the seeded layout holds no Main";
    auto cache = app.state<st::general_state::DockviewState>()->cache().try_write();
    if (!cache) return "the layout cache is busy";
    for (const char* label : labels) {
        auto& layouts = (*cache)->layouts["Classic"][label];
        if (page == nullptr) {
            layouts = main->second.layouts;
        } else if (const auto found = main->second.layouts.find(page);
                   found != main->second.layouts.end()) {
            layouts[page] = found->second;
        } else {
            return std::string("Main is seeded with no page ") + page;
        }
    }
    return "";
}

// Opens Main as the sign-in opens it, in the "Classic" workspace; its page shows it. Returns "" or
// what failed.
inline std::string open_seeded_main(const ozmira_halvo::platform::shell::AppHandle& app) {
    ozmira_halvo::domain::workspace_dm::WindowContext context;
    context.label = "main";
    context.workspace_id = "Classic";
    auto opened = ozmira_halvo::services::window_services::open_app_window(
        app, std::nullopt, "main", "/main", std::move(context));
    return opened ? "" : ozmira_shared::error::to_debug_string(opened.error());
}

}  // namespace ozmira_desktop_test
