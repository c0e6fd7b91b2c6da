// The lines the store logs when it falls back to backups and rotates them, in a child process of
// their own (the logging facility is installed once per process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::infra::persistence;
using ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile;

// The messages of the child's log lines, without time and level.
std::vector<std::string> messages(const std::string& out) {
    // The cut falls just after the first "Z " and the spaces behind it, so "...Z  INFO text"
    // becomes "INFO text": the level stays in the message and the expected strings below start
    // with it. A line without "Z " is kept whole, so unexpected output shows up in the comparison.
    std::vector<std::string> lines;
    for (const std::string& line : ozmira_test::split_lines(out)) {
        const auto at = line.find("Z ");
        lines.push_back(at == std::string::npos ? line
                                                : line.substr(line.find_first_not_of(' ', at + 2)));
    }
    return lines;
}

// The compared text must not depend on who runs the test: the child's level should come from the
// "info" passed to init_logging, not from an inherited RUST_LOG, and colour codes would break the
// exact comparison.
ozmira_test::ChildOptions plain() {
    ozmira_test::ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    return options;
}

TEST(StoreLog, FallingBackNamesTheDamageAndEachBackupTried) {
    TempFolder dir;
    const fs::path path = dir / "meta.json";
    write_file(path, "{");
    write_file(dir / "backup/2025-01-01T10-00-00_meta.json",
               *pretty_json(WorkspaceMetaFile{"w", {}}));
    // Only the older backup is aged, so the one written next is the newest by modification time as
    // well as by name and has to be tried first.
    age_file(dir / "backup/2025-01-01T10-00-00_meta.json", std::chrono::seconds(100));
    write_file(dir / "backup/2025-01-02T10-00-00_meta.json", "[");
    // The child reports through its exit code: 0 only when the load succeeded and also returned a
    // record, which here must come from the older backup.
    const auto child = ozmira_test::run_in_child(
        [&] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            auto loaded = load_json_or_backup<WorkspaceMetaFile>(path);
            return loaded && *loaded ? 0 : 1;
        },
        plain());
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string newer = (dir / "backup/2025-01-02T10-00-00_meta.json").string();
    const std::string older = (dir / "backup/2025-01-01T10-00-00_meta.json").string();
    // The whole list is compared, so an extra line, a missing one or another order fails the test
    // too.
    const std::vector<std::string> expected = {
        "WARN ⚠️ Failed to parse main file " + path.string() +
            ": EOF while parsing an object at line 1 column 1. Attempting backup...",
        "INFO 📦 Loading from backup: " + newer,
        "WARN ⚠️ Failed to parse backup " + newer +
            ": EOF while parsing a list at line 1 column 1. Trying an older one...",
        "INFO 📦 Loading from backup: " + older,
    };
    EXPECT_EQ(messages(child.out), expected);
}

TEST(StoreLog, ASilentLoadWhenThereIsNoFileAndLinesForEachBackupKeptOrRemoved) {
    TempFolder dir;
    const fs::path path = dir / "workspace.json";
    write_file(path, "{}");
    write_file(dir / "backup/2020-01-01T00-00-00_workspace.json", "old");
    // With a limit of 1, the copy made by the save pushes this old backup out, which yields one
    // line for the copy and one for the removal.
    age_file(dir / "backup/2020-01-01T00-00-00_workspace.json", std::chrono::hours(100));
    const auto child = ozmira_test::run_in_child(
        [&] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            auto none = load_json_or_backup<WorkspaceMetaFile>(dir / "missing.json");
            // The load must succeed without a record before the save runs. Since exactly two lines
            // are expected afterwards, the load of the missing file cannot have logged one.
            return none && !*none && save_with_backup(path, WorkspaceMetaFile{}, 1) ? 0 : 1;
        },
        plain());
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const auto lines = messages(child.out);
    ASSERT_EQ(lines.size(), 2u) << child.out;
    // Only the start is compared, because the name of the new backup carries the time of the save.
    EXPECT_EQ(lines[0].rfind("INFO 📦 Created backup: " + (dir / "backup/").string(), 0), 0u)
        << lines[0];
    EXPECT_EQ(lines[1], "INFO 🧹 Removed old backup: " +
                            (dir / "backup/2020-01-01T00-00-00_workspace.json").string());
}

}  // namespace
