// Several atomic replacements made as one step: each file's fate is its own (a failed sync or a
// taken name costs that file alone, never the others), nothing is renamed before its sync, and a
// batch given up leaves every target as it was and no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
using ozmira_halvo::infra::persistence::PreparedTemporary;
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

// A batch that keeps what it replaces swaps a plain file out whole and hands it back for the next
// save; whatever else stands at a target is replaced as by the rename, and kept nowhere.
TEST(ReplaceBatch, ABatchThatKeepsWhatItReplacesHandsBackOnlyPlainFilesSwappedOutWhole) {
    enum class Stands { plain_file, nothing, link_to_outside_file, file_with_second_name };
    struct Row {
        const char* name;
        Stands stands;
        bool kept;
    };
    const Row rows[] = {
        {"a plain file", Stands::plain_file, true},
        {"nothing yet", Stands::nothing, false},
        {"a link to a file elsewhere", Stands::link_to_outside_file, false},
        {"a file with a second name", Stands::file_with_second_name, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        TempFolder elsewhere;
        const fs::path target = dir / "record.json";
        const fs::path outside = elsewhere / "outside.json";
        const fs::path second = dir / "second.json";
        ino_t old_inode = 0;
        switch (row.stands) {
            case Stands::plain_file:
                write_file(target, "the old bytes, longer than the new");
                old_inode = inode_of(target);
                break;
            case Stands::nothing:
                break;
            case Stands::link_to_outside_file:
                write_file(outside, "outside");
                fs::create_symlink(outside, target);
                break;
            case Stands::file_with_second_name:
                write_file(target, "shared");
                fs::create_hard_link(target, second);
                break;
        }

        ReplaceBatch batch(ReplaceBatch::Replaced::kept);
        ASSERT_TRUE(batch.add(target, dir / "record.json.1.tmp", "new"));
        const auto results = batch.finish();
        ASSERT_EQ(results.size(), 1U);
        EXPECT_TRUE(results[0]);
        EXPECT_EQ(read_file(target), "new");
        EXPECT_FALSE(fs::is_symlink(target));
        auto replaced = batch.replaced();
        ASSERT_EQ(replaced.size(), 1U);
        EXPECT_EQ(replaced[0].has_value(), row.kept);
        if (row.stands == Stands::link_to_outside_file) EXPECT_EQ(read_file(outside), "outside");
        if (row.stands == Stands::file_with_second_name) EXPECT_EQ(read_file(second), "shared");
        if (!row.kept) {
            EXPECT_FALSE(fs::exists(dir / "record.json.1.tmp"));
            continue;
        }

        // The old file, whole, at the new one's temporary name.
        EXPECT_EQ(replaced[0]->path(), dir / "record.json.1.tmp");
        EXPECT_EQ(read_file(replaced[0]->path()), "the old bytes, longer than the new");
        EXPECT_EQ(inode_of(replaced[0]->path()), old_inode);
        EXPECT_TRUE(replaced[0]->intact());

        // The next save through it holds exactly its own bytes, and keeps the file it replaced.
        const ino_t reused_inode = inode_of(replaced[0]->path());
        const ino_t swapped_inode = inode_of(target);
        ReplaceBatch next(ReplaceBatch::Replaced::kept);
        ASSERT_TRUE(next.add(target, std::move(*replaced[0]), "newer"));
        ASSERT_TRUE(next.finish()[0]);
        EXPECT_EQ(read_file(target), "newer");
        EXPECT_EQ(inode_of(target), reused_inode);
        auto again = next.replaced();
        ASSERT_TRUE(again[0]);
        EXPECT_EQ(inode_of(again[0]->path()), swapped_inode);
        EXPECT_EQ(read_file(again[0]->path()), "new");
    }
}

// A kept file written to, or put in place of, after it was handed back is refused unwritten.
TEST(ReplaceBatch, AKeptFileChangedSinceIsRefusedAndNothingIsWrittenThroughIt) {
    for (const bool replaced_by_another : {false, true}) {
        SCOPED_TRACE(replaced_by_another ? "another file at its name" : "written to");
        TempFolder dir;
        const fs::path target = dir / "record.json";
        write_file(target, "old");
        ReplaceBatch batch(ReplaceBatch::Replaced::kept);
        ASSERT_TRUE(batch.add(target, dir / "record.json.1.tmp", "new"));
        ASSERT_TRUE(batch.finish()[0]);
        auto kept = batch.replaced();
        ASSERT_TRUE(kept[0]);
        const fs::path name = kept[0]->path();
        if (replaced_by_another) {
            fs::remove(name);
            write_file(name, "old");
        } else {
            write_file(name, "changed");
        }
        EXPECT_FALSE(kept[0]->intact());

        ReplaceBatch next(ReplaceBatch::Replaced::kept);
        auto refused = next.add(target, std::move(*kept[0]), "newer");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().step, ReplaceStep::open_temporary);
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(read_file(name), replaced_by_another ? "old" : "changed");
    }
}

// A file taken in for reuse must be a plain file of this user's under one name.
TEST(PreparedTemporary, OnlyAPlainFileUnderOneNameIsTakenInForReuse) {
    TempFolder dir;
    write_file(dir / "plain.tmp", "bytes");
    write_file(dir / "shared.tmp", "bytes");
    fs::create_hard_link(dir / "shared.tmp", dir / "shared-too.tmp");
    fs::create_symlink(dir / "plain.tmp", dir / "link.tmp");
    fs::create_directory(dir / "folder.tmp");

    auto plain = PreparedTemporary::reuse(dir / "plain.tmp");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->intact());
    EXPECT_EQ(PreparedTemporary::reuse(dir / "shared.tmp").error(), EMLINK);
    EXPECT_EQ(PreparedTemporary::reuse(dir / "link.tmp").error(), ELOOP);
    EXPECT_FALSE(PreparedTemporary::reuse(dir / "folder.tmp"));
    EXPECT_EQ(PreparedTemporary::reuse(dir / "missing.tmp").error(), ENOENT);
}

}  // namespace
