// The switch and the resets over the real shell (scripted backend), the real caches and their
// managers and real files: which windows a target keeps, closes and reopens with which context,
// what a refused close or a failing market-data release leaves behind, where a failing open
// stops, the ids the commands refuse before they touch anything, the reset of every workspace
// with its backup folder, and two switches at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
namespace {

namespace pdtos = ozmira_halvo::infra::persistence::dtos;
namespace gs = ozmira_halvo::services::general_services;
namespace wapi = ozmira_halvo::api::window_api;
using ozmira_halvo::dtos::window_dtos::SwitchWorkspaceRequest;
using ozmira_halvo::dtos::window_dtos::WorkspaceSummaryDto;
using ozmira_halvo::test_support::holds_within;

pdtos::WindowFile stored_window(const std::string& label, bool persist = true) {
    pdtos::WindowFile window;
    window.label = label;
    window.persist_workspace = persist;
    window.url = "/main";
    return window;
}

// Open windows in Classic, every cache a switch reads and writes, and a market-data release that
// fails for the labels named in `failing_release`.
struct SwitchDesk : LinkedDesk {
    explicit SwitchDesk(const std::vector<std::string>& open = {"main", "chart", "orders", "popup"})
        : LinkedDesk({}, true) {
        test.app.manage(dockview);
        test.app.manage(panels);
        test.app.manage(meta);
        test.app.manage(std::make_shared<ws::WorkspaceFlushWrites>(
            ws::WorkspaceFlushWrites{.dockview = &gs::DockviewManager::persist,
                                     .panel_state = &gs::PanelStateManager::persist}));
        test.app.manage(std::make_shared<ws::WorkspaceCacheInstalls>(
            ws::WorkspaceCacheInstalls{.hydrate_dockview = &gs::hydrate_dockview_cache,
                                       .load_panel_state = &gs::load_workspace_panel_state,
                                       .clear_window_panel_state = &gs::clear_window_panel_state}));
        auto cleanup = std::make_shared<ws::WindowMarketDataCleanup>();
        cleanup->set_cleanup([this](ozmira_halvo::platform::shell::AppHandle app, std::string label,
                                    std::uint64_t generation) -> boost::asio::awaitable<bool> {
            bool failing = false;
            {
                std::lock_guard lock(released_mutex);
                released.push_back(label);
                failing = failing_release.contains(label);
            }
            if (failing) co_return false;
            co_return app.state<hs::AppRuntime>()->clear_window(label, generation);
        });
        test.app.manage(cleanup);
        for (const auto& label : open) open_stored(label);
    }

    void open_stored(const std::string& label) {
        ASSERT_TRUE(
            ws::open_app_window(test.app, stored_window(label), label, std::nullopt, std::nullopt));
    }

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
        panels_file.panel_snapshots[label + ":dashboard:p1"] = snapshot;
        panels_file.timestamps = pdtos::Timestamps::now();
        ASSERT_TRUE(persistence::save_json(folder(id) / "panels.json", panels_file));
        pdtos::AllWindowsWindowShellLayoutFile shell_file;
        shell_file.workspace_id = id;
        shell_file.window_shell_layouts[label] =
            pdtos::WindowShellLayout{label, {"quotes", true, false, std::nullopt}};
        shell_file.timestamps = pdtos::Timestamps::now();
        ASSERT_TRUE(persistence::save_json(folder(id) / "window_shell.json", shell_file));
    }

    ozmira_shared::Result<WorkspaceSummaryDto> switch_to(const std::string& id) {
        return run<ozmira_shared::Result<WorkspaceSummaryDto>>([app = test.app, id] {
            return wapi::switch_workspace(app, SwitchWorkspaceRequest{id});
        });
    }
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

    std::set<std::string> open_labels() {
        auto labels = test.shell->window_labels();
        return {labels.begin(), labels.end()};
    }
    std::string context_of(const std::string& label) const {
        auto window = test.backend->window(label);
        if (!window || window->init_scripts.empty()) return {};
        return window->init_scripts.back();
    }
    std::string active() const { return test.workspace->active().id; }

    std::shared_ptr<hs::general_state::DockviewState> dockview =
        std::make_shared<hs::general_state::DockviewState>();
    std::shared_ptr<hs::general_state::PanelStateCache> panels =
        std::make_shared<hs::general_state::PanelStateCache>();
    std::shared_ptr<hs::workspace_state::WorkspaceMetaState> meta =
        std::make_shared<hs::workspace_state::WorkspaceMetaState>();
    std::mutex released_mutex;
    std::vector<std::string> released;      // guarded by released_mutex
    std::set<std::string> failing_release;  // set before the switch runs
};

TEST(WorkspaceSwitch, KeepsTheRestoredWindowsClosesTheRestAndReopensWithTheirState) {
    SwitchDesk desk;
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("chart"),
                                   stored_window("orders", false), stored_window("ladder")});
    desk.store_window_state("Alpha", "ladder");
    const auto chart_page = desk.context_of("chart");

    const auto switched = desk.switch_to("Alpha");
    ASSERT_TRUE(switched) << ozmira_shared::error::to_debug_string(switched.error());
    EXPECT_EQ(*switched, (WorkspaceSummaryDto{"Alpha", true}));
    EXPECT_EQ(desk.active(), "Alpha");
    // A window kept for the target is left alone; one it holds without persistence is closed.
    EXPECT_TRUE(holds_within(
        [&] {
            return desk.open_labels() == std::set<std::string>{"main", "chart", "ladder"};
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(desk.context_of("chart"), chart_page);

    // The reopened window's page is handed its layouts, panels and shell under the opened id.
    const auto ladder = desk.context_of("ladder");
    EXPECT_NE(ladder.find(R"("workspaceId":"Alpha")"), std::string::npos) << ladder;
    EXPECT_NE(ladder.find(R"("dockviewLayouts":{"dashboard")"), std::string::npos) << ladder;
    EXPECT_NE(ladder.find(R"("dockviewPanels":null)"), std::string::npos) << ladder;
    EXPECT_NE(ladder.find(R"("ladder:dashboard:p1")"), std::string::npos) << ladder;
    EXPECT_NE(ladder.find(R"("activeMenu":"quotes")"), std::string::npos) << ladder;
    EXPECT_EQ(ladder.find("parentWindow"), std::string::npos) << ladder;

    // The closed windows gave back their market data; the Classic files hold what was left.
    {
        std::lock_guard lock(desk.released_mutex);
        EXPECT_EQ(std::set<std::string>(desk.released.begin(), desk.released.end()),
                  (std::set<std::string>{"orders", "popup"}));
    }
    auto classic =
        workspace_record<pdtos::WorkspaceFile>(desk.folder("Classic") / "workspace.json");
    ASSERT_TRUE(classic);
    std::set<std::string> classic_labels;
    for (const auto& window : classic->windows) classic_labels.insert(window.label);
    EXPECT_EQ(classic_labels, (std::set<std::string>{"main", "chart", "orders", "popup"}));
    // The caches hold the target's files.
    auto layouts = desk.dockview->cache().try_read();
    ASSERT_TRUE(layouts);
    EXPECT_TRUE((*layouts)->layouts.contains("Alpha"));
}

TEST(WorkspaceSwitch, TheActiveIdChangesNothing) {
    SwitchDesk desk;
    const auto switched = desk.switch_to("Classic");
    ASSERT_TRUE(switched);
    EXPECT_EQ(*switched, (WorkspaceSummaryDto{"Classic", true}));
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "chart", "orders", "popup"}));
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Classic") / "dockview.json"));
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Classic") / "workspace.json"));
}

struct CloseCase {
    const char* name;
    std::vector<pdtos::WindowFile> target;
    std::set<std::string> failing_release;
    bool refuse_popup_close;
    std::set<std::string> open_after;
};

void PrintTo(const CloseCase& row, std::ostream* out) {
    *out << row.name;
}

class CloseCases : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseCases, LeavesEachWindowAndItsLifecycleEntryAsItsCloseWent) {
    const auto& row = GetParam();
    SwitchDesk desk;
    desk.store_workspace("Alpha", row.target);
    desk.failing_release = row.failing_release;
    auto& runtime = *desk.test.runtime_registry;
    std::map<std::string, std::uint64_t> generations;
    for (const auto& label : desk.open_labels())
        generations[label] = *runtime.live_window_generation(label);
    if (row.refuse_popup_close) {
        // The window disappears between the listing and its close: the shell refuses the close.
        desk.test.backend->before_next("has_window",
                                       [&] { (void)desk.test.backend->destroy_window("popup"); });
    }

    const auto entered = desk.enter("Alpha");
    ASSERT_TRUE(entered) << entered.error().error_msg;
    EXPECT_TRUE(holds_within([&] { return desk.open_labels() == row.open_after; },
                             std::chrono::seconds(20)));
    for (const auto& label : row.failing_release) {
        // Fenced, still there: no new ownership under it, and a later release can find it.
        EXPECT_FALSE(runtime.live_window_generation(label)) << label;
        EXPECT_FALSE(runtime.clear_window(label, generations[label] + 1000)) << label;
        EXPECT_TRUE(runtime.clear_window(label, generations[label])) << label;
    }
    if (row.refuse_popup_close) {
        EXPECT_FALSE(runtime.take_closing_window("popup"));
        EXPECT_EQ(runtime.live_window_generation("popup"), generations["popup"]);
        std::lock_guard lock(desk.released_mutex);
        EXPECT_EQ(std::count(desk.released.begin(), desk.released.end(), "popup"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Closes, CloseCases,
    ::testing::Values(
        CloseCase{"an empty restore list closes all but main", {}, {}, false, {"main"}},
        CloseCase{
            "a list of main alone closes the others", {stored_window("main")}, {}, false, {"main"}},
        CloseCase{"a failing release leaves its entry fenced and the others released",
                  {stored_window("main")},
                  {"orders"},
                  false,
                  {"main"}},
        CloseCase{"a refused close keeps the entry open and drops the mark",
                  {stored_window("main"), stored_window("chart"), stored_window("orders")},
                  {},
                  true,
                  {"main", "chart", "orders"}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(WorkspaceSwitch, AFailingOpenStopsTheRestOfTheList) {
    SwitchDesk desk({"main"});
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("w1"), stored_window("w2"),
                                   stored_window("w3"), stored_window("w4"), stored_window("w5")});
    desk.test.backend->fail("build_window", "w3", "the toolkit refused");
    const auto switched = desk.switch_to("Alpha");
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().error_code, "WN0001");
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "w1", "w2"}));
    EXPECT_EQ(desk.active(), "Alpha");
}

TEST(WorkspaceSwitch, ATargetWithoutFilesEmptiesEveryWorkspacesCaches) {
    SwitchDesk desk({"main"});
    {
        auto cache = desk.dockview->cache().try_write();
        ASSERT_TRUE(cache);
        (*cache)->layouts["Other"]["main"]["dashboard"] = *ozmira_shared::codec::parse_value("{}");
    }
    {
        auto tables = desk.panels->tables().try_write();
        ASSERT_TRUE(tables);
        (*tables)->snapshots["Other"]["main:dashboard:p"] = pdtos::PanelSnapshot{};
    }
    desk.store_workspace("Bare", {stored_window("main")});
    ASSERT_TRUE(desk.switch_to("Bare"));
    auto layouts = desk.dockview->cache().try_read();
    ASSERT_TRUE(layouts);
    EXPECT_FALSE((*layouts)->layouts.contains("Other"));
    auto tables = desk.panels->tables().try_read();
    ASSERT_TRUE(tables);
    EXPECT_TRUE((*tables)->snapshots.empty());
}

TEST(WorkspaceSwitchCommands, IdsOutsideOnePlainFolderAreRefusedBeforeAnythingIsWritten) {
    struct IdCase {
        std::string id;
        bool reset;
        std::string message;
    };
    const std::vector<IdCase> cases = {
        {".", false, "Workspace '.' does not exist"},
        {"..", false, "Workspace '..' does not exist"},
        {"../x", false, "Workspace '../x' does not exist"},
        {"a/b", false, "Workspace 'a/b' does not exist"},
        {"", false, "Workspace '' does not exist"},
        {"C:", false, "Workspace 'C:' does not exist"},
        {"..", true, "Workspace '..' does not exist"},
        {"a/b", true, "Workspace 'a/b' does not exist"},
        {"  ", true, "Workspace id is required"},
        {"Nowhere", true, "Workspace 'Nowhere' does not exist"},
    };
    SwitchDesk desk;
    for (const auto& row : cases) {
        const auto answered = row.reset ? desk.reset(row.id) : desk.switch_to(row.id);
        ASSERT_FALSE(answered) << row.id;
        EXPECT_EQ(answered.error().error_code, "WN0001") << row.id;
        EXPECT_EQ(answered.error().error_msg, row.message) << row.id;
        EXPECT_EQ(desk.active(), "Classic") << row.id;
        EXPECT_FALSE(std::filesystem::exists(desk.folder("Classic") / "workspace.json")) << row.id;
    }
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "chart", "orders", "popup"}));
}

TEST(WorkspaceSwitchCommands, ResetsTrimTheIdAndReopenOnlyTheActiveOne) {
    SwitchDesk desk;
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("ladder")});
    desk.store_window_state("Alpha", "ladder");
    ASSERT_TRUE(desk.switch_to("Alpha"));
    desk.store_workspace("Beta", {stored_window("main")});
    ASSERT_TRUE(
        ozmira_halvo::services::window_services::load_or_seed_workspace_meta(desk.test.app));

    // Not active: its folder goes, no window moves.
    const auto beta = desk.reset(" Beta ");
    ASSERT_TRUE(beta) << beta.error().error_msg;
    EXPECT_EQ(*beta, (WorkspaceSummaryDto{"Beta", false}));
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Beta")));
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "ladder"}));

    // Active: reopened from its defaults, Main alone.
    const auto alpha = desk.reset("Alpha");
    ASSERT_TRUE(alpha) << alpha.error().error_msg;
    EXPECT_EQ(*alpha, (WorkspaceSummaryDto{"Alpha", true}));
    EXPECT_TRUE(holds_within([&] { return desk.open_labels() == std::set<std::string>{"main"}; },
                             std::chrono::seconds(20)));
    EXPECT_TRUE(std::filesystem::exists(desk.folder("Alpha") / "workspace.json"));
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Alpha") / "panels.json"));
    auto listed = desk.meta->read();
    EXPECT_NE(std::find(listed.available.begin(), listed.available.end(), "Beta"),
              listed.available.end());
    EXPECT_EQ(listed.last_active, "Alpha");
}

TEST(WorkspaceSwitchCommands, ResetAllStartsAFreshClassicAndDropsAStaleBackup) {
    for (const bool has_workspaces : {true, false}) {
        SCOPED_TRACE(has_workspaces);
        SwitchDesk desk;
        const auto root = desk.folder("Classic").parent_path();
        auto backup = root;
        backup += ".reset_backup";
        if (has_workspaces) {
            desk.store_workspace("Alpha", {stored_window("main"), stored_window("ladder")});
            ASSERT_TRUE(desk.switch_to("Alpha"));
            desk_put_file(backup / "stale.txt", "old");
        } else {
            std::filesystem::remove_all(root);
        }
        const auto reset = desk.reset_all();
        ASSERT_TRUE(reset) << reset.error().error_msg;
        EXPECT_EQ(*reset, (WorkspaceSummaryDto{"Classic", true}));
        EXPECT_EQ(desk.active(), "Classic");
        EXPECT_FALSE(std::filesystem::exists(backup));
        EXPECT_FALSE(std::filesystem::exists(desk.folder("Alpha")));
        EXPECT_TRUE(std::filesystem::exists(root / "meta.json"));
        EXPECT_TRUE(
            holds_within([&] { return desk.open_labels() == std::set<std::string>{"main"}; },
                         std::chrono::seconds(20)));
    }
}

TEST(WorkspaceSwitchCommands, TwoSwitchesAtOnceRunOneAfterTheOther) {
    SwitchDesk desk({"main"});
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("ladder")});
    desk.store_window_state("Alpha", "ladder");
    desk.store_workspace("Beta", {stored_window("main"), stored_window("spread")});
    desk.store_window_state("Beta", "spread");
    auto app = desk.test.app;
    auto first = desk.test.runtime.spawn(ozmira_shared::async::co_invoke(
        [app] { return wapi::switch_workspace(app, SwitchWorkspaceRequest{"Alpha"}); }));
    auto second = desk.test.runtime.spawn(ozmira_shared::async::co_invoke(
        [app] { return wapi::switch_workspace(app, SwitchWorkspaceRequest{"Beta"}); }));
    auto one = desk.test.runtime.block_on(first.join());
    auto two = desk.test.runtime.block_on(second.join());
    ASSERT_TRUE(one && *one && **one);
    ASSERT_TRUE(two && *two && **two);
    // Whichever ran last is active; each workspace's files still name only its own windows.
    for (const auto& [id, label] :
         std::map<std::string, std::string>{{"Alpha", "ladder"}, {"Beta", "spread"}}) {
        auto layouts = workspace_record<pdtos::AllWindowsDockviewLayoutFile>(desk.folder(id) /
                                                                             "dockview.json");
        ASSERT_TRUE(layouts) << id;
        EXPECT_EQ(layouts->workspace_id, id);
        for (const auto& [window, entry] : layouts->dockview_layouts)
            EXPECT_TRUE(window == label || window == "main") << id << " holds " << window;
    }
}

TEST(WorkspaceSwitchCommands, TheActiveRenameTriesTheGateWantsNoOtherWindowAndMovesTheCaches) {
    SwitchDesk desk({"main"});
    desk.store_workspace("Alpha", {stored_window("main")});
    ASSERT_TRUE(desk.switch_to("Alpha"));
    ASSERT_TRUE(
        ozmira_halvo::services::window_services::load_or_seed_workspace_meta(desk.test.app));
    {
        auto cache = desk.dockview->cache().try_write();
        ASSERT_TRUE(cache);
        (*cache)->layouts["Alpha"]["main"]["dashboard"] = *ozmira_shared::codec::parse_value("{}");
    }
    {
        auto tables = desk.panels->tables().try_write();
        ASSERT_TRUE(tables);
        (*tables)->snapshots["Alpha"]["main:dashboard:p"] = pdtos::PanelSnapshot{};
    }
    {
        auto cache = desk.shells->cache().try_write();
        ASSERT_TRUE(cache);
        (**cache)["Alpha"]["main"] = {};
    }
    {
        auto workspaces = desk.linked->workspaces().try_write();
        ASSERT_TRUE(workspaces);
        (**workspaces)["Alpha"].sequence = 4;
    }
    const ozmira_halvo::dtos::window_dtos::RenameWorkspaceRequest req{"Alpha", "Gamma"};

    {
        auto held = desk.gate->try_hold_exclusive();
        ASSERT_TRUE(held);
        const auto busy = ws::rename_workspace(desk.test.app, req);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().error_code, "WN0001");
    }
    desk.open_stored("popup");
    const auto crowded = ws::rename_workspace(desk.test.app, req);
    ASSERT_FALSE(crowded);
    EXPECT_EQ(crowded.error().error_msg,
              "Close the other windows before renaming the active workspace");
    EXPECT_EQ(desk.active(), "Alpha");
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Gamma")));

    ASSERT_TRUE(desk.test.shell->destroy("popup"));
    const auto renamed = ws::rename_workspace(desk.test.app, req);
    ASSERT_TRUE(renamed) << ozmira_shared::error::to_debug_string(renamed.error());
    EXPECT_EQ(*renamed, (WorkspaceSummaryDto{"Gamma", true}));
    EXPECT_EQ(desk.active(), "Gamma");
    auto layouts = desk.dockview->cache().try_read();
    ASSERT_TRUE(layouts);
    EXPECT_TRUE((*layouts)->layouts.contains("Gamma"));
    EXPECT_FALSE((*layouts)->layouts.contains("Alpha"));
    auto tables = desk.panels->tables().try_read();
    ASSERT_TRUE(tables);
    EXPECT_TRUE((*tables)->snapshots.contains("Gamma"));
    EXPECT_FALSE((*tables)->snapshots.contains("Alpha"));
    auto shells = desk.shells->cache().try_read();
    ASSERT_TRUE(shells);
    EXPECT_TRUE((**shells).contains("Gamma"));
    EXPECT_FALSE((**shells).contains("Alpha"));
    auto linked = desk.linked->workspaces().try_read();
    ASSERT_TRUE(linked);
    ASSERT_TRUE((**linked).contains("Gamma"));
    EXPECT_EQ((**linked).at("Gamma").sequence, 4U);
    EXPECT_FALSE((**linked).contains("Alpha"));
}

}  // namespace
}  // namespace ozmira_desktop_test
