// The flush of the workspace being left, over the real caches and their managers, the real shell's
// open windows and real files: which of the five files each cache state writes, where a failing
// step stops it, and that each step writes what its cache held when that step ran.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../linked_windows/linked_desk.hpp"
#include "../workspaces/workspace_app.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"

namespace ozmira_desktop_test {
namespace {

namespace pdtos = ozmira_halvo::infra::persistence::dtos;
using ozmira_halvo::dtos::window_dtos::WindowShellSnapshotDto;
using ozmira_halvo::test_support::holds_within;

constexpr auto kFlushWait = std::chrono::seconds(20);

// Open windows "main", "chart" and "orders" in Classic, with every cache the flush reads.
struct FlushDesk : LinkedDesk {
    FlushDesk() : LinkedDesk({"main", "chart", "orders"}, true) {
        test.app.manage(dockview);
        test.app.manage(panels);
        test.app.manage(meta);
        test.app.manage(std::make_shared<ws::WorkspaceFlushWrites>(ws::WorkspaceFlushWrites{
            .dockview = &ozmira_halvo::services::general_services::DockviewManager::persist,
            .panel_state = &ozmira_halvo::services::general_services::PanelStateManager::persist}));
    }

    ozmira_shared::Result<void> flush() {
        return run<ozmira_shared::Result<void>>(
            [app = test.app] { return ws::persist_workspace_caches(app); });
    }

    void cache_layout(const std::string& label, const std::string& panel) {
        auto cache = dockview->cache().try_write();
        ASSERT_TRUE(cache);
        (*cache)->layouts["Classic"][label]["dashboard"] = *ozmira_shared::codec::parse_value(
            R"({"panels":{")" + panel + R"(":{"id":")" + panel + R"("}}})");
    }
    void cache_panel(const std::string& label, const std::string& panel) {
        auto tables = panels->tables().try_write();
        ASSERT_TRUE(tables);
        pdtos::PanelSnapshot snapshot;
        snapshot.window_label = label;
        snapshot.dockview_key = "dashboard";
        snapshot.panel_id = panel;
        snapshot.component_name = "Grid";
        snapshot.panel_state.ui = pdtos::PanelUiState{"panel", std::nullopt, std::nullopt};
        (*tables)->snapshots["Classic"][label + ":dashboard:" + panel] = snapshot;
    }
    void cache_shell(const std::string& label, const std::string& menu) {
        auto cache = shells->cache().try_write();
        ASSERT_TRUE(cache);
        (**cache)["Classic"][label] = WindowShellSnapshotDto{menu, false, true, std::nullopt};
    }
    void cache_linked_record() {
        auto workspaces = linked->workspaces().try_write();
        ASSERT_TRUE(workspaces);
        (**workspaces)["Classic"].sequence = 9;
    }

    std::filesystem::path file(const std::string& name) const { return folder("Classic") / name; }
    bool has(const std::string& name) const { return std::filesystem::exists(file(name)); }
    // The labels "window_shell.json" holds, with each one's active menu.
    std::map<std::string, std::string> shell_menus() const {
        std::map<std::string, std::string> menus;
        auto read = workspace_record<pdtos::AllWindowsWindowShellLayoutFile>(shell_file("Classic"));
        if (!read) return menus;
        for (const auto& [label, entry] : read->window_shell_layouts)
            menus[label] = entry.snapshot.active_menu.value_or("");
        return menus;
    }

    std::shared_ptr<hs::general_state::DockviewState> dockview =
        std::make_shared<hs::general_state::DockviewState>();
    std::shared_ptr<hs::general_state::PanelStateCache> panels =
        std::make_shared<hs::general_state::PanelStateCache>();
    std::shared_ptr<hs::workspace_state::WorkspaceMetaState> meta =
        std::make_shared<hs::workspace_state::WorkspaceMetaState>();
};

const char* const kStoredShells =
    R"({"workspace_id":"Classic","window_shell_layouts":{"stale":{"label":"stale","snapshot":)"
    R"({"activeMenu":"old","collapsed":false,"showSidebar":true,"linkedGroupId":null}}},)"
    R"("timestamps":{"create_time":"2026-01-01T00:00:00Z"}})";

struct FlushCase {
    const char* name;
    bool dock_layout;
    // label -> active menu of the snapshots cached
    std::map<std::string, std::string> shells;
    std::set<std::string> excluded;
    bool linked_record;
    // The labels the shell file holds afterwards; none: the stored file left byte for byte.
    std::optional<std::map<std::string, std::string>> shell_file;
};

void PrintTo(const FlushCase& row, std::ostream* out) {
    *out << row.name;
}

class FlushCases : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FlushCases, WritesWhatEachCacheHolds) {
    const auto& row = GetParam();
    FlushDesk desk;
    desk_put_file(desk.shell_file("Classic"), kStoredShells);
    if (row.dock_layout) desk.cache_layout("main", "before");
    desk.cache_panel("main", "grid");
    for (const auto& [label, menu] : row.shells) desk.cache_shell(label, menu);
    for (const auto& label : row.excluded)
        desk.test.runtime_registry->set_workspace_persisted(label, false);
    if (row.linked_record) desk.cache_linked_record();

    const auto flushed = desk.flush();
    ASSERT_TRUE(flushed) << flushed.error().error_msg;

    EXPECT_EQ(desk.has("dockview.json"), row.dock_layout);
    EXPECT_TRUE(desk.has("panels.json"));
    if (row.shell_file)
        EXPECT_EQ(desk.shell_menus(), *row.shell_file);
    else
        EXPECT_EQ(desk_file_bytes(desk.shell_file("Classic")), kStoredShells);
    EXPECT_EQ(desk.has("linked_window_state.json"), row.linked_record);
    if (row.linked_record) {
        auto linked = workspace_record<pdtos::LinkedWindowStateFile>(desk.linked_file("Classic"));
        ASSERT_TRUE(linked);
        EXPECT_EQ(linked->next_custom_group_seq, 9u);
        EXPECT_EQ(linked->link_groups, pdtos::default_link_groups());
    }
    // The window list is the last step and runs whatever the earlier ones found to write; it too
    // leaves out the windows kept out of the workspace.
    auto windows = workspace_record<pdtos::WorkspaceFile>(desk.file("workspace.json"));
    ASSERT_TRUE(windows);
    std::set<std::string> labels;
    for (const auto& window : windows->windows) labels.insert(window.label);
    std::set<std::string> kept{"chart", "main", "orders"};
    for (const auto& label : row.excluded) kept.erase(label);
    EXPECT_EQ(labels, kept);
    EXPECT_EQ(desk.meta->read().last_active, "Classic");
}

using Menus = std::map<std::string, std::string>;

INSTANTIATE_TEST_SUITE_P(
    WorkspaceFlush, FlushCases,
    ::testing::Values(
        // A closed window's snapshot is written; the stored file's other labels go.
        FlushCase{"every_cache",
                  true,
                  {{"main", "m"}, {"gone", "g"}},
                  {},
                  true,
                  Menus{{"gone", "g"}, {"main", "m"}}},
        FlushCase{"no_shell_snapshot", true, {}, {}, true, std::nullopt},
        FlushCase{
            "only_excluded_snapshots", true, {{"orders", "o"}}, {"orders"}, true, std::nullopt},
        // An open window kept out of the workspace is not written while it is open.
        FlushCase{"excluded_beside_others",
                  true,
                  {{"main", "m"}, {"orders", "o"}},
                  {"orders"},
                  true,
                  Menus{{"main", "m"}}},
        FlushCase{"empty_dock_cache", false, {{"main", "m"}}, {}, true, Menus{{"main", "m"}}},
        // No linked record: the stored groups are never replaced by the built-in ones.
        FlushCase{"no_linked_record", true, {{"main", "m"}}, {}, false, Menus{{"main", "m"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkspaceFlush, AnUnwritablePanelFileStopsTheFlushAfterTheDockLayouts) {
    FlushDesk desk;
    desk.cache_layout("main", "before");
    desk.cache_panel("main", "grid");
    desk.cache_shell("main", "m");
    desk.cache_linked_record();
    desk_put_file(desk.file("panels.json"),
                  R"({"workspace_id":"Classic","panel_snapshots":{},)"
                  R"("timestamps":{"create_time":"2026-01-01T00:00:00Z"}})");
    ImmutableFile frozen(desk.file("panels.json"));
    if (!frozen.ready()) GTEST_SKIP() << "the file system cannot freeze a file here";

    const auto flushed = desk.flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().error_code, "PV0003") << flushed.error().error_msg;
    EXPECT_TRUE(desk.has("dockview.json"));
    EXPECT_FALSE(desk.has("window_shell.json"));
    EXPECT_FALSE(desk.has("linked_window_state.json"));
    EXPECT_FALSE(desk.has("workspace.json"));
}

TEST(WorkspaceFlush, EachStepWritesTheCacheAsItStoodWhenTheStepRan) {
    FlushDesk desk;
    desk.cache_layout("main", "before");
    desk.cache_panel("main", "grid");
    desk.cache_shell("main", "before");
    std::optional<ozmira_shared::Result<void>> flushed;
    {
        // The panel step waits for this lock, after the dock layouts are written and before the
        // window shells are copied.
        auto held = desk.panels->tables().try_write();
        ASSERT_TRUE(held);
        auto task = desk.test.runtime.spawn(ws::persist_workspace_caches(desk.test.app));
        ASSERT_TRUE(holds_within([&] { return desk.panels->tables().waiters() == 1; }, kFlushWait));
        desk.cache_layout("main", "after");
        desk.cache_shell("main", "after");
        held.reset();
        auto joined = desk.test.runtime.block_on(task.join());
        ASSERT_TRUE(joined && *joined);
        flushed = std::move(**joined);
    }
    ASSERT_TRUE(*flushed) << flushed->error().error_msg;
    const auto dock = desk_file_bytes(desk.file("dockview.json"));
    EXPECT_NE(dock.find("before"), std::string::npos) << dock;
    EXPECT_EQ(dock.find("after"), std::string::npos) << dock;
    EXPECT_EQ(desk.shell_menus(), (Menus{{"main", "after"}}));
}

}  // namespace
}  // namespace ozmira_desktop_test
