// Application and per-user paths: the layout, the user folder, and the names that may not become
// folders.
#include "infra/persistence/app_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "infra/persistence/persistence.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::infra::persistence;
using ozmira_halvo::domain::metadata_dm::ContractSourceRecord;
using ozmira_halvo::domain::metadata_dm::ContractSourcesFile;

class Paths : public ::testing::Test {
protected:
    AppPaths paths(std::optional<std::string> user) const {
        // The callback owns a copy of the user, so the AppPaths returned here does not depend on
        // the argument's lifetime.
        return AppPaths(dir_ / "config", dir_ / "data", [user] { return user; });
    }
    // The path relative to the configuration folder, or the error summary.
    std::string relative(const ozmira_shared::Result<fs::path>& path) const {
        if (!path) return error_summary(path.error());
        // Also works for paths that do not exist, which most of these tests rely on.
        return fs::relative(*path, dir_ / "config").string();
    }
    TempFolder dir_;
};

TEST_F(Paths, LayoutUnderTheConfigurationFolder) {
    // The blanks around the name include a no-break space (U+00A0); trimming must remove that too
    // for the folder to be "Alice".
    const AppPaths alice = paths(std::string(" \u00a0Alice\t"));
    EXPECT_EQ(alice.config_dir(), dir_ / "config");
    EXPECT_EQ(alice.data_dir(), dir_ / "data");
    EXPECT_EQ(relative(alice.app_config_path("settings.json")), "settings.json");
    EXPECT_EQ(relative(alice.app_config_subpath("bob", "broker_connections.json")),
              "bob/broker_connections.json");
    EXPECT_EQ(relative(alice.app_config_subpath("  bob  ", "monitor-alert-history")),
              "bob/monitor-alert-history");
    EXPECT_EQ(relative(alice.app_config_subpath("Bob Smith", "x.json")),
              "Bob Smith/x.json");  // inner spaces kept
    EXPECT_EQ(relative(alice.user_scoped_path("workspaces")), "Alice/workspaces");
    EXPECT_EQ(relative(alice.workspace_file_path("Classic", "dockview.json")),
              "Alice/workspaces/Classic/dockview.json");
    // Case is kept, so "alice" gets a path of its own, different from that of "Alice" above.
    EXPECT_EQ(relative(paths(std::string("alice")).user_scoped_path("workspaces")),
              "alice/workspaces");
    // Without a user the paths fall under "guest" instead of failing.
    EXPECT_EQ(relative(paths(std::nullopt).user_scoped_path("workspaces")), "guest/workspaces");
    EXPECT_FALSE(fs::exists(dir_ / "config"));  // computing a path creates nothing
}

TEST_F(Paths, LinkedWindowAndShellPathsCreateTheWorkspaceFolder) {
    const AppPaths user = paths(std::string("u"));
    EXPECT_EQ(relative(user.linked_window_state_path("W")),
              "u/workspaces/W/linked_window_state.json");
    EXPECT_TRUE(fs::is_directory(dir_ / "config/u/workspaces/W"));
    EXPECT_EQ(relative(user.window_shell_file_path("V")), "u/workspaces/V/window_shell.json");
    EXPECT_TRUE(fs::is_directory(dir_ / "config/u/workspaces/V"));

    // A folder that cannot be created still yields the path; the next save reports it.
    write_file(dir_ / "config/u/workspaces/X", "a file where the folder should be");
    EXPECT_EQ(relative(user.linked_window_state_path("X")),
              "u/workspaces/X/linked_window_state.json");
}

TEST_F(Paths, NamesThatCannotBeFoldersAreRefused) {
    const std::string refused = "PV0002 key=PV0002 detail=invalid folder name";
    const AppPaths user = paths(std::string("u"));
    // Covers empty and blank names, the dot names, both kinds of separator, an absolute path, and
    // two file names that are reserved in the configuration folder.
    for (const char* name : {"", "   ", ".", "..", "a/b", "/etc", "..\\x", "settings.json",
                             "adapter_instances.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(relative(user.app_config_subpath(name, "x.json")), refused);
    }
    // The length is given explicitly because a plain literal would end at the NUL and leave "a",
    // which is a valid name.
    EXPECT_EQ(relative(user.app_config_subpath(std::string("a\0b", 3), "x.json")), refused);
    // In the workspaces folder the reserved names are different ones: "meta.json" and "backup".
    for (const char* id : {"", ".", "..", "../other", "meta.json", "backup", "a/b"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(relative(user.workspace_file_path(id, "workspace.json")), refused);
        EXPECT_EQ(relative(user.linked_window_state_path(id)), refused);
    }
    // The second part is checked as well; otherwise a valid folder followed by "../settings.json"
    // would climb back out of it.
    EXPECT_EQ(relative(user.app_config_subpath("u", "../settings.json")), refused);
    // The name supplied by the user callback goes through the same check as one passed in.
    EXPECT_EQ(relative(paths(std::string("..")).user_scoped_path("workspaces")), refused);
    // The names the program uses are reserved only in their own folder.
    EXPECT_EQ(relative(user.app_config_subpath("backup", "x.json")), "backup/x.json");
    EXPECT_EQ(relative(user.workspace_file_path("settings.json", "workspace.json")),
              "u/workspaces/settings.json/workspace.json");
    // linked_window_state_path creates its folder when it accepts an id, so the missing folder
    // shows that ids are refused before anything is created.
    EXPECT_FALSE(fs::exists(dir_ / "config"));
}

// Exchange, product and code are fixed, so two rows are equal exactly when type, instance and term
// are.
ContractSourceRecord row(std::string type, std::string instance, std::string term = "202503") {
    return {std::move(type), std::move(instance), "CME", "ES", std::move(term), "ESH5"};
}

TEST_F(Paths, MergingContractSourcesKeepsTheRowsSortedAndEachOnce) {
    const AppPaths user = paths(std::string("u"));
    const fs::path file = dir_ / "config/u/contract_sources.json";

    // The user " u " is trimmed to the folder "u". There is no file yet, so the merge starts from
    // nothing; of the three rows the repeated vkm/b is stored once, and cqg sorts ahead of it.
    ASSERT_TRUE(
        merge_contract_sources(user, " u ", {row("vkm", "b"), row("cqg", "a"), row("vkm", "b")}));
    auto stored = load_json_or_backup<ContractSourcesFile>(file);
    // Two separate conditions: the load succeeded, and there was a file to load. Both must hold
    // before the double dereference.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->records,
              (std::vector<ContractSourceRecord>{row("cqg", "a"), row("vkm", "b")}));

    // Merging adds to what is stored: two old and two new rows make four. The term "20250" sorts
    // before "202503" because it is a prefix of it.
    ASSERT_TRUE(merge_contract_sources(user, "u", {row("cqg", "a", "20250"), row("ctp", "c")}));
    stored = load_json_or_backup<ContractSourcesFile>(file);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->records,
              (std::vector<ContractSourceRecord>{row("cqg", "a", "20250"), row("cqg", "a"),
                                                 row("ctp", "c"), row("vkm", "b")}));

    // A damaged file without backups blocks the merge and stays as it is.
    write_file(file, "{\"records\": [");
    // Starting from an empty list here would replace the damaged file with the single new row and
    // lose whatever could still be recovered from it.
    auto merged = merge_contract_sources(user, "u", {row("tt", "z")});
    ASSERT_FALSE(merged);
    EXPECT_EQ(error_summary(merged.error()), "PV0004 key=PV0004 detail=No valid backup found");
    EXPECT_EQ(read_file(file), "{\"records\": [");
}

TEST_F(Paths, AlertHistoryWritesArePairedWithTheirUsersFolders) {
    // There is no current user, yet no "guest" folder appears below: each write brings its own
    // user.
    const AppPaths user = paths(std::nullopt);
    // The payload type is a template parameter, so plain numbers are enough to follow which write
    // ends up with which folder.
    std::vector<AlertHistoryWrite<int>> writes = {{1, "alice"}, {2, " bob "}};
    auto paired = monitor_alert_history_dir(user, writes);
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->size(), 2u);
    // The pairs keep the order of the writes, and the user name is trimmed for the folder: " bob "
    // gives "bob".
    EXPECT_EQ((*paired)[0], std::make_pair(dir_ / "config/alice/monitor-alert-history", 1));
    EXPECT_EQ((*paired)[1], std::make_pair(dir_ / "config/bob/monitor-alert-history", 2));
    // One bad name fails the whole batch, although the two writes before it are valid.
    writes.push_back({3, "../x"});
    EXPECT_FALSE(monitor_alert_history_dir(user, writes));
}

}  // namespace
