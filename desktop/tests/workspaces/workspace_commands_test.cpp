// The four workspace commands over real folders: their id checks, what they leave on disk and in
// the held list, and what a failed step leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/workspace_state/workspace_change_gate.hpp"
#include "workspace_app.hpp"

namespace fs = std::filesystem;
namespace ws = ozmira_halvo::services::window_services;
namespace pdtos = ozmira_halvo::infra::persistence::dtos;
using ozmira_desktop_test::put_workspace_file;
using ozmira_desktop_test::workspace_file_bytes;
using ozmira_desktop_test::workspace_record;
using ozmira_desktop_test::WorkspaceApp;
using ozmira_halvo::dtos::window_dtos::CreateWorkspaceRequest;
using ozmira_halvo::dtos::window_dtos::RenameWorkspaceRequest;
using ozmira_halvo::dtos::window_dtos::SwitchWorkspaceRequest;
using ozmira_halvo::dtos::window_dtos::WorkspaceSummaryDto;

namespace {

std::vector<std::string> held_ids(const WorkspaceApp& a) {
    return a.meta->read().available;
}

bool holds_id(const WorkspaceApp& a, const std::string& id) {
    const auto ids = held_ids(a);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

TEST(WorkspaceCommands, IdsThatAreNoPlainFolderNameOrAreClassicAreRefused) {
    struct Case {
        std::string id;
        std::string message;
        std::optional<std::string> key;
    };
    const std::string single = "Workspace id must be a single folder name";
    const std::string protected_text = "Classic workspace cannot be renamed or deleted.";
    const std::string too_long = "Workspace id is too long (at most 255 bytes)";
    std::string accents;
    for (int i = 0; i < 128; ++i) accents += "\xc3\xa9";  // 128 characters, 256 bytes
    const Case cases[] = {
        {std::string(256, 'w'), too_long, std::nullopt},
        {std::string(4096, 'w'), too_long, std::nullopt},
        {accents, too_long, std::nullopt},
        {"", "Workspace id is required", std::nullopt},
        {" \t\n", "Workspace id is required", std::nullopt},
        {"a/b", single, std::nullopt},
        {"a\\b", single, std::nullopt},
        {"c:", single, std::nullopt},
        {".", single, std::nullopt},
        {"..", single, std::nullopt},
        {"backup", single, std::nullopt},
        {"meta.json", single, std::nullopt},
        {std::string("a\0b", 3), single, std::nullopt},
        {"Classic", protected_text, "WN0001.workspaceProtected"},
        {" cLASSIC ", protected_text, "WN0001.workspaceProtected"},
    };
    WorkspaceApp a;
    fs::create_directories(a.workspaces() / "backup");
    put_workspace_file(a.workspaces() / "backup" / "2024-05-01T08-00-00_meta.json", "{}");
    for (const auto& c : cases) {
        auto created = ws::create_workspace(a.app, CreateWorkspaceRequest{c.id});
        ASSERT_FALSE(created) << c.id;
        EXPECT_EQ(created.error().error_code, "WN0001");
        EXPECT_EQ(created.error().error_msg, c.message) << c.id;
        EXPECT_EQ(created.error().error_key, c.key) << c.id;
        auto renamed = ws::rename_workspace(a.app, RenameWorkspaceRequest{"Classic", c.id});
        ASSERT_FALSE(renamed) << c.id;
        // The protected source is named before the target is looked at, unless the target is bad.
        auto deleted = ws::delete_workspace(a.app, SwitchWorkspaceRequest{c.id});
        EXPECT_FALSE(deleted) << c.id;
    }
    // Nothing was made, and the list's own backups are where they were.
    EXPECT_EQ(held_ids(a), (std::vector<std::string>{"Classic"}));
    EXPECT_TRUE(fs::exists(a.workspaces() / "backup" / "2024-05-01T08-00-00_meta.json"));
    EXPECT_FALSE(fs::exists(a.workspaces() / "a"));
    EXPECT_FALSE(fs::exists(a.workspaces() / "c:"));
}

// The longest id a folder may have is taken; one byte more is an invalid id, not a file error.
TEST(WorkspaceCommands, AnIdOfTheLongestFolderNameIsTaken) {
    WorkspaceApp a;
    const std::string longest(255, 'w');
    auto created = ws::create_workspace(a.app, CreateWorkspaceRequest{longest});
    ASSERT_TRUE(created) << created.error().error_msg;
    EXPECT_TRUE(fs::exists(a.folder(longest) / "workspace.json"));
    EXPECT_TRUE(ws::is_plain_workspace_folder(longest));
    EXPECT_FALSE(ws::is_plain_workspace_folder(longest + "w"));
}

// Only a command that changes the list writes it (and backs the old one up): listings, refused
// commands and a rename to the same id leave the file and its backups alone.
TEST(WorkspaceCommands, CommandsThatChangeNothingLeaveTheListsFileAlone) {
    WorkspaceApp a;
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"Desk"}));
    const fs::path file = a.workspaces() / "meta.json";
    // Every file of the list, made old: a write or a new backup gives a file of now.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(file, old_time);
    for (const auto& entry : fs::directory_iterator(a.workspaces() / "backup"))
        fs::last_write_time(entry.path(), old_time);
    const auto files = [&] {
        std::vector<std::pair<std::string, fs::file_time_type>> found{
            {"meta.json", fs::last_write_time(file)}};
        for (const auto& entry : fs::directory_iterator(a.workspaces() / "backup"))
            found.emplace_back(entry.path().filename().string(), fs::last_write_time(entry.path()));
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto written = files();
    const auto written_bytes = workspace_file_bytes(file);
    const std::vector<std::pair<const char*, std::function<bool()>>> unchanging = {
        {"a listing", [&] { return !ws::list_workspaces(a.app).empty(); }},
        {"a create of a listed id",
         [&] { return !ws::create_workspace(a.app, CreateWorkspaceRequest{"Desk"}); }},
        {"a create of Classic",
         [&] { return !ws::create_workspace(a.app, CreateWorkspaceRequest{"Classic"}); }},
        {"a create of a bad id",
         [&] { return !ws::create_workspace(a.app, CreateWorkspaceRequest{"a/b"}); }},
        {"a delete of an unknown id",
         [&] { return !ws::delete_workspace(a.app, SwitchWorkspaceRequest{"gone"}); }},
        {"a rename of Classic",
         [&] {
             return !ws::rename_workspace(a.app, RenameWorkspaceRequest{"Classic", "x"});
         }},
        {"a rename to the same id",
         [&] {
             return static_cast<bool>(
                 ws::rename_workspace(a.app, RenameWorkspaceRequest{"Desk", "Desk"}));
         }},
    };
    for (const auto& [name, command] : unchanging) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(command());
        EXPECT_TRUE(files() == written) << "the list or a backup was written again";
        EXPECT_EQ(workspace_file_bytes(file), written_bytes);
    }
    // A change still writes, and backs the file before it up.
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"Spreads"}));
    EXPECT_GT(fs::last_write_time(file), old_time);
    const auto now = files();
    EXPECT_EQ(std::count_if(now.begin(), now.end(),
                            [&](const auto& entry) {
                                return entry.first != "meta.json" && entry.second > old_time;
                            }),
              1);
    EXPECT_TRUE(holds_id(a, "Spreads"));
}

TEST(WorkspaceCommands, ListingSortsByBytesAndAlwaysHoldsClassicAndTheActiveWorkspace) {
    WorkspaceApp a;
    put_workspace_file(a.folder("beta") / "workspace.json", "{}");
    put_workspace_file(a.folder("Alpha") / "workspace.json", "{}");
    a.workspace->set_active("zz-active", "zz-active");
    EXPECT_EQ(ws::list_workspaces(a.app),
              (std::vector<WorkspaceSummaryDto>{
                  {"Alpha", false}, {"Classic", false}, {"beta", false}, {"zz-active", true}}));
    // An unreadable list is only reported: the held one and the built-in ids still answer.
    put_workspace_file(a.workspaces() / "meta.json", "{unreadable");
    fs::remove_all(a.workspaces() / "backup");
    a.meta->replace({});
    EXPECT_EQ(ws::list_workspaces(a.app),
              (std::vector<WorkspaceSummaryDto>{{"Classic", false}, {"zz-active", true}}));
}

TEST(WorkspaceCommands, CreateMakesATrimmedUnopenedWorkspaceWithItsThreeFiles) {
    WorkspaceApp a;
    fs::create_directories(a.folder("Desk"));  // an empty leftover does not block the id
    auto created = ws::create_workspace(a.app, CreateWorkspaceRequest{"  Desk \t"});
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, (WorkspaceSummaryDto{"Desk", false}));
    for (const char* name : {"workspace.json", "dockview.json", "window_shell.json"})
        EXPECT_TRUE(fs::exists(a.folder("Desk") / name)) << name;
    EXPECT_TRUE(holds_id(a, "Desk"));
    EXPECT_EQ(a.meta->read().last_active, "Classic");
    EXPECT_EQ(a.workspace->active().id, "Classic");

    auto again = ws::create_workspace(a.app, CreateWorkspaceRequest{"Desk"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error_msg, "Workspace 'Desk' already exists");
    // A folder with content that the list never named is adopted, so it is taken too.
    put_workspace_file(a.folder("Found") / "notes.txt", "mine");
    auto found = ws::create_workspace(a.app, CreateWorkspaceRequest{"Found"});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().error_msg, "Workspace 'Found' already exists");
    EXPECT_EQ(workspace_file_bytes(a.folder("Found") / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(a.folder("Found") / "workspace.json"));
}

TEST(WorkspaceCommands, DeleteRemovesFolderAndIdButNeverTheActiveWorkspace) {
    WorkspaceApp a;
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"old"}));
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"open"}));
    a.workspace->set_active("open", "open");

    auto active = ws::delete_workspace(a.app, SwitchWorkspaceRequest{"open"});
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().error_msg, "Cannot delete the active workspace. Switch first.");
    EXPECT_TRUE(fs::exists(a.folder("open") / "workspace.json"));

    auto unknown = ws::delete_workspace(a.app, SwitchWorkspaceRequest{"unknown"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().error_msg, "Workspace 'unknown' does not exist");

    ASSERT_TRUE(ws::delete_workspace(a.app, SwitchWorkspaceRequest{" old "}));
    EXPECT_FALSE(fs::exists(a.folder("old")));
    EXPECT_FALSE(holds_id(a, "old"));

    // A listed workspace whose folder is gone only leaves the list.
    a.meta->replace({"Classic", {"Classic", "ghost", "open"}});
    ASSERT_TRUE(ws::persist_workspace_meta(*a.paths, *a.meta, a.meta->read()));
    ASSERT_TRUE(ws::delete_workspace(a.app, SwitchWorkspaceRequest{"ghost"}));
    EXPECT_EQ(held_ids(a), (std::vector<std::string>{"Classic", "open"}));
}

TEST(WorkspaceCommands, RenameCopiesEveryFileUnderTheNewIdAndRemovesTheOldFolder) {
    WorkspaceApp a;
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"before"}));
    pdtos::LinkedWindowStateFile linked;
    linked.workspace_id = "before";
    ASSERT_TRUE(ozmira_halvo::infra::persistence::save_json(
        a.folder("before") / "linked_window_state.json", linked));
    ASSERT_TRUE(ozmira_halvo::infra::persistence::save_json(
        a.folder("before") / "panels.json", pdtos::PanelsStateFile{"before", {}, {}}));

    auto renamed = ws::rename_workspace(a.app, RenameWorkspaceRequest{"before", " after "});
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, (WorkspaceSummaryDto{"after", false}));
    EXPECT_FALSE(fs::exists(a.folder("before")));
    EXPECT_FALSE(holds_id(a, "before"));
    EXPECT_TRUE(holds_id(a, "after"));
    auto windows = workspace_record<pdtos::WorkspaceFile>(a.folder("after") / "workspace.json");
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->workspace_id, "after");
    EXPECT_EQ(windows->name, "before");
    EXPECT_EQ(
        workspace_record<pdtos::AllWindowsDockviewLayoutFile>(a.folder("after") / "dockview.json")
            ->workspace_id,
        "after");
    EXPECT_EQ(
        workspace_record<pdtos::PanelsStateFile>(a.folder("after") / "panels.json")->workspace_id,
        "after");
    EXPECT_EQ(workspace_record<pdtos::LinkedWindowStateFile>(a.folder("after") /
                                                             "linked_window_state.json")
                  ->workspace_id,
              "after");
    EXPECT_FALSE(fs::exists(a.folder("after") / "backup"));

    // To itself: nothing changes.
    EXPECT_EQ(ws::rename_workspace(a.app, RenameWorkspaceRequest{"after", "after "}),
              ozmira_shared::Result<WorkspaceSummaryDto>(WorkspaceSummaryDto{"after", false}));
    // Onto a workspace that exists, or to Classic: refused, both kept.
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"other"}));
    auto taken = ws::rename_workspace(a.app, RenameWorkspaceRequest{"after", "other"});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().error_msg, "Workspace 'other' already exists");
    auto classic = ws::rename_workspace(a.app, RenameWorkspaceRequest{"after", "classic"});
    ASSERT_FALSE(classic);
    EXPECT_EQ(classic.error().error_msg, "Workspace 'Classic' already exists");
    EXPECT_TRUE(fs::exists(a.folder("after") / "workspace.json"));
}

// What the user reads of a refusal: the right workspace named, and no "retry" where sending the
// same request again can only be refused again; a refusal that a retry mends keeps it.
TEST(WorkspaceCommands, EachRefusalNamesWhatIsWrongAndOffersARetryOnlyWhereOneCanHelp) {
    WorkspaceApp a;
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"Desk"}));
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"Other"}));
    a.workspace->set_active("Desk", "Desk");
    auto gate = std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceChangeGate>();
    a.app.manage(gate);
    struct Case {
        std::string name;
        std::function<ozmira_shared::Result<void>()> call;
        std::string message;
        std::optional<std::string> key;
        std::optional<std::string> action;
    };
    const auto create = [&](std::string id) {
        return [&a, id] {
            return ws::create_workspace(a.app, CreateWorkspaceRequest{id}).map([](auto&&) {});
        };
    };
    const auto rename = [&](std::string from, std::string to) {
        return [&a, from, to] {
            return ws::rename_workspace(a.app, RenameWorkspaceRequest{from, to}).map([](auto&&) {});
        };
    };
    const auto remove = [&](std::string id) {
        return [&a, id] { return ws::delete_workspace(a.app, SwitchWorkspaceRequest{id}); };
    };
    const std::string protected_text = "Classic workspace cannot be renamed or deleted.";
    const std::vector<Case> cases = {
        {"create without an id", create(" "), "Workspace id is required", {}, {}},
        {"create of no folder name",
         create("a/b"),
         "Workspace id must be a single folder name",
         {},
         {}},
        {"create of a listed id", create("Other"), "Workspace 'Other' already exists", {}, {}},
        {"create of Classic", create("CLASSIC"), protected_text, "WN0001.workspaceProtected", {}},
        {"rename onto Classic in another case",
         rename("Other", "classic"),
         "Workspace 'Classic' already exists",
         {},
         {}},
        {"rename onto a listed id",
         rename("Other", "Desk"),
         "Workspace 'Desk' already exists",
         {},
         {}},
        {"rename of Classic",
         rename("Classic", "Mine"),
         protected_text,
         "WN0001.workspaceProtected",
         {}},
        {"rename of no workspace",
         rename("nowhere", "Mine"),
         "Workspace 'nowhere' does not exist",
         {},
         {}},
        {"delete of the active one",
         remove("Desk"),
         "Cannot delete the active workspace. Switch first.",
         {},
         {}},
        {"delete of no workspace", remove("nowhere"), "Workspace 'nowhere' does not exist", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = c.call();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_code, "WN0001");
        EXPECT_EQ(refused.error().error_msg, c.message);
        EXPECT_EQ(refused.error().error_key, c.key);
        EXPECT_EQ(refused.error().error_action, c.action);
    }
    {
        SCOPED_TRACE("a rename while another change holds the gate");
        auto held = gate->try_hold_exclusive();
        ASSERT_TRUE(held);
        auto busy = rename("Other", "Mine")();
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().error_msg, "Another workspace change is in progress; try again");
        EXPECT_EQ(busy.error().error_action, "RETRY");
    }
    EXPECT_EQ(held_ids(a), (std::vector<std::string>{"Classic", "Desk", "Other"}));
}

TEST(WorkspaceCommands, RenamingTheActiveWorkspaceSavesItFirstAndMovesTheActiveId) {
    WorkspaceApp a;
    ASSERT_TRUE(ws::load_workspace_file(a.app, "live"));
    fs::remove(a.folder("live") /
               "workspace.json");  // only the save before the copy brings it back
    auto renamed = ws::rename_workspace(a.app, RenameWorkspaceRequest{"live", "moved"});
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, (WorkspaceSummaryDto{"moved", true}));
    EXPECT_EQ(a.workspace->active().id, "moved");
    EXPECT_EQ(a.workspace->active().name, "live");
    EXPECT_EQ(a.meta->read().last_active, "moved");
    auto windows = workspace_record<pdtos::WorkspaceFile>(a.folder("moved") / "workspace.json");
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->workspace_id, "moved");
}

TEST(WorkspaceCommands, RenamingAWorkspaceWithoutAFolderRenamesItInTheListOnly) {
    WorkspaceApp a;
    a.meta->replace({"ghost", {"Classic", "ghost"}});
    ASSERT_TRUE(ws::persist_workspace_meta(*a.paths, *a.meta, a.meta->read()));
    auto renamed = ws::rename_workspace(a.app, RenameWorkspaceRequest{"ghost", "spirit"});
    ASSERT_TRUE(renamed);
    EXPECT_EQ(held_ids(a), (std::vector<std::string>{"Classic", "spirit"}));
    EXPECT_EQ(a.meta->read().last_active, "spirit");
    EXPECT_FALSE(fs::exists(a.folder("spirit")));
}

TEST(WorkspaceCommands, AListThatCannotBeWrittenLeavesEveryWorkspaceAsItWas) {
    WorkspaceApp a;
    ASSERT_TRUE(ws::create_workspace(a.app, CreateWorkspaceRequest{"kept"}));
    const auto kept_before = workspace_file_bytes(a.folder("kept") / "workspace.json");
    ozmira_desktop_test::ImmutableFile frozen(a.workspaces() / "meta.json");
    if (!frozen.ready()) GTEST_SKIP() << "no immutable mark on this file system";
    const auto meta_before = workspace_file_bytes(a.workspaces() / "meta.json");

    EXPECT_FALSE(ws::create_workspace(a.app, CreateWorkspaceRequest{"new"}));
    EXPECT_FALSE(fs::exists(a.folder("new")));
    EXPECT_FALSE(ws::rename_workspace(a.app, RenameWorkspaceRequest{"kept", "renamed"}));
    EXPECT_FALSE(fs::exists(a.folder("renamed")));
    EXPECT_FALSE(ws::delete_workspace(a.app, SwitchWorkspaceRequest{"kept"}));
    EXPECT_EQ(workspace_file_bytes(a.folder("kept") / "workspace.json"), kept_before);
    EXPECT_EQ(workspace_file_bytes(a.workspaces() / "meta.json"), meta_before);
    EXPECT_TRUE(holds_id(a, "kept"));
}
