// Several atomic replacements made as one step: each file's fate is its own (a failed sync or a
// taken name costs that file alone, never the others), nothing is renamed before its sync, and a
// batch given up leaves every target as it was and no temporary file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "infra/persistence/file_system.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using ozmira_halvo::infra::persistence::ReplaceBatch;
using ozmira_halvo::infra::persistence::ReplaceStep;
using ozmira_halvo::infra::persistence::ScopedFileSystemCalls;

std::atomic<int> g_batch_syncs{0};
std::atomic<int> g_batch_renames{0};
std::atomic<int> g_failing_sync{0};  // the 1-based sync that fails, 0: none

int batch_sync(int fd) {
    if (++g_batch_syncs == g_failing_sync.load()) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

int batch_rename(const char* from, const char* to) {
    ++g_batch_renames;
    return ::rename(from, to);
}

TEST(ReplaceBatch, EachFileSucceedsOrFailsAloneAndNothingIsLeftBehind) {
    struct Row {
        const char* name;
        int failing_sync;        // 0: none
        bool second_name_taken;  // something stands at the second file's temporary name
        std::vector<bool> replaced;
    };
    const Row rows[] = {
        {"all three", 0, false, {true, true, true}},
        {"the second file's sync fails", 2, false, {true, false, true}},
        {"the second file's temporary name is taken", 0, true, {true, false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_batch_syncs = 0;
        g_batch_renames = 0;
        g_failing_sync = row.failing_sync;
        const ScopedFileSystemCalls calls({batch_sync, ::fsync, batch_rename});
        TempFolder dir;
        std::vector<fs::path> targets;
        for (int i = 0; i < 3; ++i) {
            targets.push_back(dir / ("record-" + std::to_string(i) + ".json"));
            write_file(targets.back(), "old");
        }
        if (row.second_name_taken) write_file(dir / "record-1.json.tmp", "planted");

        ReplaceBatch batch;
        std::vector<bool> added;
        for (const auto& target : targets) {
            auto result = batch.add(target, target.string() + ".tmp", "new");
            if (!result) EXPECT_EQ(result.error().step, ReplaceStep::open_temporary);
            added.push_back(static_cast<bool>(result));
        }
        // Nothing is synced or renamed while the batch is being filled.
        EXPECT_EQ(g_batch_syncs.load(), 0);
        EXPECT_EQ(g_batch_renames.load(), 0);
        const auto results = batch.finish();
        ASSERT_EQ(results.size(),
                  static_cast<std::size_t>(std::count(added.begin(), added.end(), true)));
        // One rename for each file whose sync held.
        EXPECT_EQ(g_batch_renames.load(),
                  static_cast<int>(std::count(row.replaced.begin(), row.replaced.end(), true)));

        std::size_t at = 0;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            bool replaced = false;
            if (added[i]) replaced = static_cast<bool>(results[at++]);
            EXPECT_EQ(replaced, row.replaced[i]) << i;
            EXPECT_EQ(read_file(targets[i]), row.replaced[i] ? "new" : "old") << i;
        }
        // Only the planted file stays beside the targets: every temporary of the batch is gone.
        std::vector<std::string> expected{"record-0.json", "record-1.json", "record-2.json"};
        if (row.second_name_taken) expected.insert(expected.begin() + 2, "record-1.json.tmp");
        EXPECT_EQ(names_in(dir.path()), expected);
    }
}

TEST(ReplaceBatch, ABatchGivenUpLeavesEveryTargetAsItWas) {
    TempFolder dir;
    const fs::path target = dir / "record.json";
    write_file(target, "old");
    {
        ReplaceBatch batch;
        ASSERT_TRUE(batch.add(target, dir / "record.json.tmp", "new"));
        EXPECT_FALSE(batch.empty());
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"record.json"});
}

}  // namespace
