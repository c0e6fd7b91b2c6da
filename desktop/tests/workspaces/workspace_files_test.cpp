// A workspace's folder and files: loading (seeding a missing workspace), the folder operations and
// the panel state a reopened window gets.
#include <gtest/gtest.h>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/general_state/dockview_state.hpp"
#include "workspace_app.hpp"

namespace fs = std::filesystem;
namespace ws = ozmira_halvo::services::window_services;
namespace pdtos = ozmira_halvo::infra::persistence::dtos;
using ozmira_desktop_test::put_workspace_file;
using ozmira_desktop_test::workspace_file_bytes;
using ozmira_desktop_test::workspace_record;
using ozmira_desktop_test::WorkspaceApp;

namespace {

// Id and name are pasted in without escaping, so they must not contain quotes or backslashes. The
// window list is empty, which tells such a file apart from a seeded one with its single "main"
// window.
std::string workspace_json(std::string_view id, std::string_view name) {
    return std::string(R"({"workspace_id": ")") + std::string(id) + R"(", "name": ")" +
           std::string(name) +
           R"(", "windows": [], "timestamps": {"create_time": "2024-05-01T08:00:00Z"}})";
}

}  // namespace

// Asking for no workspace at all must act like asking for "Classic". In both cases one load has to
// write the files, make the workspace active and record it in the workspace list.
TEST(WorkspaceFiles, AMissingWorkspaceIsSeededAndBecomesActiveAndLastActive) {
    struct Case {
        std::optional<std::string> asked;
        std::string id;
    };
    for (const Case& c : {Case{"fresh", "fresh"}, Case{std::nullopt, "Classic"}}) {
        // A new app for each case keeps the first case's folders, active workspace and list from
        // satisfying the second one's checks.
        WorkspaceApp a;
        auto file = ws::load_workspace_file(a.app, c.asked);
        ASSERT_TRUE(file) << c.id;
        // A seeded workspace has exactly one window. Its label doubles as its title, and it is
        // marked to be kept with the workspace.
        ASSERT_EQ(file->windows.size(), 1u);
        const auto& main = file->windows.front();
        EXPECT_EQ(main.label, "main");
        EXPECT_EQ(main.title, "main");
        EXPECT_EQ(main.url, "/main");
        EXPECT_EQ(main.z_index, 1u);
        EXPECT_TRUE(main.persist_workspace);
        EXPECT_EQ(file->workspace_id, c.id);
        EXPECT_EQ(file->name, c.id);

        auto windows = workspace_record<pdtos::WorkspaceFile>(a.folder(c.id) / "workspace.json");
        ASSERT_TRUE(windows) << c.id;
        // What the caller gets and what was written must agree, or the first reopening would show
        // other windows than the first opening did.
        EXPECT_EQ(windows->windows, file->windows);
        auto pages =
            workspace_record<pdtos::AllWindowsDockviewLayoutFile>(a.folder(c.id) / "dockview.json");
        ASSERT_TRUE(pages);
        EXPECT_TRUE(pages->dockview_layouts.contains("main"));
        auto shells = workspace_record<pdtos::AllWindowsWindowShellLayoutFile>(a.folder(c.id) /
                                                                               "window_shell.json");
        ASSERT_TRUE(shells);
        const auto& shell = shells->window_shell_layouts.at("main").snapshot;
        EXPECT_EQ(shell.active_menu, "dashboard");
        EXPECT_FALSE(shell.collapsed);
        EXPECT_TRUE(shell.show_sidebar);
        EXPECT_EQ(shell.linked_group_id, std::nullopt);
        // Panel state has no default to seed, so its file must not appear yet.
        EXPECT_FALSE(fs::exists(a.folder(c.id) / "panels.json"));

        EXPECT_EQ(a.workspace->active().id, c.id);
        EXPECT_EQ(a.meta->read().last_active, c.id);
        // The list is copied into a local so that `begin` and `end` belong to the same container.
        const auto listed = a.meta->read().available;
        EXPECT_NE(std::find(listed.begin(), listed.end(), c.id), listed.end());
    }
}

// This is the state after a workspace folder has been copied by hand: the file inside still names
// the workspace it was copied from. The folder decides the id, while the display name is taken
// from the file.
TEST(WorkspaceFiles, AFileNamingAnotherWorkspaceLoadsUnderTheFolderItCameFrom) {
    WorkspaceApp a;
    put_workspace_file(a.folder("copy") / "workspace.json",
                       workspace_json("original", "Original name"));
    // The workspace named by the copied file exists too. Without it, a save that went to the wrong
    // folder could not be told by changed bytes.
    put_workspace_file(a.folder("original") / "workspace.json",
                       workspace_json("original", "Original"));
    const auto original_before = workspace_file_bytes(a.folder("original") / "workspace.json");

    auto file = ws::load_workspace_file(a.app, "copy");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->workspace_id, "copy");
    EXPECT_EQ(a.workspace->active().id, "copy");
    EXPECT_EQ(a.workspace->active().name, "Original name");
    EXPECT_EQ(a.meta->read().last_active, "copy");

    // Its next save goes to its own folder; the other workspace is never touched.
    ASSERT_TRUE(ws::persist_active_workspace(a.app));
    // Saving also corrects the id inside the file: it said "original" before and has to say "copy"
    // now, with the name kept.
    auto saved = workspace_record<pdtos::WorkspaceFile>(a.folder("copy") / "workspace.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->workspace_id, "copy");
    EXPECT_EQ(saved->name, "Original name");
    EXPECT_EQ(workspace_file_bytes(a.folder("original") / "workspace.json"), original_before);
}

TEST(WorkspaceFiles, SeedingLeavesEveryExistingFileByteForByte) {
    WorkspaceApp a;
    // The dock and shell files are valid but hold no window. Seeding must take them as they are
    // and not add the "main" entry it gives a new workspace.
    const std::map<std::string, std::string> existing = {
        {"workspace.json", workspace_json("w", "w")},
        {"dockview.json",
         R"({"workspace_id": "w", "dockview_layouts": {}, "timestamps": {"create_time": "2024-05-01T08:00:00Z"}})"},
        {"window_shell.json",
         R"({"workspace_id": "w", "window_shell_layouts": {}, "timestamps": {"create_time": "2024-05-01T08:00:00Z"}})"},
    };
    for (const auto& [name, text] : existing) put_workspace_file(a.folder("w") / name, text);
    ASSERT_TRUE(ws::ensure_workspace_files(a.app, "w"));
    for (const auto& [name, text] : existing)
        EXPECT_EQ(workspace_file_bytes(a.folder("w") / name), text);
    // Comparing bytes would miss a file rewritten with equal text. A write that set the former
    // file aside would show up here as a backup folder.
    EXPECT_FALSE(fs::exists(a.folder("w") / "backup"));
}

TEST(WorkspaceFiles, AnUnreadableWindowListIsReturnedAndNothingBecomesActive) {
    WorkspaceApp a;
    // There is no backup folder to fall back on, so the damaged text has to surface as a load
    // error instead of being replaced by a seeded file.
    put_workspace_file(a.folder("bad") / "workspace.json", "{not json");
    auto file = ws::load_workspace_file(a.app, "bad");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().error_code, "PV0004");
    // "Classic" is what this new app had active before the call. The failed load must leave it
    // that way, so the window list has to be read before the active workspace is switched.
    EXPECT_EQ(a.workspace->active().id, "Classic");
    EXPECT_EQ(workspace_file_bytes(a.folder("bad") / "workspace.json"), "{not json");
}

TEST(WorkspaceFiles, FolderOperations) {
    WorkspaceApp a;
    // A workspace without a folder is removed without complaint.
    EXPECT_TRUE(ws::remove_workspace_dir(*a.paths, "never"));
    put_workspace_file(a.folder("full") / "workspace.json", "{}");
    // A file inside a subfolder shows that removal goes all the way down, unlike the cleaning of
    // empty folders below.
    put_workspace_file(a.folder("full") / "backup" / "old_workspace.json", "{}");
    EXPECT_TRUE(ws::remove_workspace_dir(*a.paths, "full"));
    EXPECT_FALSE(fs::exists(a.folder("full")));

    // Only an empty folder is cleaned: one holding just a backup folder stays.
    fs::create_directories(a.folder("holds-backup") / "backup");
    fs::create_directories(a.folder("empty"));
    // All three calls succeed, whether the folder was kept, deleted or never there. The result
    // only tells that no error came up, so the outcome is read from the disk afterwards.
    EXPECT_TRUE(ws::remove_empty_workspace_dir(a.folder("holds-backup")));
    EXPECT_TRUE(ws::remove_empty_workspace_dir(a.folder("empty")));
    EXPECT_TRUE(ws::remove_empty_workspace_dir(a.folder("missing")));
    EXPECT_TRUE(fs::exists(a.folder("holds-backup") / "backup"));
    EXPECT_FALSE(fs::exists(a.folder("empty")));
}

// The order matters in the second half: the partial folder has to go before the one set aside can
// take its name. Afterwards only `root` may be left.
TEST(WorkspaceFiles, AFailedResetOfEveryWorkspacePutsTheSetAsideFolderBack) {
    ozmira_shared::testing::TempFolder dir;
    const auto root = dir.path() / "workspaces";
    const auto aside = dir.path() / "workspaces.reset-backup";
    // With no folder set aside, the partial one is only deleted.
    put_workspace_file(root / "partial" / "workspace.json", "{}");
    ASSERT_TRUE(ws::restore_workspace_reset_backup(root, aside));
    EXPECT_FALSE(fs::exists(root));
    // With one, it takes the partial one's place.
    put_workspace_file(root / "partial" / "workspace.json", "{}");
    // The content is not JSON, so the restore has to succeed without reading the files it moves.
    put_workspace_file(aside / "kept" / "workspace.json", "kept");
    ASSERT_TRUE(ws::restore_workspace_reset_backup(root, aside));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(fs::exists(root / "partial"));
    EXPECT_EQ(workspace_file_bytes(root / "kept" / "workspace.json"), "kept");
}

TEST(WorkspaceFiles, APanelStateMapHoldsOnlyTheWindowsEntriesUnderTheirKeys) {
    pdtos::PanelStatePayload ui_state;
    ui_state.ui = pdtos::PanelUiState{"grid", std::nullopt, std::nullopt};
    // The fields are window label, dock layout key, panel id, component name and state. An empty
    // layout key and an empty state are both valid.
    const std::vector<pdtos::PanelSnapshot> entries = {
        {"w1", "", "p1", "orders", ui_state},
        {"w1", "d", "p2", "trades", {}},
        {"w2", "", "p3", "orders", ui_state},
    };
    auto map = ws::panel_state_map_for_window(entries, "w1");
    ASSERT_TRUE(map);
    // Keys are built as label, layout key and panel id joined by colons. An empty layout key
    // leaves its place empty: "w1", "" and "p1" give "w1::p1". An entry with no state is kept as
    // an empty object, and the entry of "w2" is left out.
    EXPECT_EQ(ozmira_shared::codec::value_text(*map),
              R"({"w1::p1":{"ui":{"type":"grid"}},"w1:d:p2":{}})");
    // A window without entries gets no map at all, not an empty one.
    EXPECT_EQ(ws::panel_state_map_for_window(entries, "w3"), std::nullopt);
}

// A reopened window's context: the opened workspace's id (not the id a copied file names), and
// only what the files hold for its own label, each part none when they hold nothing for it.
TEST(WorkspaceFiles, AStoredWindowContextCarriesOnlyItsOwnLabelsPartsUnderTheOpenedId) {
    pdtos::WorkspaceFile workspace;
    workspace.workspace_id = "Desk";
    pdtos::AllWindowsDockviewLayoutFile dockview;
    // The three side files name "Copied" while the window list names "Desk". Whichever file the id
    // is taken from therefore shows in the context.
    dockview.workspace_id = "Copied";
    dockview.dockview_layouts["w1"] = {"w1", {{"dashboard", ozmira_shared::codec::Value(1)}}};
    pdtos::PanelsStateFile panels;
    panels.workspace_id = "Copied";
    pdtos::PanelStatePayload ui_state;
    ui_state.ui = pdtos::PanelUiState{"grid", std::nullopt, std::nullopt};
    // The keys "a", "b" and "c" are arbitrary. Entries are matched by the label inside them, and
    // the keys must not turn up in the result.
    panels.panel_snapshots["a"] = {"w1", "", "p1", "orders", ui_state};
    panels.panel_snapshots["b"] = {"w1", "d", "p2", "trades", {}};
    panels.panel_snapshots["c"] = {"w2", "", "p3", "orders", ui_state};
    pdtos::AllWindowsWindowShellLayoutFile shells;
    shells.workspace_id = "Copied";
    pdtos::WindowShellLayout shell;
    shell.label = "w1";
    shell.snapshot.active_menu = "dashboard";
    shells.window_shell_layouts["w1"] = shell;

    // A missing part prints as "none", which keeps it apart from an empty object, printed as "{}".
    auto text = [](const std::optional<ozmira_shared::codec::Value>& value) {
        return value ? ozmira_shared::codec::value_text(*value) : std::string("none");
    };
    struct Case {
        std::string label;
        std::string layouts, panel_map, shell;
    };
    // Here a map entry carries the component name and panel id beside the state. An empty layout
    // key and an empty state are left out: "p1" has no `dockviewKey`, "p2" has no `panelState`.
    // The shell is different, as it writes an unset `linkedGroupId` as null. "w2" has a panel but
    // neither layouts nor a shell, so each part is looked up on its own.
    const Case cases[] = {
        {"w1", R"({"dashboard":1})",
         R"({"w1::p1":{"componentName":"orders","panelId":"p1","panelState":{"ui":{"type":"grid"}}},)"
         R"("w1:d:p2":{"componentName":"trades","dockviewKey":"d","panelId":"p2"}})",
         R"({"activeMenu":"dashboard","collapsed":false,"linkedGroupId":null,"showSidebar":false})"},
        {"w2", "none",
         R"({"w2::p3":{"componentName":"orders","panelId":"p3","panelState":{"ui":{"type":"grid"}}}})",
         "none"},
        {"w3", "none", "none", "none"},
    };
    for (const Case& c : cases) {
        const auto context =
            ws::stored_window_context(c.label, workspace, dockview, panels, shells);
        EXPECT_EQ(context.label, c.label);
        EXPECT_EQ(context.workspace_id, "Desk") << c.label;
        EXPECT_EQ(text(context.dockview_layouts), c.layouts) << c.label;
        EXPECT_EQ(text(context.panel_state_map), c.panel_map) << c.label;
        EXPECT_EQ(text(context.window_shell_layout), c.shell) << c.label;
        // These two parts are not filled from the stored files, whatever the label.
        EXPECT_EQ(context.dockview_panels, std::nullopt);
        EXPECT_EQ(context.parent_window, std::nullopt);
    }
    // Without any of the side files the context still has to come out, holding just the label and
    // the id. Comparing whole objects makes any other part that gets set fail.
    const auto bare =
        ws::stored_window_context("w1", workspace, std::nullopt, std::nullopt, std::nullopt);
    ozmira_halvo::domain::workspace_dm::WindowContext label_and_id;
    label_and_id.label = "w1";
    label_and_id.workspace_id = "Desk";
    EXPECT_EQ(bare, label_and_id);
}

TEST(WorkspaceFiles, ClearingTheDockLayoutCacheForgetsEveryWorkspacesWindowsButNoToken) {
    ozmira_halvo::state::general_state::DockviewCache cache;
    // Clearing a cache that holds nothing must be harmless.
    cache.clear();
    EXPECT_TRUE(cache.layouts.empty());
    // Layouts are nested by workspace id, window label and layout key. Two workspaces are filled
    // so that clearing only one of them would fail.
    cache.layouts["Classic"]["main"]["dashboard"] = ozmira_shared::codec::Value(1);
    cache.layouts["Desk"]["second"]["orders"] = ozmira_shared::codec::Value(2);
    cache.save_tokens["main"] = 7;
    cache.clear();
    EXPECT_TRUE(cache.layouts.empty());
    // A save begun before the switch is refused by the workspace it names, not by its token.
    EXPECT_EQ(cache.save_tokens.at("main"), 7U);
}
