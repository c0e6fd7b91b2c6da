// The linked-window state writer: its text, its temporary names, its lock and its failures.
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::infra::persistence;
using ozmira_halvo::infra::persistence::dtos::LinkedWindowGroupState;
using ozmira_halvo::infra::persistence::dtos::LinkedWindowStateFile;
using ozmira_halvo::infra::persistence::dtos::Timestamps;
using ozmira_halvo::infra::persistence::dtos::UtcDateTime;
using ozmira_halvo::infra::persistence::general_repo::LinkedWindowStateRepository;

// Builds a file with one group whose version is the caller's number, so a later read can tell
// which write is on disk: state("W", 2) reads back as "W v2". The rest is fixed, which lets a test
// compare whole texts and whole objects.
LinkedWindowStateFile state(std::string workspace, std::uint64_t version) {
    LinkedWindowStateFile file;
    file.workspace_id = std::move(workspace);
    // The map key repeats the group's own id. The empty optional appears in the written text as a
    // null selectedAccount.
    file.groups["group-a"] =
        LinkedWindowGroupState{"group-a", version, "CME:ES", std::nullopt, "main"};
    // The dereference needs a text that parses. The milliseconds are there to show that they
    // survive the round trip.
    file.timestamps = Timestamps{*UtcDateTime::parse_rfc3339("2025-03-14T09:05:07.250Z")};
    return file;
}

// Folds the three outcomes of a load into one string to compare: the error's summary, "no file"
// when the load succeeds without a value, or workspace and version, such as "W v1".
std::string linked_state_summary(const fs::path& path) {
    auto loaded = load_json_or_backup<LinkedWindowStateFile>(path);
    if (!loaded) return error_summary(loaded.error());
    if (!*loaded) return "no file";
    return (*loaded)->workspace_id + " v" + std::to_string((*loaded)->groups.at("group-a").version);
}

// The file system hooks are plain functions and carry no state of their own, so what they record
// and how they should misbehave is kept in statics. These outlive a test, hence the reset in the
// fixture's constructor.
struct Renames {
    static inline std::vector<std::string> from;
    static inline bool fail = false;
    static inline bool throw_instead = false;
};

// The name is recorded before the outcome is chosen, so an attempt that fails or throws is in the
// list too. Throwing is tested first and wins if both switches are set.
int recording_rename(const char* from, const char* to) {
    Renames::from.push_back(fs::path(from).filename().string());
    if (Renames::throw_instead) throw std::runtime_error("interrupted");
    // The comma expression sets errno first and then returns -1, as the system call would; the
    // caller builds its message from that errno.
    if (Renames::fail) return errno = EACCES, -1;
    return ::rename(from, to);
}

int system_sync(int fd) {
    return ::fsync(fd);
}

// Each test gets a new fixture, and with it a new repository. The tests that spell out temporary
// names depend on this: they expect the first write of a test to use number 1. The hooks are
// declared first, so they are in place before the folder and the repository exist and are taken
// away after both are gone.
class LinkedWindowRepo : public ::testing::Test {
protected:
    LinkedWindowRepo() : calls_({&system_sync, &system_sync, &recording_rename}) {
        Renames::from.clear();
        Renames::fail = Renames::throw_instead = false;
    }
    ScopedFileSystemCalls calls_;
    TempFolder dir_;
    LinkedWindowStateRepository repo_;
};

TEST_F(LinkedWindowRepo, WritesEveryMemberThroughItsOwnNumberedTemporary) {
    const fs::path a = dir_ / "u/workspaces/A/linked_window_state.json";
    const fs::path b = dir_ / "u/workspaces/B/linked_window_state.json";
    // Nothing has created the folders above the file, so the write has to make them itself.
    ASSERT_TRUE(repo_.persist_linked_window_state(a, state("A", 1)));
    ASSERT_TRUE(repo_.persist_linked_window_state(b, state("B", 1)));
    const std::string pid = std::to_string(::getpid());
    // Two different targets draw from one count: A takes 1 and B takes 2. The process id keeps the
    // names of two running processes apart.
    EXPECT_EQ(Renames::from,
              (std::vector<std::string>{"linked_window_state.json." + pid + ".1.tmp",
                                        "linked_window_state.json." + pid + ".2.tmp"}));
    // Compared byte for byte, so indentation, member order and the missing final newline are part
    // of the format. The schema version, the three link groups and the next sequence number appear
    // although state() sets none of them.
    EXPECT_EQ(read_file(a), R"json({
  "schemaVersion": 1,
  "workspaceId": "A",
  "linkGroups": [
    {
      "groupId": "group-a",
      "label": "Group A",
      "color": "var(--app-window-link-group-a-color)"
    },
    {
      "groupId": "group-b",
      "label": "Group B",
      "color": "var(--app-window-link-group-b-color)"
    },
    {
      "groupId": "group-c",
      "label": "Group C",
      "color": "var(--app-window-link-group-c-color)"
    }
  ],
  "nextCustomGroupSeq": 4,
  "groups": {
    "group-a": {
      "groupId": "group-a",
      "version": 1,
      "selectedInstrument": "CME:ES",
      "selectedAccount": null,
      "updatedByWindowLabel": "main"
    }
  },
  "timestamps": {
    "create_time": "2025-03-14T09:05:07.250Z"
  }
})json");
    EXPECT_EQ(names_in(a.parent_path()), std::vector<std::string>{"linked_window_state.json"});
    auto loaded = load_json_or_backup<LinkedWindowStateFile>(a);
    // Both layers are checked before the double dereference below: the load succeeded, and it
    // found a file.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, state("A", 1));
}

// The writes between their sync and their rename. With the repository's lock there is never more
// than one; the first write waits there a while for a second, which without the lock would come
// at once from the writers released beside it.
struct Overlap {
    // Guards the counters below, and in overlap_rename the shared list of names, since the writers
    // run on several threads.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int in_flight = 0;
    // The highest in_flight seen. It stays at 1 if writes follow one another, and a single overlap
    // leaves it at 2 or more for good.
    static inline int most = 0;
    // Lets just one sync per test wait. If each of the 100 writes waited its 2 seconds, the test
    // would take over three minutes.
    static inline bool waited = false;
};

int overlap_sync(int fd) {
    std::unique_lock lock(Overlap::mutex);
    // The increment comes first, so a write counts itself: the first one moves in_flight from 0 to
    // 1 and most to 1.
    Overlap::most = std::max(Overlap::most, ++Overlap::in_flight);
    Overlap::changed.notify_all();
    // The exchange returns the old value, so the first caller waits and later ones pass. Waiting
    // releases the mutex, which lets a second writer come in and be counted; with writes in
    // sequence the wait simply times out.
    if (!std::exchange(Overlap::waited, true))
        Overlap::changed.wait_for(lock, std::chrono::seconds(2),
                                  [] { return Overlap::in_flight > 1; });
    // Released before the real sync, so that the hook's own mutex does not hold back the writers
    // it measures.
    lock.unlock();
    return ::fsync(fd);
}

// The count drops after the real rename has returned, so the measured span includes the rename
// itself.
int overlap_rename(const char* from, const char* to) {
    const int rc = ::rename(from, to);
    std::lock_guard lock(Overlap::mutex);
    Renames::from.push_back(fs::path(from).filename().string());
    --Overlap::in_flight;
    return rc;
}

TEST_F(LinkedWindowRepo, ConcurrentWritesFollowOneAnother) {
    Overlap::in_flight = Overlap::most = 0;
    Overlap::waited = false;
    // Only the file sync counts. Were the folder sync to count as well, one write would raise
    // in_flight twice and lower it once.
    ScopedFileSystemCalls overlap({&overlap_sync, &system_sync, &overlap_rename});
    const fs::path path = dir_ / "linked_window_state.json";
    constexpr int kWriters = 4;
    // Holds the threads back until all four have arrived, so that they compete from the first
    // write on.
    std::latch start(kWriters);
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&, t] {
            start.arrive_and_wait();
            // Four writers with 25 writes each make 100. The versions t * 100 + i do not collide:
            // writer 0 uses 0 to 24, writer 3 uses 300 to 324.
            for (int i = 0; i < 25; ++i)
                EXPECT_TRUE(repo_.persist_linked_window_state(path, state("W", t * 100 + i)));
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(Overlap::most, 1) << "two writes were between their sync and their rename at once";
    const std::string summary = linked_state_summary(path);
    // Which writer comes last is open, so just the prefix is compared. It also shows that the file
    // parses, since a load error or "no file" would read differently.
    EXPECT_EQ(summary.rfind("W v", 0), 0u) << summary;
    // Sorting brings equal names together, where std::unique would find them; an unchanged end
    // means there were none.
    std::vector<std::string> sorted = Renames::from;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()),
              sorted.end());  // every write had its own name
    EXPECT_EQ(sorted.size(), 100u);
}

TEST_F(LinkedWindowRepo, FailuresLeaveTheOldFile) {
    const fs::path path = dir_ / "W/linked_window_state.json";
    ASSERT_TRUE(repo_.persist_linked_window_state(path, state("W", 1)));

    Renames::fail = true;
    auto renamed = repo_.persist_linked_window_state(path, state("W", 2));
    // Switched off before the checks, as the next failure has to come from the open and not from
    // the rename.
    Renames::fail = false;
    ASSERT_FALSE(renamed);
    EXPECT_EQ(error_summary(renamed.error()),
              "PV0003 key=PV0003 detail=rename: Permission denied (os error 13)");
    EXPECT_EQ(linked_state_summary(path), "W v1");
    // The failed write has also removed its own temporary.
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"linked_window_state.json"});

    // The next temporary name (3) taken by a folder: the file cannot be opened.
    fs::create_directories(dir_ /
                           ("W/linked_window_state.json." + std::to_string(::getpid()) + ".3.tmp"));
    // The failed rename used up number 2, so this write tries 3. The folder in its place makes the
    // open fail with "File exists": the writer insists on creating its temporary and does not
    // reuse an entry.
    auto opened = repo_.persist_linked_window_state(path, state("W", 3));
    ASSERT_FALSE(opened);
    EXPECT_EQ(error_summary(opened.error()),
              "PV0003 key=PV0003 detail=open: File exists (os error 17)");
    EXPECT_EQ(linked_state_summary(path), "W v1");

    // A plain file stands where a parent folder is needed, so the write fails while making
    // folders, which has an error code of its own.
    write_file(dir_ / "plain", "x");
    auto folder =
        repo_.persist_linked_window_state(dir_ / "plain/W/linked_window_state.json", state("W", 4));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().error_code, "PV0002");
}

// A link planted at a temporary name is never written through: the write fails, the link goes,
// and the file it points to keeps its bytes.
TEST_F(LinkedWindowRepo, ALinkAtTheTemporaryNameIsNeverFollowed) {
    const fs::path path = dir_ / "W/linked_window_state.json";
    write_file(dir_ / "victim", "kept");
    fs::create_directories(path.parent_path());
    const fs::path planted =
        dir_ / ("W/linked_window_state.json." + std::to_string(::getpid()) + ".1.tmp");
    fs::create_symlink(dir_ / "victim", planted);

    auto refused = repo_.persist_linked_window_state(path, state("W", 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_summary(refused.error()),
              "PV0003 key=PV0003 detail=open: File exists (os error 17)");
    EXPECT_EQ(read_file(dir_ / "victim"), "kept");
    // symlink_status looks at the link itself. A check that followed it would report a dangling
    // link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));

    // A refused write leaves the repository usable, unlike the exception in the last test.
    ASSERT_TRUE(repo_.persist_linked_window_state(path, state("W", 2)));
    EXPECT_EQ(linked_state_summary(path), "W v2");
    EXPECT_EQ(read_file(dir_ / "victim"), "kept");
}

TEST_F(LinkedWindowRepo, AWriteRemovesTheTemporariesOfEndedProcesses) {
    const fs::path path = dir_ / "linked_window_state.json";
    // Has to stay alive until after the write, because the sweep goes by the process id in the
    // name: a temporary of a running process may still be in use.
    const RunningProcess running;
    const std::string ended =
        "linked_window_state.json." + std::to_string(pid_of_an_ended_process()) + ".7.tmp";
    const std::string live = "linked_window_state.json." + std::to_string(running.pid()) + ".7.tmp";
    write_file(dir_ / ended, "torn");
    write_file(dir_ / live, "being written");
    ASSERT_TRUE(repo_.persist_linked_window_state(path, state("W", 1)));
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"linked_window_state.json", live}));
}

TEST_F(LinkedWindowRepo, AWriteInterruptedByAnExceptionBreaksTheLock) {
    const fs::path path = dir_ / "linked_window_state.json";
    ASSERT_TRUE(repo_.persist_linked_window_state(path, state("W", 1)));
    Renames::throw_instead = true;
    // The exception leaves the write while its lock is held, and the repository remembers that.
    EXPECT_THROW((void)repo_.persist_linked_window_state(path, state("W", 2)), std::runtime_error);
    Renames::throw_instead = false;

    // The hook works again, yet the write is refused: the refusal comes from the broken lock,
    // before the file is touched.
    auto refused = repo_.persist_linked_window_state(path, state("W", 3));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "PV0003");
    EXPECT_EQ(refused.error().error_msg, "failed to acquire linked-window state persist lock");
    EXPECT_EQ(refused.error().error_action, "RETRY");
    EXPECT_FALSE(refused.error().error_key);
    EXPECT_TRUE(refused.error().error_fields.empty());
    EXPECT_EQ(linked_state_summary(path), "W v1");

    LinkedWindowStateRepository fresh;  // the mark belongs to its repository
    EXPECT_TRUE(fresh.persist_linked_window_state(path, state("W", 4)));
}

}  // namespace
