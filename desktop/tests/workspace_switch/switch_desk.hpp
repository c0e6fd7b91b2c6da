// A desk for the workspace switch's tests: open windows in Classic, every cache a switch reads
// and writes with their managers, real files, and a market-data release that fails on demand.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../linked_windows/linked_desk.hpp"
#include "../workspaces/workspace_app.hpp"
#include "api/window_api/workspace_api.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_market_data_cleanup.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"

namespace ozmira_desktop_test {

namespace pdtos = ozmira_halvo::infra::persistence::dtos;
namespace gs = ozmira_halvo::services::general_services;
namespace wapi = ozmira_halvo::api::window_api;
using ozmira_halvo::dtos::window_dtos::SwitchWorkspaceRequest;
using ozmira_halvo::dtos::window_dtos::WorkspaceSummaryDto;

// The default gives an entry a switch keeps or reopens. With `persist` false the target still
// lists the window, yet a switch closes it if it is open and does not restore it. The url is a
// plain page, so the rule that skips pop-ups without panels does not apply; a test that needs a
// pop-up overwrites it.
inline pdtos::WindowFile stored_window(const std::string& label, bool persist = true) {
    pdtos::WindowFile window;
    window.label = label;
    window.persist_workspace = persist;
    window.url = "/main";
    return window;
}

// Open windows in Classic, every cache a switch reads and writes, and a market-data release that
// fails for the labels named in `failing_release`.
struct SwitchDesk : LinkedDesk {
    // The base gets an empty list, and the windows are opened on the constructor's last line
    // through `open_app_window`, after the caches and the cleanup are managed. Opened that way,
    // each window gets a lifecycle generation, which the close tests read for every open label.
    explicit SwitchDesk(const std::vector<std::string>& open = {"main", "chart", "orders", "popup"})
        : LinkedDesk({}, true) {
        test.app.manage(dockview);
        test.app.manage(panels);
        test.app.manage(meta);
        // The flush and the install reach the cache managers through these two tables of
        // functions. Filling them with the managers' own functions makes a switch write and load
        // real files here.
        test.app.manage(std::make_shared<ws::WorkspaceFlushWrites>(
            ws::WorkspaceFlushWrites{.dockview = &gs::DockviewManager::persist,
                                     .panel_state = &gs::PanelStateManager::persist}));
        test.app.manage(std::make_shared<ws::WorkspaceCacheInstalls>(
            ws::WorkspaceCacheInstalls{.hydrate_dockview = &gs::hydrate_dockview_cache,
                                       .load_panel_state = &gs::load_workspace_panel_state,
                                       .clear_window_panel_state = &gs::clear_window_panel_state}));
        auto cleanup = std::make_shared<ws::WindowMarketDataCleanup>();
        // The callback captures the desk by raw `this`, so the desk has to outlive every task that
        // may still release a window.
        cleanup->set_cleanup([this](ozmira_halvo::platform::shell::AppHandle app, std::string label,
                                    std::uint64_t generation) -> boost::asio::awaitable<bool> {
            bool failing = false;
            {
                // The label is recorded before the failure is decided, so `released` lists
                // attempted releases, failed ones included. The lock ends with the block and is
                // not held while the registry is called.
                std::lock_guard lock(released_mutex);
                released.push_back(label);
                failing = failing_release.contains(label);
            }
            // Returning false without calling `clear_window` leaves the window's registry entry in
            // place, which is the state the failing-release row inspects. Otherwise the answer is
            // the registry's own, and it clears only when the generation matches.
            if (failing) co_return false;
            co_return app.state<hs::AppRuntime>()->clear_window(label, generation);
        });
        test.app.manage(cleanup);
        for (const auto& label : open) open_stored(label);
    }

    // A failed ASSERT returns from this helper alone: the test is marked failed, but the
    // constructor goes on with the next label.
    void open_stored(const std::string& label) {
        ASSERT_TRUE(
            ws::open_app_window(test.app, stored_window(label), label, std::nullopt, std::nullopt));
    }

    // Creates the workspace's folder, which `store_window_state` does not do itself, so tests call
    // this one first. The id fills both leading fields of the record.
    void store_workspace(const std::string& id, const std::vector<pdtos::WindowFile>& windows) {
        pdtos::WorkspaceFile file{id, id, windows, pdtos::Timestamps::now()};
        std::filesystem::create_directories(folder(id));
        ASSERT_TRUE(
            ozmira_halvo::infra::persistence::save_json(folder(id) / "workspace.json", file));
    }
    // The workspace's files with a layout, a panel and a shell snapshot of `label`.
    void store_window_state(const std::string& id, const std::string& label) {
        namespace persistence = ozmira_halvo::infra::persistence;
        pdtos::AllWindowsDockviewLayoutFile layouts;
        layouts.workspace_id = id;
        // The layout holds no panels, although the snapshot below names panel "p1". That is enough
        // for a window at "/main" to be reopened; a pop-up with such a layout would be skipped.
        layouts.dockview_layouts[label] = pdtos::DockviewLayout{
            label, {{"dashboard", *ozmira_shared::codec::parse_value(R"({"panels":{}})")}}};
        layouts.timestamps = pdtos::Timestamps::now();
        ASSERT_TRUE(persistence::save_json(folder(id) / "dockview.json", layouts));
        pdtos::PanelSnapshot snapshot;
        snapshot.window_label = label;
        snapshot.dockview_key = "dashboard";
        snapshot.panel_id = "p1";
        snapshot.component_name = "Grid";
        snapshot.panel_state.ui = pdtos::PanelUiState{"grid", std::nullopt, std::nullopt};
        pdtos::PanelsStateFile panels_file;
        panels_file.workspace_id = id;
        // The key repeats the snapshot's own three fields, joined by colons: label "ladder" gives
        // "ladder:dashboard:p1". Tests look for that exact text in the reopened window's context.
        panels_file.panel_snapshots[label + ":dashboard:p1"] = snapshot;
        panels_file.timestamps = pdtos::Timestamps::now();
        ASSERT_TRUE(persistence::save_json(folder(id) / "panels.json", panels_file));
        pdtos::AllWindowsWindowShellLayoutFile shell_file;
        shell_file.workspace_id = id;
        // The label is both the map key and a field of the entry, and the two have to agree. The
        // menu "quotes" is the value a test later finds as `activeMenu`.
        shell_file.window_shell_layouts[label] =
            pdtos::WindowShellLayout{label, {"quotes", true, false, std::nullopt}};
        shell_file.timestamps = pdtos::Timestamps::now();
        ASSERT_TRUE(persistence::save_json(folder(id) / "window_shell.json", shell_file));
    }

    // Goes through the command, so its id checks run and the active id is answered without any
    // change.
    ozmira_shared::Result<WorkspaceSummaryDto> switch_to(const std::string& id) {
        return run<ozmira_shared::Result<WorkspaceSummaryDto>>([app = test.app, id] {
            return wapi::switch_workspace(app, SwitchWorkspaceRequest{id});
        });
    }
    // Calls the service beneath the command. This enters a workspace even when it is already
    // active, which `switch_to` would answer without closing anything.
    ozmira_shared::Result<WorkspaceSummaryDto> enter(const std::string& id) {
        return run<ozmira_shared::Result<WorkspaceSummaryDto>>(
            [app = test.app, id] { return ws::close_workspace_windows(app, id); });
    }
    ozmira_shared::Result<WorkspaceSummaryDto> reset(const std::string& id) {
        return run<ozmira_shared::Result<WorkspaceSummaryDto>>([app = test.app, id] {
            return wapi::reset_workspace(app, SwitchWorkspaceRequest{id});
        });
    }
    ozmira_shared::Result<WorkspaceSummaryDto> reset_all() {
        return run<ozmira_shared::Result<WorkspaceSummaryDto>>(
            [app = test.app] { return wapi::reset_all_workspaces(app); });
    }

    // Returned as a set because the shell lists its windows in no set order; tests can then
    // compare with a literal.
    std::set<std::string> open_labels() {
        auto labels = test.shell->window_labels();
        return {labels.begin(), labels.end()};
    }
    // Reads the last script the window was built with, which carries its page context. A missing
    // window or one without scripts gives an empty string, so a test that expects some text in it
    // fails on that check instead of dereferencing null.
    std::string context_of(const std::string& label) const {
        auto window = test.backend->window(label);
        if (!window || window->init_scripts.empty()) return {};
        return window->init_scripts.back();
    }
    std::string active() const { return test.workspace->active().id; }

    // The caches are shared with the app: the constructor manages these same pointers, so a test
    // can seed or read through them exactly what the switch uses. Their initialisers run before
    // the constructor body, which relies on them being set.
    std::shared_ptr<hs::general_state::DockviewState> dockview =
        std::make_shared<hs::general_state::DockviewState>();
    std::shared_ptr<hs::general_state::PanelStateCache> panels =
        std::make_shared<hs::general_state::PanelStateCache>();
    std::shared_ptr<hs::workspace_state::WorkspaceMetaState> meta =
        std::make_shared<hs::workspace_state::WorkspaceMetaState>();
    // The cleanup callback appends from the runtime's tasks while the test thread reads, so tests
    // take this lock around each look at `released`.
    std::mutex released_mutex;
    std::vector<std::string> released;      // guarded by released_mutex
    std::set<std::string> failing_release;  // set before the switch runs
};

}  // namespace ozmira_desktop_test
