// The JSON file store on real files: saves, loads with fall-back to backups, backup rotation and
// the failures that the file system itself can be made to produce.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "domain/config_dm/adapter_profile_dm.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::infra::persistence;
using ozmira_halvo::infra::persistence::dtos::WorkspaceMetaFile;

WorkspaceMetaFile meta(std::string last_active, std::vector<std::string> available = {}) {
    return WorkspaceMetaFile{std::move(last_active), std::move(available)};
}

// Gives the same bytes that a save of this record writes, so tests can plant an intact file with
// it or compare a backup against it. The result is dereferenced unchecked, so it is meant for
// records that have a written form.
std::string meta_text(const std::string& last_active) {
    return *pretty_json(meta(last_active));
}

// The record in the file, or the error summary.
std::string workspace_meta_summary(const fs::path& path) {
    // A load has three outcomes: an error, success without a record when there is no file, and a
    // record. Each gets its own text, so a single string comparison tells them apart. The record
    // may come from a backup, which the text does not show; tests give main file and backups
    // different values for that reason.
    auto loaded = load_json_or_backup<WorkspaceMetaFile>(path);
    if (!loaded) return error_summary(loaded.error());
    if (!*loaded) return "no file";
    return "last_active=" + (*loaded)->last_active.value_or("none");
}

// Runs `operation`, which may open the FIFO at `fifo` for reading, on a thread of its own. A read
// that waits for a writer is released after a generous deadline by opening the FIFO for writing,
// so that a hang shows as a failure instead of a stuck test.
std::string without_hanging_on(const fs::path& fifo, std::function<std::string()> operation) {
    // The launch policy forces a real thread; a deferred task would run only inside get() and the
    // deadline could not be watched.
    auto outcome = std::async(std::launch::async, std::move(operation));
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on the FIFO " << fifo;
        // A non-blocking open for writing fails while nobody has the FIFO open for reading, so it
        // is tried again every 10 ms. Once it succeeds, the close gives the waiting reader an end
        // of file. The loop goes on until the operation is over, because it may open the FIFO more
        // than once. Without the release, get() below would wait for ever.
        while (outcome.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    return outcome.get();
}

TEST(StoreSave, WritesTheIndentedRecordAtomicallyAndPrivately) {
    TempFolder dir;
    const fs::path path = dir / "a/b/meta.json";  // missing folders are created
    ASSERT_TRUE(save_json(path, meta("w1", {"w1", "w2"})));
    EXPECT_EQ(read_file(path),
              "{\n  \"last_active\": \"w1\",\n  \"available\": [\n    \"w1\",\n    \"w2\"\n  ]\n}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(names_in(path.parent_path()),
              std::vector<std::string>{"meta.json"});  // no temporary left

    ASSERT_TRUE(save_json_atomic(path, meta("w2")));
    EXPECT_EQ(workspace_meta_summary(path), "last_active=w2");
    // An empty record is written out in full, with null and an empty list, instead of leaving its
    // keys out.
    ASSERT_TRUE(save_json_atomic(path, WorkspaceMetaFile{}));
    EXPECT_EQ(read_file(path), "{\n  \"last_active\": null,\n  \"available\": []\n}");
}

TEST(StoreSave, ARecordWithoutAWrittenFormTouchesNothing) {
    using namespace ozmira_halvo::domain::config_dm;
    TempFolder dir;
    AdapterManagementFile file;
    // The value 9 is cast in from outside the enumeration's written forms, which makes the
    // serialization fail while everything about the path is in order.
    file.profiles["u"]["c"].environment =
        static_cast<ozmira_halvo::domain::general_dm::AppEnvironment>(9);

    auto fresh = save_json_atomic(dir / "new/adapter_instances.json", file);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().error_code, "PV0001");
    EXPECT_EQ(fresh.error().error_msg.rfind("Failed to serialize state file: ", 0), 0u)
        << fresh.error().error_msg;
    EXPECT_FALSE(fs::exists(dir / "new"));  // not even the folder

    // The same rule for the save with a backup: the record has to be turned into text before the
    // backup folder is made or the current file copied. Otherwise a save that can never succeed
    // would still leave a new backup behind.
    ASSERT_TRUE(save_json(dir / "workspace.json", meta("kept")));
    auto backed = save_with_backup(dir / "workspace.json", file, kKeptBackups);
    ASSERT_FALSE(backed);
    EXPECT_EQ(backed.error().error_code, "PV0001");
    EXPECT_EQ(workspace_meta_summary(dir / "workspace.json"), "last_active=kept");
    EXPECT_EQ(names_in(dir.path()),
              std::vector<std::string>{"workspace.json"});  // no backup either
}

TEST(StoreSave, StructuralFailuresLeaveTheTargetAsItWas) {
    TempFolder dir;
    write_file(dir / "plain", "x");
    fs::create_directories(dir / "folder.json");

    // A plain file stands where the parent folder should be, so the save stops at the folder step
    // with PV0002, before any temporary is written.
    auto under_file = save_json(dir / "plain/meta.json", meta("a"));
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().error_code, "PV0002");
    EXPECT_EQ(under_file.error().error_msg.rfind("Failed to create directory for state file: ", 0),
              0u)
        << under_file.error().error_msg;

    // This save gets as far as the rename, which cannot put a file over a folder. By then the
    // temporary exists, so the store has to remove it on the way out; the listing at the end of
    // the test checks that.
    auto onto_folder = save_json(dir / "folder.json", meta("a"));
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().error_code, "PV0003");
    EXPECT_EQ(onto_folder.error().error_key, "PV0003");
    EXPECT_EQ(onto_folder.error().error_action, "RETRY");
    EXPECT_NE(onto_folder.error().error_msg.find("rename: Is a directory (os error 21)"),
              std::string::npos)
        << onto_folder.error().error_msg;
    EXPECT_TRUE(fs::is_directory(dir / "folder.json"));
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"folder.json", "plain"}));  // temporary removed
}

// Records the temporary names the store renames from, and fails the calls a test asks to fail.
struct SeamState {
    static inline std::vector<std::string> renamed_from;
    static inline std::vector<fs::path> synced_folders;
    static inline int fail_sync_file = 0;  // errno to fail with, 0: succeed
    static inline int fail_sync_folder = 0;
    static inline int fail_rename = 0;
};

int seam_sync_file(int fd) {
    // The comma expression sets errno first and then returns -1, the way the real call reports a
    // failure.
    if (SeamState::fail_sync_file) return errno = SeamState::fail_sync_file, -1;
    return ::fsync(fd);
}
int seam_sync_folder(int fd) {
    // The store passes only a descriptor, so the folder's path is read back from its link in
    // /proc, already resolved by the kernel. It is recorded before the failure switch is looked
    // at, so a sync made to fail is listed too.
    SeamState::synced_folders.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)));
    if (SeamState::fail_sync_folder) return errno = SeamState::fail_sync_folder, -1;
    return ::fsync(fd);
}
int seam_rename(const char* from, const char* to) {
    // The name is noted before a possible failure, and without its folder, since the tests compare
    // only the pattern of the name.
    SeamState::renamed_from.push_back(fs::path(from).filename().string());
    if (SeamState::fail_rename) return errno = SeamState::fail_rename, -1;
    return ::rename(from, to);
}

// Puts the three replacements in place of the store's file system calls and starts each test with
// empty records and no failure switched on. Without the reset, names or a failure left by one test
// would show up in the next.
class StoreSeam : public ::testing::Test {
protected:
    StoreSeam() : calls_({&seam_sync_file, &seam_sync_folder, &seam_rename}) {
        SeamState::renamed_from.clear();
        SeamState::synced_folders.clear();
        SeamState::fail_sync_file = SeamState::fail_sync_folder = SeamState::fail_rename = 0;
    }
    ScopedFileSystemCalls calls_;
    TempFolder dir_;
};

TEST_F(StoreSeam, TemporaryNamesCarryTheProcessIdAndOneCounterForEverySave) {
    ASSERT_TRUE(save_json_atomic(dir_ / "workspace.json", meta("a")));
    ASSERT_EQ(SeamState::renamed_from.size(), 1u);
    const std::string pid = std::to_string(::getpid());
    std::smatch first;
    ASSERT_TRUE(std::regex_match(SeamState::renamed_from[0], first,
                                 std::regex("workspace\\." + pid + "\\.(\\d+)\\.tmp")))
        << SeamState::renamed_from[0];
    // The first number is read from the name, not assumed, because earlier saves in the same
    // process may already have used some. With n = 7, the three later saves must use 8, 9 and 10.
    const unsigned long long n = std::stoull(first[1]);

    // A save that fails before the file is written takes no number.
    write_file(dir_ / "plain", "x");
    // The parent is a plain file, so the save ends at the folder step. It leaves no entry in the
    // recorded names and, as the next number shows, no gap in the count.
    ASSERT_FALSE(save_json(dir_ / "plain/x.json", meta("a")));
    // These names show what is taken as the stem: only the last extension goes, so "v1.2.json"
    // gives "v1.2". "journal" has none to lose, and the leading dot of ".hidden" does not start
    // one.
    ASSERT_TRUE(save_json(dir_ / "journal", meta("a")));
    ASSERT_TRUE(save_json(dir_ / ".hidden", meta("a")));
    ASSERT_TRUE(save_json(dir_ / "v1.2.json", meta("a")));
    const std::vector<std::string> expected = {
        "workspace." + pid + "." + std::to_string(n) + ".tmp",
        "journal." + pid + "." + std::to_string(n + 1) + ".tmp",
        ".hidden." + pid + "." + std::to_string(n + 2) + ".tmp",
        "v1.2." + pid + "." + std::to_string(n + 3) + ".tmp",
    };
    EXPECT_EQ(SeamState::renamed_from, expected);
}

TEST_F(StoreSeam, ATakenTemporaryNameFailsTheSaveAndTheLeftoverIsRemoved) {
    ASSERT_TRUE(save_json(dir_ / "meta.json", meta("old")));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(SeamState::renamed_from[0], m,
                                 std::regex("meta\\.(\\d+)\\.(\\d+)\\.tmp")));
    // The next temporary name is worked out from the last: after "meta.4711.5.tmp" comes
    // "meta.4711.6.tmp". It carries this process's own id, so the sweep for temporaries of ended
    // processes leaves it in place and the save really meets the taken name.
    const fs::path leftover =
        dir_ / ("meta." + m[1].str() + "." + std::to_string(std::stoull(m[2]) + 1) + ".tmp");
    write_file(leftover, "left by a crashed process");

    // The store must not write into a file it did not create, so the save fails and the target
    // keeps its old record. The taken name is removed all the same, and its number is used up, so
    // the save after this one goes through.
    auto saved = save_json(dir_ / "meta.json", meta("new"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().error_code, "PV0003");
    EXPECT_EQ(workspace_meta_summary(dir_ / "meta.json"), "last_active=old");
    EXPECT_FALSE(fs::exists(leftover));
    ASSERT_TRUE(save_json(dir_ / "meta.json", meta("new")));  // the next number is free
    EXPECT_EQ(workspace_meta_summary(dir_ / "meta.json"), "last_active=new");
}

// The step at which a save fails decides what the target holds. Up to and including the rename it
// still has the old record. The folder sync comes after the rename, so there the save reports a
// failure although the new record is already in place. A caller must not take PV0003 to mean that
// nothing changed.
TEST_F(StoreSeam, SyncAndRenameFailuresAreReportedWithTheirStep) {
    struct Case {
        // Points at the switch in SeamState that this case turns on for one save and off again.
        int* fail;
        const char* detail;
        const char* left;  // what the target holds afterwards
    };
    for (const Case& c :
         {Case{&SeamState::fail_sync_file, "sync: Input/output error (os error 5)", "old"},
          Case{&SeamState::fail_rename, "rename: Input/output error (os error 5)", "old"},
          Case{&SeamState::fail_sync_folder, "sync folder: Input/output error (os error 5)",
               "new"}}) {
        SCOPED_TRACE(c.detail);
        // Each round starts from "old" again, written with no failure switched on, because a round
        // may leave "new" in the target.
        ASSERT_TRUE(save_json(dir_ / "meta.json", meta("old")));
        *c.fail = EIO;
        auto saved = save_json(dir_ / "meta.json", meta("new"));
        *c.fail = 0;
        ASSERT_FALSE(saved);
        EXPECT_EQ(error_summary(saved.error()),
                  std::string("PV0003 key=PV0003 detail=") + c.detail);
        EXPECT_EQ(saved.error().error_msg, std::string("Failed to write state file: ") + c.detail);
        EXPECT_EQ(workspace_meta_summary(dir_ / "meta.json"), std::string("last_active=") + c.left);
        // Whichever step fails, no temporary stays beside the target.
        EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"meta.json"});
    }
}

TEST_F(StoreSeam, NewFoldersAreSyncedIntoTheirParents) {
    // Two folders are new here. The sync of "a" makes the entry of "b" lasting and the sync of the
    // root does so for "a". The last one, on "a/b", belongs to the rename of the file itself.
    ASSERT_TRUE(save_json(dir_ / "a/b/meta.json", meta("a")));
    // The recorded paths come resolved from /proc, so the expected ones need the same form in case
    // the temporary folder is reached through a link.
    const fs::path root = fs::canonical(dir_.path());
    EXPECT_EQ(SeamState::synced_folders, (std::vector<fs::path>{root / "a", root, root / "a/b"}));

    SeamState::synced_folders.clear();
    // With the folders in place, only the one that holds the file is synced, once per save.
    ASSERT_TRUE(save_json(dir_ / "a/b/meta.json", meta("b")));
    EXPECT_EQ(SeamState::synced_folders, (std::vector<fs::path>{root / "a/b"}));

    // A failed sync while folders are being created counts as a folder failure, so the code is
    // PV0002 and not the PV0003 of the sync after a rename, and the file is never written.
    SeamState::fail_sync_folder = EIO;
    auto saved = save_json(dir_ / "c/meta.json", meta("c"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_summary(saved.error()),
              "PV0002 key=PV0002 detail=Input/output error (os error 5)");
    EXPECT_FALSE(fs::exists(dir_ / "c/meta.json"));
}

TEST(StoreLoad, NoFileAndUnreadableFiles) {
    TempFolder dir;
    write_file(dir / "plain", "x");
    fs::create_directories(dir / "folder.json");
    EXPECT_EQ(workspace_meta_summary(dir / "missing.json"), "no file");
    EXPECT_EQ(workspace_meta_summary(dir / "plain/meta.json"),
              "no file");  // ENOTDIR is no file too
    // A folder in the file's place is an error and not "no file": a caller that took it for
    // missing would start from defaults as if nothing were there.
    EXPECT_EQ(workspace_meta_summary(dir / "folder.json"),
              "PV0005 key=PV0005 detail=Is a directory (os error 21)");
    // Loads that find nothing or fail must not create the backup folder as a side effect.
    EXPECT_FALSE(fs::exists(dir / "backup"));
}

// A FIFO, a device or a socket where a state file should be is answered like a folder in its
// place: a read from it could wait for ever (a FIFO nobody writes) or never end (a device).
TEST(StoreLoad, AFileThatIsNotARegularFileIsNeverRead) {
    TempFolder dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo.json", dir / "link-to-fifo.json");
    fs::create_symlink("/dev/null", dir / "device.json");
    // This backup would load if it were tried. The expected PV0005 shows that a device at the path
    // is reported as unreadable and not treated as damaged.
    write_file(dir / "backup/2025-01-01T10-00-00_device.json", meta_text("backup"));
    for (const char* name : {"fifo.json", "link-to-fifo.json", "device.json"}) {
        SCOPED_TRACE(name);
        // The watched FIFO is the same in all three rounds, since the link leads to it too; for
        // the device there is nothing to release.
        EXPECT_EQ(without_hanging_on(dir / "fifo.json",
                                     [&] { return workspace_meta_summary(dir / name); }),
                  "PV0005 key=PV0005 detail=Not a regular file");
    }
}

// A read with a bound judges the opened file and stops just past the bound: a file that grew after
// its size was looked up, or one whose size says nothing of its content (as in /proc), is never
// read whole.
TEST(ReadWholeFile, ABoundStopsTheReadJustPastIt) {
    TempFolder dir;
    write_file(dir / "at", std::string(100, 'a'));
    write_file(dir / "over", std::string(101, 'a'));
    struct Case {
        const char* what;
        fs::path path;
        std::optional<std::size_t> bound;
        std::optional<std::size_t> size;  // none: refused as too large
    };
    // The bound is inclusive: with 100, a file of 100 bytes is read and one of 101 is refused. The
    // file in /proc gives its size as 0 yet holds more than 16 bytes, so a check of the reported
    // size alone would let it pass.
    const std::vector<Case> cases = {
        {"at the bound", dir / "at", 100, 100},
        {"one byte over", dir / "over", 100, std::nullopt},
        {"no bound", dir / "over", std::nullopt, 101},
        {"a size of 0 on a file with content", "/proc/self/status", 16, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Links are not followed at the path itself. The "self" part of the /proc path is a link
        // as well, but it is not the last part of the path and does not stop the read.
        auto read = read_whole_file(c.path, FollowLinks::no, c.bound);
        if (c.size) {
            ASSERT_TRUE(read) << read_failure_text(read.error());
            EXPECT_EQ(read->size(), *c.size);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read_failure_text(read.error()), "File too large (os error 27)");
        }
    }
}

// Each case plants a main file with its backups, and the distinct values inside show which file
// the result came from. A main file that is UTF-8 but does not parse as the record, be it empty,
// cut off, of the wrong type or led by a byte-order mark, sends the load to the backups. They are
// tried from the newest down, and PV0004 is the answer only when none of them reads.
TEST(StoreLoad, DamagedFilesFallBackToTheNewestBackupThatReads) {
    struct Case {
        const char* name;
        std::string main;
        // The order matters: the loop below gives the first entry the greatest age.
        std::vector<std::pair<std::string, std::string>> backups;  // oldest first
        std::string expected;
    };
    const std::string good = meta_text("main");
    // A backup belongs to "meta.json" when its name ends in "_meta.json"; what stands before that
    // is not checked for a time stamp. That is why "a_meta.json" is tried, and why
    // "2025-01-02T10-00-00_my_meta.json" counts although it could equally be a backup of
    // "my_meta.json".
    const std::vector<Case> cases = {
        {"intact main file",
         good,
         {{"2025-01-01T10-00-00_meta.json", meta_text("b1")}},
         "last_active=main"},
        {"empty file, no backups", "", {}, "PV0004 key=PV0004 detail=No valid backup found"},
        {"byte-order mark",
         "\xEF\xBB\xBF" + good,
         {{"2025-01-01T10-00-00_meta.json", meta_text("b1")}},
         "last_active=b1"},
        {"newest backup wins",
         "{",
         {{"2025-01-01T10-00-00_meta.json", meta_text("older")},
          {"2025-01-02T10-00-00_meta.json", meta_text("newer")}},
         "last_active=newer"},
        {"a damaged newest backup is passed over",
         "{\"available\":3}",
         {{"2025-01-01T10-00-00_meta.json", meta_text("older")},
          {"2025-01-02T10-00-00_meta.json", "[1"}},
         "last_active=older"},
        {"a newest backup that is not UTF-8 is passed over",
         "{",
         {{"2025-01-01T10-00-00_meta.json", meta_text("older")},
          {"2025-01-02T10-00-00_meta.json", "{\"last_active\":\"\xff\",\"available\":[]}"}},
         "last_active=older"},
        {"a newest backup with a byte-order mark is passed over",
         "{",
         {{"2025-01-01T10-00-00_meta.json", meta_text("older")},
          {"2025-01-02T10-00-00_meta.json", "\xEF\xBB\xBF" + meta_text("newer")}},
         "last_active=older"},
        {"no backup reads",
         "nope",
         {{"a_meta.json", "x"}, {"b_meta.json", "y"}},
         "PV0004 key=PV0004 detail=No valid backup found"},
        {"another file's backups do not count",
         "nope",
         {{"2025-01-02T10-00-00_other.json", good}},
         "PV0004 key=PV0004 detail=No valid backup found"},
        {"a name ending in _meta.json counts",
         "nope",
         {{"2025-01-02T10-00-00_my_meta.json", meta_text("mine")}},
         "last_active=mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        write_file(dir / "meta.json", c.main);
        // Ages run down from 1000 seconds in steps of 100, so with two backups the first is 1000
        // and the second 900 seconds old. Files written in quick succession could otherwise end up
        // with the same modification time.
        auto age = std::chrono::seconds(1000);
        for (const auto& [name, text] : c.backups) {
            write_file(dir / "backup" / name, text);
            age_file(dir / "backup" / name, age);
            age -= std::chrono::seconds(100);
        }
        EXPECT_EQ(workspace_meta_summary(dir / "meta.json"), c.expected);
        EXPECT_EQ(read_file(dir / "meta.json"), c.main);  // never rewritten by a load
    }
}

// Bytes that are not UTF-8 make the file unreadable, not damaged: the load reports it and takes no
// backup, however readable one beside it is, so the newer file is not lost at the next save.
TEST(StoreLoad, AFileThatIsNotUtf8IsUnreadableAndNoBackupStandsIn) {
    // The encoding is checked before the JSON is judged: the loose byte would be a syntax error
    // too, yet the answer is PV0005 and not a fall-back. The cut-off character follows a complete
    // record, so the check has to cover the bytes after it as well. In a backup the same kind of
    // damage only makes the load pass on to the next one.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"inside a text", "{\"last_active\":\"\xff\",\"available\":[]}"},
        {"loose", "{\"last_active\":\"a\",\"available\":[\xff]}"},
        {"a cut-off character at the end", meta_text("main") + "\xE2\x82"},
        {"an encoded surrogate", "{\"last_active\":\"\xED\xA0\x80\",\"available\":[]}"},
        {"an overlong slash", "{\"last_active\":\"\xC0\xAF\",\"available\":[]}"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        TempFolder dir;
        write_file(dir / "meta.json", text);
        // A readable backup is there in each case, so the error cannot come from a lack of choice.
        write_file(dir / "backup/2025-01-01T10-00-00_meta.json", meta_text("backup"));
        EXPECT_EQ(workspace_meta_summary(dir / "meta.json"),
                  "PV0005 key=PV0005 detail=stream did not contain valid UTF-8");
        EXPECT_EQ(read_file(dir / "meta.json"), text);
    }
}

// When modification times tie, the greater name wins, which for stamped names is the later one.
// The later name is created first here, so the order of creation cannot bring about the expected
// result.
TEST(StoreLoad, BackupsOfEqualAgeGoByName) {
    TempFolder dir;
    write_file(dir / "meta.json", "{");
    for (const char* name : {"2025-01-02T10-00-00_meta.json", "2025-01-01T10-00-00_meta.json"}) {
        write_file(dir / "backup" / name, meta_text(name));
        fs::last_write_time(dir / "backup" / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // The two calls to now() above can differ slightly, so one file's time is copied to the other
    // to make the tie exact.
    fs::last_write_time(dir / "backup/2025-01-01T10-00-00_meta.json",
                        fs::last_write_time(dir / "backup/2025-01-02T10-00-00_meta.json"));
    EXPECT_EQ(workspace_meta_summary(dir / "meta.json"),
              "last_active=2025-01-02T10-00-00_meta.json");
    // Asked directly, the search for the newest backup must settle the tie the same way as the
    // load does.
    auto newest = load_newest_backup(dir / "meta.json");
    ASSERT_TRUE(newest && *newest);
    EXPECT_EQ((*newest)->filename(), "2025-01-02T10-00-00_meta.json");
}

TEST(StoreLoad, ABackupFolderThatCannotBeListedIsReported) {
    TempFolder dir;
    write_file(dir / "meta.json", "{");
    write_file(dir / "backup", "a file where the folder should be");
    // The failure to list the folder is what gets reported, not PV0004: that there is no valid
    // backup can be said only after looking.
    EXPECT_EQ(workspace_meta_summary(dir / "meta.json"),
              "PV0006 key=PV0006 detail=Not a directory (os error 20)");
}

class StoreBackup : public ::testing::Test {
protected:
    std::vector<std::string> backups() const {
        std::vector<std::string> names = names_in(dir_ / "backup");
        return names;
    }
    TempFolder dir_;
};

TEST_F(StoreBackup, CopiesTheCurrentFileBeforeEachSave) {
    const fs::path path = dir_ / "workspace.json";
    // The first save has nothing to copy and still creates the backup folder.
    ASSERT_TRUE(save_with_backup(path, meta("first"), kKeptBackups));
    EXPECT_TRUE(fs::is_directory(dir_ / "backup"));
    EXPECT_TRUE(backups().empty());  // nothing to copy yet

    ASSERT_TRUE(save_with_backup(path, meta("second"), kKeptBackups));
    ASSERT_EQ(backups().size(), 1u);
    // The time in the stamp is written with hyphens, as in "2025-01-01T10-00-00_workspace.json",
    // and the full file name follows the underscore; the search for backups relies on that ending.
    EXPECT_TRUE(std::regex_match(
        backups()[0], std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}_workspace\.json)")))
        << backups()[0];
    // The copy holds the record from before the save, byte for byte.
    EXPECT_EQ(read_file(dir_ / "backup" / backups()[0]), meta_text("first"));
    EXPECT_EQ(workspace_meta_summary(path), "last_active=second");
}

TEST_F(StoreBackup, KeepsTheNewestCopiesOfThatFileOnly) {
    const fs::path path = dir_ / "workspace.json";
    ASSERT_TRUE(save_json(path, meta("current")));
    // Creates 30 backups, "...-10" to "...-39". Their ages fall from 10000 to 9971 seconds, so the
    // one ending in "-10" is the oldest and the names sort in the same order as the ages.
    for (int i = 0; i < 30; ++i) {
        const fs::path old =
            dir_ / "backup" / ("2024-01-01T00-00-" + std::to_string(10 + i) + "_workspace.json");
        write_file(old, meta_text("b"));
        age_file(old, std::chrono::seconds(10000 - i));
    }
    // Far older than the others, so it would be the first to go if the rotation did not keep to
    // the backups of one file.
    write_file(dir_ / "backup/2020-01-01T00-00-00_meta.json", meta_text("m"));
    age_file(dir_ / "backup/2020-01-01T00-00-00_meta.json", std::chrono::hours(1000));

    // The save adds a 31st copy, and the rotation brings workspace.json back to 30 by removing the
    // oldest. With the one of meta.json that makes 31 names.
    ASSERT_TRUE(save_with_backup(path, meta("next"), kKeptBackups));
    const auto names = backups();
    EXPECT_EQ(names.size(), 31u);  // 30 of workspace.json, and meta.json's untouched
    EXPECT_EQ(std::count(names.begin(), names.end(), "2024-01-01T00-00-10_workspace.json"),
              0);  // the oldest
    EXPECT_EQ(std::count(names.begin(), names.end(), "2020-01-01T00-00-00_meta.json"), 1);

    // A smaller limit takes effect at once: all but two go in a single save, and the copy of
    // meta.json is the third name. The count holds even if this save falls into the same second as
    // the last and reuses its backup name.
    ASSERT_TRUE(save_with_backup(path, meta("last"), 2));
    EXPECT_EQ(backups().size(), 3u);  // two of workspace.json
}

TEST_F(StoreBackup, TwoSavesWithinOneSecondLeaveOneBackup) {
    const fs::path path = dir_ / "workspace.json";
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt starts from an empty folder, so a backup left by an attempt that crossed a
        // second is not counted.
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        ASSERT_TRUE(save_json(path, meta("0")));
        // The clock the backup's name is stamped from: std::time reads the kernel's coarse clock,
        // which can still show the last second for a few milliseconds after system_clock shows
        // the next one.
        const std::time_t second = std::time(nullptr);
        ASSERT_TRUE(save_with_backup(path, meta("1"), kKeptBackups));
        // The first save backs up "0" and this one "1". Within one second both copies get the same
        // name, so the later one takes the place of the earlier, and the copy of "0" is gone.
        ASSERT_TRUE(save_with_backup(path, meta("2"), kKeptBackups));
        // If the second has changed, the saves may have used two names and the attempt proves
        // nothing either way.
        if (std::time(nullptr) != second) continue;
        ASSERT_EQ(backups().size(), 1u);
        EXPECT_EQ(read_file(dir_ / "backup" / backups()[0]), meta_text("1"));
        return;
    }
    // Nothing was judged in this case, so the test is skipped and does not count as passed.
    GTEST_SKIP() << "every attempt crossed a second boundary";
}

TEST_F(StoreBackup, FailuresBeforeTheSaveLeaveTheMainFileAlone) {
    const fs::path path = dir_ / "workspace.json";
    ASSERT_TRUE(save_json(path, meta("kept")));
    write_file(dir_ / "backup", "a file where the folder should be");
    // The backup folder is prepared before the main file is replaced. When that fails the save
    // ends with PV0002, so a record is not overwritten without its copy.
    auto no_folder = save_with_backup(path, meta("new"), kKeptBackups);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().error_code, "PV0002");
    EXPECT_EQ(workspace_meta_summary(path), "last_active=kept");

    // The blocking file has to go, or the next save would stop at the same step and never reach
    // the copy.
    fs::remove(dir_ / "backup");
    fs::create_directories(dir_ / "folder.json");
    // Here the folder can be made but the source of the copy is itself a folder, so the failure
    // comes from the copying step and has the code PV0006.
    auto no_copy = save_with_backup(dir_ / "folder.json", meta("new"), kKeptBackups);
    ASSERT_FALSE(no_copy);
    EXPECT_EQ(error_summary(no_copy.error()),
              "PV0006 key=PV0006 detail=Is a directory (os error 21)");
}

// The copy into the backup folder reads the file itself: never a file a link planted at its name
// points to (whose bytes would land in the backup folder), never a FIFO that nobody writes.
TEST_F(StoreBackup, TheCopyReadsOnlyARegularFileAtThePath) {
    write_file(dir_ / "elsewhere/secret", "not for the backup folder");
    fs::create_symlink(dir_ / "elsewhere/secret", dir_ / "workspace.json");
    // The copy refuses the link at the path, and the save stops there: the link is not replaced by
    // the new record and its target is not touched. A load does follow a link at the main path, as
    // the case of the link to a FIFO in StoreLoad shows, so the two ways of reading differ.
    auto linked = save_with_backup(dir_ / "workspace.json", meta("new"), kKeptBackups);
    ASSERT_FALSE(linked);
    EXPECT_EQ(error_summary(linked.error()),
              "PV0006 key=PV0006 detail=Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(fs::is_symlink(dir_ / "workspace.json"));
    EXPECT_EQ(read_file(dir_ / "elsewhere/secret"), "not for the backup folder");

    // With no writer, a plain open of this FIFO for reading would wait for ever, hence the watched
    // call below.
    ASSERT_EQ(::mkfifo((dir_ / "meta.json").c_str(), 0600), 0);
    EXPECT_EQ(
        without_hanging_on(dir_ / "meta.json",
                           [&] {
                               auto saved = save_with_backup(dir_ / "meta.json", meta("new"), 30);
                               return saved ? std::string("saved") : error_summary(saved.error());
                           }),
        "PV0006 key=PV0006 detail=Not a regular file");
    EXPECT_TRUE(backups().empty());
}

// The backup folder is the store's own: a link planted in its place is never written through nor
// read from, and a backup that is itself a link is never loaded.
TEST_F(StoreBackup, ALinkedBackupFolderOrBackupIsNeverFollowed) {
    const fs::path path = dir_ / "workspace.json";
    ASSERT_TRUE(save_json(path, meta("kept")));
    const std::string planted = "2024-01-01T00-00-00_workspace.json";
    // The planted record is valid and has a fitting name. If the link were followed, it would be
    // loaded, so the errors expected below can come only from the refusal.
    write_file(dir_ / "elsewhere" / planted, meta_text("planted"));
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "backup");
    const std::string linked =
        "PV0006 key=PV0006 detail=Too many levels of symbolic links (os error 40)";

    auto saved = save_with_backup(path, meta("new"), kKeptBackups);
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_summary(saved.error()), linked);
    // Nothing was added to the folder behind the link, neither a copy nor a temporary.
    EXPECT_EQ(names_in(dir_ / "elsewhere"), std::vector<std::string>{planted});
    // An intact main file loads without regard to the backup folder, so the link does no harm
    // until the fall-back is needed.
    EXPECT_EQ(workspace_meta_summary(path), "last_active=kept");
    // A damaged file does not fall back to what the link shows.
    write_file(path, "damaged");
    EXPECT_EQ(workspace_meta_summary(path), linked);

    // In a real backup folder, a backup that is a link is passed over.
    fs::remove(dir_ / "backup");
    fs::create_directories(dir_ / "backup");
    // The target is a readable backup, so only its being a link rules it out. A linked folder ends
    // the load with PV0006, while a single linked backup is passed over like a damaged one; as no
    // other is left, the result is PV0004.
    fs::create_symlink(dir_ / "elsewhere" / planted,
                       dir_ / "backup" / "2025-01-01T00-00-00_workspace.json");
    EXPECT_EQ(workspace_meta_summary(path), "PV0004 key=PV0004 detail=No valid backup found");
}

// A save or a load of a file removes the temporary files that killed saves of that file left, in
// its folder and in its backup folder; never those of a process that still runs (another running
// copy of the program may be saving), nor those of other files.
TEST(StoreLeftovers, SavesAndLoadsRemoveTheTemporariesOfEndedProcesses) {
    // The sweep decides by the process id in the name, so the test needs three kinds of id: one
    // that has ended, one of another process still running and its own.
    const std::string ended = std::to_string(pid_of_an_ended_process());
    // Has to live until the end of the test, since its id must belong to a running process during
    // each operation.
    const RunningProcess running;
    const std::string live = std::to_string(running.pid());
    const std::string self = std::to_string(::getpid());
    struct Operation {
        const char* name;
        std::function<bool(const fs::path&)> run;
    };
    // The same expectations for the main folder apply to all three ways into the store, so a
    // change to one of them cannot drop the sweep unnoticed.
    const std::vector<Operation> operations = {
        {"load", [](const fs::path& p) { return bool(load_json_or_backup<WorkspaceMetaFile>(p)); }},
        {"save", [](const fs::path& p) { return bool(save_json(p, meta("saved"))); }},
        {"save with backup",
         [](const fs::path& p) { return bool(save_with_backup(p, meta("saved"), kKeptBackups)); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        TempFolder dir;
        write_file(dir / "meta.json", meta_text("old"));
        // These names must survive. A name is removed only if it fits the stem, the process id and
        // a number, and the process has ended. Ids that no process can have, 0 and one too large
        // for a process id, do not count as ended, and a missing or non-numeric counter means that
        // the file is not taken for the store's own.
        const std::vector<std::string> kept = {
            "meta." + live + ".3.tmp",      // a running process's
            "meta." + self + ".90001.tmp",  // this process's own
            "other." + ended + ".1.tmp",    // another file's
            "meta." + ended + ".x.tmp",     // not a temporary name
            "meta." + ended + "..tmp",      //
            "meta.0.1.tmp",                 // no process has id 0
            "meta.99999999999.1.tmp",       // nor this one
        };
        for (const std::string& name : kept) write_file(dir / name, "k");
        write_file(dir / ("meta." + ended + ".3.tmp"), "torn");
        write_file(dir / ("meta.json." + ended + ".4.tmp"), "torn");  // the linked-window form
        // In the backup folder the stamp comes before the stem, so the sweep there has to
        // recognise "2025-01-01T10-00-00_meta" as belonging to meta.json.
        write_file(dir / ("backup/2025-01-01T10-00-00_meta." + ended + ".5.tmp"), "torn");
        write_file(dir / ("backup/2025-01-01T10-00-00_meta." + live + ".5.tmp"), "k");

        ASSERT_TRUE(operation.run(dir / "meta.json"));
        // The two torn files in the main folder are left out of the expected names, so the exact
        // comparison shows both that they are gone and that nothing else was removed.
        std::vector<std::string> expected = kept;
        expected.push_back("backup");
        expected.push_back("meta.json");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path()), expected);
        // What is left in the backup folder is compared only for the save that makes a backup. The
        // copy made by that save is there too, so the two temporaries are counted by name and the
        // whole listing is not compared.
        if (operation.name == std::string("save with backup")) {
            const auto backups = names_in(dir / "backup");
            EXPECT_EQ(std::count(backups.begin(), backups.end(),
                                 "2025-01-01T10-00-00_meta." + ended + ".5.tmp"),
                      0);
            EXPECT_EQ(std::count(backups.begin(), backups.end(),
                                 "2025-01-01T10-00-00_meta." + live + ".5.tmp"),
                      1);
        }
    }
}

// Two writers replace the same file 100 times each while a reader keeps loading it. A load must
// return one of the two records whole; an error, a missing file or a third value counts as bad.
// The folder holds no backups, so a torn file could not be covered up by a fall-back.
TEST(StoreConcurrency, OverlappingSavesOfOneFileNeverMix) {
    TempFolder dir;
    const fs::path path = dir / "workspace.json";
    // Records of different lengths, so a mixed file could not pass for either.
    const WorkspaceMetaFile small = meta("small");
    // About 80 kB of text, against a few dozen bytes for the small record.
    const WorkspaceMetaFile large =
        meta("large", std::vector<std::string>(2000, std::string(40, 'x')));
    ASSERT_TRUE(save_json_atomic(path, small));
    std::atomic<bool> stop{false};
    std::atomic<int> bad_loads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            auto loaded = load_json_or_backup<WorkspaceMetaFile>(path);
            if (!loaded || !*loaded || (**loaded != small && **loaded != large)) ++bad_loads;
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failed_saves{0};
    for (const WorkspaceMetaFile* record : {&small, &large}) {
        // The record is captured by value because the loop variable changes while the first thread
        // runs. The rest is captured by reference, which holds because the threads are joined
        // before the function reaches its end.
        writers.emplace_back([&, record] {
            for (int i = 0; i < 100; ++i)
                if (!save_json_atomic(path, *record)) ++failed_saves;
        });
    }
    // The writers are joined before the reader is told to stop, so that loads go on for as long as
    // there are saves to overlap with.
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failed_saves.load(), 0);
    EXPECT_EQ(bad_loads.load(), 0);
    auto final_record = load_json_or_backup<WorkspaceMetaFile>(path);
    ASSERT_TRUE(final_record && *final_record);
    EXPECT_TRUE(**final_record == small || **final_record == large);
    // Both writers share a process id, so their temporaries are told apart by the counter alone.
    // None of the 200 may be left.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"workspace.json"});
}

TEST(StoreErrors, CarryTheCatalogueTextWithTheDetail) {
    // The message is the text of the code with the detail after it, while the summary used across
    // these tests gives only code, key and detail. The action depends on the code: PV0004 asks for
    // a reset to defaults, where the failed write PV0003 above asks for a retry.
    const auto error =
        persistence_error_with_detail("PV0004", std::string("expected value at line 1 column 1"));
    EXPECT_EQ(error.error_msg, "Failed to parse state file: expected value at line 1 column 1");
    EXPECT_EQ(error.error_action, "RESET_TO_DEFAULT");
    EXPECT_EQ(error_summary(error), "PV0004 key=PV0004 detail=expected value at line 1 column 1");
}

TEST(WriteTempThenPersist, ReplacesTheFileThroughARandomTemporaryName) {
    TempFolder dir;
    const fs::path path = dir / "history/2025-03-01.json";
    // This function does not create folders, unlike save_json, so the parent has to exist first;
    // the last case shows the error when it does not.
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(write_temp_then_persist(path, "first"));
    ASSERT_TRUE(write_temp_then_persist(path, "second"));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"2025-03-01.json"});

    // A bare name has no parent folder to put the temporary in, so it is refused as an invalid
    // argument and nothing is written to the working directory.
    auto no_parent = write_temp_then_persist("bare.json", "x");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error(), std::make_error_code(std::errc::invalid_argument));
    EXPECT_FALSE(fs::exists("bare.json"));

    auto missing_folder = write_temp_then_persist(dir / "missing/x.json", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
