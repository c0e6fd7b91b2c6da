// The workspace list's value operations, the last-active write and the folder check.
#include <gtest/gtest.h>

#include "infra/persistence/persistence.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "workspace_app.hpp"

namespace fs = std::filesystem;
namespace ws = ozmira_halvo::services::window_services;
using ozmira_desktop_test::WorkspaceApp;
using ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile;

namespace {

// One call on the workspace list and the list it must give. `op` is a plain function pointer, so
// the lambdas cannot capture anything and each one spells out its own ids.
struct MetaOpCase {
    const char* what;
    WorkspaceMetaFile before;
    WorkspaceMetaFile (*op)(WorkspaceMetaFile);
    WorkspaceMetaFile after;
};

}  // namespace

TEST(WorkspaceMetaOps, EachOperationGivesTheListItShould) {
    // Each list is written as last active id, then the listed ids. The expected lists also show
    // the normal form: adding "A" to a list with no last active id and without "Classic" gives
    // "Classic" as last active and lists it. Sorting is a separate matter: an added id is sorted
    // in, a renamed one is not.
    const MetaOpCase cases[] = {
        {"an added id is sorted in among the others",
         {"zeta", {"zeta", "Classic"}},
         [](WorkspaceMetaFile v) { return ws::meta_with_added_workspace(std::move(v), "Alpha"); },
         {"zeta", {"Alpha", "Classic", "zeta"}}},
        {"adding a listed id changes nothing and leaves last active alone",
         {std::nullopt, {"A"}},
         [](WorkspaceMetaFile v) { return ws::meta_with_added_workspace(std::move(v), "A"); },
         {"Classic", {"A", "Classic"}}},
        {"removing the last active id makes Classic last active",
         {"B", {"A", "B", "Classic"}},
         [](WorkspaceMetaFile v) { return ws::meta_without_workspace(std::move(v), "B"); },
         {"Classic", {"A", "Classic"}}},
        {"removing another id keeps last active",
         {"A", {"A", "B", "Classic"}},
         [](WorkspaceMetaFile v) { return ws::meta_without_workspace(std::move(v), "B"); },
         {"A", {"A", "Classic"}}},
        {"a renamed id keeps its place until the next sort",
         {"A", {"A", "B", "Classic"}},
         [](WorkspaceMetaFile v) {
             // "B" is replaced where it stands, giving "A", "Z", "Classic". Sorted, "Z" would come
             // last.
             return ws::meta_with_renamed_workspace(std::move(v), "B", "Z");
         },
         {"A", {"A", "Z", "Classic"}}},
        {"renaming the last active id moves last active with it",
         {"B", {"B", "Classic"}},
         [](WorkspaceMetaFile v) {
             // The id occurs twice, as last active and in the list, and both have to change
             // together.
             return ws::meta_with_renamed_workspace(std::move(v), "B", "C");
         },
         {"C", {"C", "Classic"}}},
        {"renaming an unlisted id lists the new one",
         {"Classic", {"Classic"}},
         [](WorkspaceMetaFile v) {
             // "gone" is neither listed nor last active, so "new" is appended and last active
             // stays "Classic".
             return ws::meta_with_renamed_workspace(std::move(v), "gone", "new");
         },
         {"Classic", {"Classic", "new"}}},
        {"a last-active id that is not listed stays as it is",
         {"elsewhere", {"Classic"}},
         [](WorkspaceMetaFile v) { return ws::normalize_workspace_meta(std::move(v)); },
         {"elsewhere", {"Classic"}}},
    };
    // The operations take the list by value, so `before` is copied and the constant table stays as
    // written.
    for (const auto& c : cases) EXPECT_EQ(c.op(c.before), c.after) << c.what;
}

TEST(WorkspaceMetaOps, TheLastActiveWriteRecordsTheIdWithoutListingIt) {
    WorkspaceApp a;
    // Only the held list is set here, unsorted and without "Classic", so that the write has
    // something to bring into normal form.
    a.meta->replace({"Classic", {"b", "a"}});
    ASSERT_TRUE(ws::persist_meta_with_active(*a.paths, *a.meta, "x"));
    // Capitals sort before small letters, which puts "Classic" ahead of "a" and "b". "x" is last
    // active yet not listed.
    const WorkspaceMetaFile expected{"x", {"Classic", "a", "b"}};
    EXPECT_EQ(a.meta->read(), expected);
    auto on_disk = ozmira_halvo::infra::persistence::load_json_or_backup<WorkspaceMetaFile>(
        a.workspaces() / "meta.json");
    ASSERT_TRUE(on_disk && *on_disk);
    EXPECT_EQ(**on_disk, expected);
}

TEST(WorkspaceMetaOps, AFailedWriteLeavesTheHeldListAsItWas) {
    WorkspaceApp a;
    // The file has to exist before it can be marked immutable, so the list is seeded first.
    ASSERT_TRUE(ws::load_or_seed_workspace_meta(*a.paths, *a.meta));
    ozmira_desktop_test::ImmutableFile frozen(a.workspaces() / "meta.json");
    if (!frozen.ready()) GTEST_SKIP() << "no immutable mark on this file system";
    const auto before = a.meta->read();
    // The held list may change only once the file is written. The other order would leave memory
    // naming "other" while the disk still names the former workspace.
    EXPECT_FALSE(ws::persist_meta_with_active(*a.paths, *a.meta, "other"));
    EXPECT_EQ(a.meta->read(), before);
}

TEST(WorkspaceMetaOps, ADamagedListReadsFromItsBackupAndIsWrittenBackInNormalForm) {
    WorkspaceApp a;
    a.meta->replace({"Classic", {"Classic", "saved"}});
    ASSERT_TRUE(ws::persist_workspace_meta(*a.paths, *a.meta, {"saved", {"saved", "Classic"}}));
    // A second write puts the first into the backups; then the file itself is damaged.
    ASSERT_TRUE(ws::persist_workspace_meta(*a.paths, *a.meta, {"saved", {"saved", "Classic"}}));
    ozmira_desktop_test::put_workspace_file(a.workspaces() / "meta.json", "{broken");
    // Emptying the held list makes sure that the ids checked below were read from the disk and not
    // left over from the writes above.
    a.meta->replace({});
    ASSERT_TRUE(ws::load_or_seed_workspace_meta(*a.paths, *a.meta));
    EXPECT_EQ(a.meta->read(), (WorkspaceMetaFile{"saved", {"Classic", "saved"}}));
    // Recovery does not stop at memory: the damaged text itself has to be gone from the file.
    EXPECT_NE(ozmira_desktop_test::workspace_file_bytes(a.workspaces() / "meta.json"), "{broken");
}

TEST(WorkspaceMetaOps, TheFolderCheckTellsEmptyFromNotAndReportsAMissingFolder) {
    ozmira_shared::testing::TempFolder dir;
    fs::create_directories(dir.path() / "empty");
    fs::create_directories(dir.path() / "holds-backup" / "backup");
    // True means empty. A folder that holds only a "backup" folder is not empty.
    EXPECT_EQ(ws::inspect_workspace_dir(dir.path() / "empty"), ozmira_shared::Result<bool>(true));
    EXPECT_EQ(ws::inspect_workspace_dir(dir.path() / "holds-backup"),
              ozmira_shared::Result<bool>(false));
    // A missing folder is an error here, not an empty one, whereas removing an empty folder
    // accepts a missing one.
    auto missing = ws::inspect_workspace_dir(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_code, "WN0001");
    EXPECT_NE(missing.error().error_msg.find("Failed to inspect workspace directory"),
              std::string::npos);
}
