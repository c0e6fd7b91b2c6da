// The workspace list at start-up: seeded, normalised and written back, reconciled with the
// workspace folders on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "../common/unremovable_folder.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/window_services/workspace_manager.hpp"

namespace fs = std::filesystem;
namespace ws = ozmira_halvo::services::window_services;
using ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile;
using ozmira_halvo::state::workspace_state::WorkspaceMetaState;

namespace {

// Gives each test its own folder, path set and empty list state, so that the tests share neither
// files nor memory.
class WorkspaceMeta : public ::testing::Test {
protected:
    // The callback given to paths_ returns no name, and the tests expect the list under "guest" in
    // that case.
    fs::path workspaces() const { return dir_.path() / "config" / "guest" / "workspaces"; }
    // A failed read and a missing list both come back as nullopt, so comparing with an expected
    // list fails in either case.
    std::optional<WorkspaceMetaFile> on_disk() const {
        auto read = ozmira_halvo::infra::persistence::load_json_or_backup<WorkspaceMetaFile>(
            workspaces() / "meta.json");
        return read ? *read : std::nullopt;
    }

    // This must stay declared before paths_: members are initialised in declaration order, and
    // paths_ is built from this folder's path.
    ozmira_shared::testing::TempFolder dir_;
    ozmira_halvo::infra::persistence::AppPaths paths_{dir_.path() / "config", dir_.path() / "data",
                                                      [] { return std::optional<std::string>(); }};
    WorkspaceMetaState state_;
};

}  // namespace

TEST_F(WorkspaceMeta, WithNothingOnDiskTheBuiltInWorkspaceIsSeeded) {
    ASSERT_TRUE(ws::load_or_seed_workspace_meta(paths_, state_));
    // State and disk are both checked, because seeding has to write the list as well as hold it in
    // memory.
    const WorkspaceMetaFile expected{"Classic", {"Classic"}};
    EXPECT_EQ(state_.read(), expected);
    EXPECT_EQ(on_disk(), expected);
}

TEST_F(WorkspaceMeta, AListIsNormalisedAndWrittenBackInNormalForm) {
    fs::create_directories(workspaces());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the load below reads it.
    std::ofstream(workspaces() / "meta.json")
        << R"({"last_active": null, "available": ["zeta", "Alpha", "Alpha"]})";
    ASSERT_TRUE(ws::load_or_seed_workspace_meta(paths_, state_));
    // The second "Alpha" is dropped, the built-in "Classic" is added, the names are put in order,
    // and a null last_active falls back to "Classic".
    const WorkspaceMetaFile expected{"Classic", {"Alpha", "Classic", "zeta"}};
    EXPECT_EQ(state_.read(), expected);
    EXPECT_EQ(on_disk(), expected);
}

TEST_F(WorkspaceMeta, NonEmptyFoldersAreAdoptedAndEmptyOnesRemoved) {
    // "kept" has a file but is not in the list, "empty" is neither filled nor listed,
    // "listed-but-empty" is listed without content, and "backup" is empty too but must be spared.
    // The list also names "gone", which has no folder.
    fs::create_directories(workspaces() / "kept");
    std::ofstream(workspaces() / "kept" / "workspace.json") << "{}";
    fs::create_directories(workspaces() / "empty");
    fs::create_directories(workspaces() / "listed-but-empty");
    fs::create_directories(workspaces() / "backup");
    std::ofstream(workspaces() / "meta.json")
        << R"({"last_active": "kept", "available": ["listed-but-empty", "gone"]})";
    ASSERT_TRUE(ws::load_or_seed_workspace_meta(paths_, state_));
    // Removing a folder does not remove its entry: "listed-but-empty" stays in the list, as does
    // "gone". "kept" is adopted from disk, and "backup" is not taken for a workspace.
    const WorkspaceMetaFile expected{"kept", {"Classic", "gone", "kept", "listed-but-empty"}};
    EXPECT_EQ(state_.read(), expected);
    EXPECT_FALSE(fs::exists(workspaces() / "empty"));
    EXPECT_FALSE(fs::exists(workspaces() / "listed-but-empty"));
    EXPECT_TRUE(fs::exists(workspaces() / "kept"));
    EXPECT_TRUE(fs::exists(workspaces() / "backup"));
}

TEST_F(WorkspaceMeta, AnUnreadableListIsOnlyReportedAndTheStateKeepsItsValue) {
    fs::create_directories(workspaces());
    std::ofstream(workspaces() / "meta.json") << "[broken";
    // A value that neither seeding nor normalising would produce, since it lacks "Classic".
    // Finding it unchanged proves that the load did not touch the state.
    state_.replace(WorkspaceMetaFile{"x", {"x"}});
    ASSERT_TRUE(ws::load_or_seed_workspace_meta(paths_, state_));
    EXPECT_EQ(state_.read(), (WorkspaceMetaFile{"x", {"x"}}));
    // Read as raw text, because the point is that the broken bytes are still there and have not
    // been replaced by a seeded list.
    std::ifstream in(workspaces() / "meta.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "[broken");
}

// An empty workspace folder that cannot be removed: the folder error is returned, and the list is
// still seeded (and written when the folder beside it can take the file), so the program starts
// with its built-in workspace instead of none.
TEST_F(WorkspaceMeta, AnUnremovableEmptyFolderIsReturnedAndTheListIsStillSeeded) {
    // A filled folder beside the stuck one. It would be adopted in a normal load, so its absence
    // from the seeded list shows that the folder error held adoption back.
    fs::create_directories(workspaces() / "kept");
    std::ofstream(workspaces() / "kept" / "workspace.json") << "{}";
    ozmira_desktop_test::UnremovableFolder stuck(workspaces() / "stuck");
    if (!stuck.ready()) GTEST_SKIP() << "no way to make a folder unremovable here";

    auto loaded = ws::load_or_seed_workspace_meta(paths_, state_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().error_code, "WN0001");
    EXPECT_NE(loaded.error().error_msg.find("Failed to remove empty orphan workspace directory"),
              std::string::npos)
        << loaded.error().error_msg;
    const WorkspaceMetaFile seeded{"Classic", {"Classic"}};
    EXPECT_EQ(state_.read(), seeded) << "the folders are not adopted until they can be reconciled";
    // The stuck folder may be made so by closing its parent to writing. Then meta.json cannot be
    // written either, and just the state can be checked.
    if (stuck.parent_writable()) {
        EXPECT_EQ(on_disk(), seeded);
    }
    EXPECT_TRUE(fs::exists(stuck.path()));

    // Once the folder can go, the next load reconciles as usual.
    stuck.release();
    // The same state and paths are used again, so this also shows that the failed load left
    // nothing that blocks a later one. "kept" is adopted now.
    ASSERT_TRUE(ws::load_or_seed_workspace_meta(paths_, state_));
    EXPECT_EQ(state_.read(), (WorkspaceMetaFile{"Classic", {"Classic", "kept"}}));
    EXPECT_FALSE(fs::exists(workspaces() / "stuck"));
}

// A list read from disk keeps every id it names when the folders cannot be reconciled.
TEST_F(WorkspaceMeta, AnUnremovableEmptyFolderKeepsTheListAsRead) {
    fs::create_directories(workspaces());
    std::ofstream(workspaces() / "meta.json")
        << R"({"last_active": "Mine", "available": ["Mine", "Other"]})";
    ozmira_desktop_test::UnremovableFolder stuck(workspaces() / "stuck");
    if (!stuck.ready()) GTEST_SKIP() << "no way to make a folder unremovable here";
    EXPECT_FALSE(ws::load_or_seed_workspace_meta(paths_, state_));
    // "Classic" is still added although the call fails, so the list is normalised even then.
    // "stuck" does not enter it, and "Mine" stays the active one.
    EXPECT_EQ(state_.read(), (WorkspaceMetaFile{"Mine", {"Classic", "Mine", "Other"}}));
}
