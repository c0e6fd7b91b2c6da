// The alert file on a real disk: the bounded read at start-up, the writer that collapses bursts
// and never leaves a torn file, files the run did not read set aside rather than overwritten, the
// exit drain, and each profile's own file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../persistence/support.hpp"
#include "alert_app.hpp"
#include "infra/orders/order_alert_repository.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/profile_order_records.hpp"

namespace {

namespace fs = std::filesystem;
namespace svc = ozmira_halvo::services::orders_services;
namespace dm = ozmira_halvo::domain::tessaro_dm;
namespace alert_store = ozmira_halvo::infra::orders;
using ozmira_halvo::test_support::AlertApp;
using ozmira_halvo::test_support::kAlertClockStart;

// An empty detail counts as none. The tests use this to tell a read that failed with a cause from
// one that ran out of time, whose error has no fields.
bool has_detail(const ozmira_shared::error::ApiError& error) {
    for (const auto& field : error.error_fields)
        if (field.key == "detail" && !field.value.empty()) return true;
    return false;
}

// Read in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not a failure.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the folder first, since a test may write here before the application has. The stream is
// a temporary, so the file is flushed and closed when the statement ends and can be read at once.
void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Builds an entry as a file would hold it, without going through the store, so the test chooses
// its number and status. The creation time grows with seq: seq 1 was created 59,999 ms before the
// clock's start.
dm::OrderAlertWithSeq alert_entry(const std::string& id, std::uint64_t seq,
                                  dm::OrderAlertStatus status, std::uint64_t deadline) {
    dm::OrderAlertWithSeq entry;
    entry.seq = seq;
    entry.alert.alert_id = id;
    entry.alert.match_value = id;
    entry.alert.status = status;
    entry.alert.created_at_ms = kAlertClockStart - 60'000 + seq;
    entry.alert.deadline_ms = deadline;
    return entry;
}

// A new alert due 30 s after the clock's start. Tests that look for it later do so by match_value,
// which is the id given here.
dm::OrderAlert fresh_alert(const std::string& id) {
    return ozmira_halvo::state::orders_state::new_order_alert(
        dm::OrderAlertAction::submit, dm::OrderAlertMatchKey::client_order_id, id, id, {}, "ACC",
        {}, {}, {}, 30'000, kAlertClockStart);
}

// The files set aside in the alert file's folder.
std::vector<fs::path> set_aside(const fs::path& file) {
    std::vector<fs::path> found;
    // Matches by name alone, so folders and FIFOs that were set aside are found too. The iterator
    // throws if the folder does not exist, so call this only once something has been written
    // there.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("order-alerts.unadopted-"))
            found.push_back(entry.path());
    return found;
}

TEST(OrderAlertFile, NoFileLoadsNothingAndAGoodOneFillsTheStore) {
    AlertApp test;
    // A missing file is a success, not an error, and loading does not create one.
    ASSERT_TRUE(svc::load_order_alerts(test.app, test.owner()));
    EXPECT_TRUE(test.alerts->snapshot().alerts.empty());
    EXPECT_EQ(test.shown_count(), 0U);
    EXPECT_FALSE(fs::exists(test.alert_file()));

    // With a final line feed, as an editor leaves it.
    write_bytes(
        test.alert_file(),
        R"({"lastSeq": 7, "alerts": [{"seq": 7, "alert": {"alertId": "a1", "action": "submit",)"
        R"( "status": "resolved", "matchKey": "client_order_id", "matchValue": "c1",)"
        R"( "createdAtMs": 1, "deadlineMs": 2}}]})"
        "\n");
    ASSERT_TRUE(svc::load_order_alerts(test.app, test.owner()));
    const auto snapshot = test.alerts->snapshot();
    // The numbering goes on from the file: last_seq is the stored 7, not a count of the alerts
    // loaded.
    EXPECT_EQ(snapshot.last_seq, 7U);
    ASSERT_EQ(snapshot.alerts.size(), 1U);
    EXPECT_EQ(snapshot.alerts[0].alert.alert_id, "a1");
    EXPECT_EQ(test.shown_count(), 0U);  // loaded alerts are read by the page, not pushed
    // Adopted: the next change replaces it in place.
    svc::register_order_alert(test.app, fresh_alert("c2"));
    ASSERT_TRUE(test.written());
    EXPECT_TRUE(set_aside(test.alert_file()).empty());
    // The loaded a1 and the new c2: the write holds the whole store, not just the change.
    EXPECT_EQ(test.file_snapshot(test.alert_file())->alerts.size(), 2U);
}

TEST(OrderAlertFile, AFileThatDoesNotReadIsKeptAsideByteForByte) {
    // The bodies fail at different depths: text that is not JSON, a missing lastSeq, an alert
    // without its members, and a single status spelled "Active" with a capital.
    const std::string bodies[] = {
        "not json",
        R"({"alerts": []})",
        R"({"lastSeq": 2, "alerts": [{"seq": 2, "alert": {}}]})",
        R"({"lastSeq": 2, "alerts": [{"seq": 2, "alert": {"alertId": "a", "action": "submit",)"
        R"( "status": "Active", "matchKey": "client_order_id", "matchValue": "c1",)"
        R"( "createdAtMs": 1, "deadlineMs": 2}}]})",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        AlertApp test;
        // Something must be in the store already, or a failed load that cleared it would go
        // unnoticed.
        test.alerts->register_alert(fresh_alert("kept"));
        const auto before = test.alerts->snapshot();
        write_bytes(test.alert_file(), body);
        auto loaded = svc::load_order_alerts(test.app, test.owner());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().error_code, "OR0001");
        EXPECT_TRUE(has_detail(loaded.error()));
        EXPECT_EQ(test.alerts->snapshot(), before);
        EXPECT_EQ(read_bytes(test.alert_file()), body);  // untouched until the first write

        // The name of the file set aside carries the time from this clock, so the clock is set to
        // a known moment before the first write.
        test.wall->set(1'766'157'120'000);  // 2025-12-19T15:12:00Z
        svc::persist_order_alert_snapshot(test.app);
        ASSERT_TRUE(test.written());
        const auto aside = set_aside(test.alert_file());
        ASSERT_EQ(aside.size(), 1U);
        EXPECT_EQ(aside[0].filename(), "order-alerts.unadopted-20251219T151200.json");
        EXPECT_EQ(read_bytes(aside[0]), body);
        // The new file holds the run's own store and nothing from the file it could not read.
        EXPECT_EQ(test.file_snapshot(test.alert_file()), before);
        // Set aside once: later writes replace the run's own file.
        svc::persist_order_alert_snapshot(test.app);
        ASSERT_TRUE(test.written());
        EXPECT_EQ(set_aside(test.alert_file()).size(), 1U);
    }
}

// No load is called here at all. The writer must notice by itself that it meets a file this run
// has not adopted, and move it away before the first write.
TEST(OrderAlertFile, AFileNeverReadIsNotOverwrittenEither) {
    AlertApp test;
    write_bytes(test.alert_file(), R"({"lastSeq":1,"alerts":[]})");
    svc::register_order_alert(test.app, fresh_alert("c1"));
    ASSERT_TRUE(test.written());
    const auto aside = set_aside(test.alert_file());
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(read_bytes(aside[0]), R"({"lastSeq":1,"alerts":[]})");
}

// A sign-in adopts the file it read for its own session only: when the same profile signs in
// again and that read fails, the file is set aside before the first write, as at a first sign-in,
// and the alerts it holds stay on disk.
TEST(OrderAlertFile, ASecondSignInWhoseReadFailsSetsTheFileAsideToo) {
    struct Row {
        const char* name;
        // Puts a file that does not read at the alert file's path.
        std::function<void(const fs::path&)> spoil;
        // Marks the row whose reader stays blocked after the deadline, so that the test can
        // release it at the end.
        bool fifo = false;
    };
    const std::string damaged = R"({"lastSeq": 1, "alerts": [{"seq": 1, "alert": {}}]})";
    const std::vector<Row> rows = {
        {"damaged", [&](const fs::path& path) { write_bytes(path, damaged); }},
        {"a folder at its name",
         [](const fs::path& path) {
             // The file has to go first, because a folder cannot be created over it.
             fs::remove(path);
             fs::create_directory(path);
         }},
        {"a read past its deadline",
         [](const fs::path& path) {
             fs::remove(path);
             // Opening a FIFO for reading blocks until someone opens it for writing, so the read
             // hangs as on a disk that does not answer.
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AlertApp test;
        // The first sign-in reads successfully, so its write needs nothing set aside and the path
        // counts as the run's own. The second sign-in must not inherit that.
        ASSERT_TRUE(svc::load_order_alerts(test.app, test.owner()));
        svc::register_order_alert(test.app, fresh_alert("first"));
        ASSERT_TRUE(test.written());
        ASSERT_TRUE(test.file_snapshot(test.alert_file()));

        test.sign_in("alice");
        row.spoil(test.alert_file());
        // The failed read is not reported here, so the test judges it by what the next write does
        // to the file.
        svc::open_profile_order_records(test.app, test.owner());
        svc::register_order_alert(test.app, fresh_alert("second"));
        ASSERT_TRUE(test.written());
        const auto aside = set_aside(test.alert_file());
        ASSERT_EQ(aside.size(), 1U) << "the file the second sign-in could not read was replaced";
        if (row.fifo) {
            // Setting aside is a rename, which works for any kind of entry: the FIFO and the
            // folder arrive under the new name as they were.
            EXPECT_TRUE(fs::is_fifo(aside[0]));
            // Fed at last: the reader that gave up ends.
            const int fd = ::open(aside[0].c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ::close(fd);
        } else if (fs::is_directory(aside[0])) {
            EXPECT_TRUE(fs::is_empty(aside[0]));
        } else {
            EXPECT_EQ(read_bytes(aside[0]), damaged);
        }
        const auto held = test.file_snapshot(test.alert_file());
        ASSERT_TRUE(held);
        // Only the second session's alert is held: the first one's left the store when the records
        // were opened again, and it must not leak into the new file.
        ASSERT_EQ(held->alerts.size(), 1U);
        EXPECT_EQ(held->alerts[0].alert.match_value, "second");
    }
}

// A writer killed between a snapshot's temporary file and its rename leaves the whole snapshot
// behind: the next read of the file removes it once its process has ended, and only the alert
// file's own temporaries.
TEST(OrderAlertFile, TheReadRemovesTheTemporariesOfEndedWriters) {
    AlertApp test;
    const fs::path folder = test.alert_file().parent_path();
    const std::string ended = std::to_string(persistence_test::pid_of_an_ended_process());
    // Kept as a local so that the process is still running when the load looks at its temporary
    // file.
    const persistence_test::RunningProcess running;
    const std::vector<std::string> kept = {
        "order-alerts.json." + std::to_string(running.pid()) + ".1.tmp",   // a running writer's
        "order-alerts.json." + std::to_string(::getpid()) + ".99001.tmp",  // this process's own
        "panels.json." + ended + ".1.tmp",                                 // another file's
        "order-alerts.unadopted-20251219T151200.json",
    };
    for (const auto& name : kept) write_bytes(folder / name, "{");
    for (int n = 1; n < 4; ++n)
        write_bytes(folder / ("order-alerts.json." + ended + "." + std::to_string(n) + ".tmp"),
                    "torn");

    // There is no alert file in the folder, yet the load still clears the leftovers and succeeds.
    ASSERT_TRUE(svc::load_order_alerts(test.app, test.owner()));
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    // The whole list of names is compared, so one file removed too many fails the test just as one
    // left behind does.
    EXPECT_EQ(persistence_test::names_in(folder), expected);
}

// A FIFO with no writer stands for a disk that hangs. The load must return an error by itself and
// leave the store as it was.
TEST(OrderAlertFile, AReadThatDoesNotAnswerGivesUpAtItsDeadline) {
    AlertApp test;
    fs::create_directories(test.alert_file().parent_path());
    ASSERT_EQ(::mkfifo(test.alert_file().c_str(), 0600), 0);
    const auto before = test.alerts->snapshot();
    // Measured on the real steady clock, because the blocked read takes real time and the
    // application's wall clock is virtual.
    const auto started = std::chrono::steady_clock::now();
    auto loaded = svc::load_order_alerts(test.app, test.owner());
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().error_code, "OR0001");
    // Running out of time has the same code as a file that does not read, but no detail field, as
    // there is no underlying cause to give.
    EXPECT_TRUE(loaded.error().error_fields.empty());
    // Only the lower bound is checked, since a loaded machine may return later than the deadline.
    EXPECT_GE(waited, alert_store::kOrderAlertReadDeadline);

    // Fed late: the reader ends, its snapshot is dropped.
    const int fd = ::open(test.alert_file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string late = R"({"lastSeq":3,"alerts":[]})";
    // The text is short enough for the pipe to take it in one write, so a partial write would be a
    // real failure.
    ASSERT_EQ(::write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    ::close(fd);
    EXPECT_EQ(test.alerts->snapshot(), before);
}

TEST(OrderAlertFile, AFileThatCannotBeOpenedIsAnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    AlertApp test;
    write_bytes(test.alert_file(), R"({"lastSeq":1,"alerts":[]})");
    fs::permissions(test.alert_file(), fs::perms::none);
    auto loaded = svc::load_order_alerts(test.app, test.owner());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().error_code, "OR0001");
    // Unlike the read that runs out of time, this one has a cause from the system, and the error
    // carries it.
    EXPECT_TRUE(has_detail(loaded.error()));
    fs::permissions(test.alert_file(), fs::perms::owner_all);
}

TEST(OrderAlertFile, OverdueAlertsTurnActiveOnceEachAndTheOthersWait) {
    AlertApp test;
    const std::uint64_t now = kAlertClockStart;
    // The entries are numbered 1 to 6 in order, so the entry with number n is at index n - 1. The
    // comparison of the unchanged entries below depends on this.
    dm::OrderAlertSnapshot stored{
        6,
        {alert_entry("due-before", 1, dm::OrderAlertStatus::watching, now - 1),
         alert_entry("due-now", 2, dm::OrderAlertStatus::watching, now),
         alert_entry("later", 3, dm::OrderAlertStatus::watching, now + 500),
         alert_entry("active", 4, dm::OrderAlertStatus::active, now - 9),
         alert_entry("acked", 5, dm::OrderAlertStatus::acknowledged, 0),
         alert_entry("done", 6, dm::OrderAlertStatus::resolved, 0)}};
    write_bytes(test.alert_file(), alert_store::order_alert_file_text(stored));
    // The load itself activates what is overdue, and a deadline equal to the present counts as
    // overdue: "due-before" and "due-now" change, "later" does not.
    ASSERT_TRUE(svc::load_order_alerts(test.app, test.owner()));
    EXPECT_EQ(test.shown_count(), 2U);
    EXPECT_EQ(test.files->queued(), 2U);  // one persist per activated alert
    const auto held = test.alerts->snapshot();
    // Each activation takes the next number after the stored 6, so the two get 7 and 8.
    EXPECT_EQ(held.last_seq, 8U);
    for (const auto& entry : held.alerts) {
        const auto& id = entry.alert.alert_id;
        if (id == "due-before" || id == "due-now") {
            EXPECT_EQ(entry.alert.status, dm::OrderAlertStatus::active) << id;
            // The trigger time is the moment of the load, not the missed deadline: "due-before"
            // was due at now - 1 but gets now.
            EXPECT_EQ(entry.alert.triggered_at_ms, now) << id;
        } else {
            // An alert that did not change keeps its old number too, so the whole entry equals the
            // stored one.
            EXPECT_EQ(entry, stored.alerts[entry.seq - 1]) << id;
        }
    }
    // The later one has its deadline task: it fires when the clock reaches the deadline.
    ASSERT_TRUE(
        test.runtime.block_on(ozmira_shared::async::sleep_for(std::chrono::milliseconds(600))));
    // The sleep of 600 ms passes the deadline at 500 ms, which adds one push to the two from the
    // load.
    EXPECT_EQ(test.shown_count(), 3U);
    ASSERT_TRUE(test.written());
    EXPECT_EQ(test.file_snapshot(test.alert_file()), test.alerts->snapshot());
}

// Snapshots are ranked by last_seq and not by the order in which they were queued, so a late
// arrival with a lower number cannot take the file back to an older state.
TEST(OrderAlertFile, TheWriterKeepsTheNewestSnapshotOfEachPath) {
    AlertApp test;
    const fs::path path = test.data.path() / "w" / "order-alerts.json";
    test.files->adopt(path);
    const auto snapshot = [](std::uint64_t last_seq, const std::string& id) {
        return dm::OrderAlertSnapshot{last_seq,
                                      {alert_entry(id, 1, dm::OrderAlertStatus::watching, 9)}};
    };
    // However the writer meets them (together or one by one), the outcome is the same.
    test.files->queue(path, snapshot(9, "nine"));
    test.files->queue(path, snapshot(4, "older"));
    ASSERT_TRUE(test.written());
    EXPECT_EQ(test.file_snapshot(path), snapshot(9, "nine"));
    // The file already holds number 9 at this point. Should the writer meet the 3 alone, it has to
    // compare it with what it last wrote, not just with what is still waiting.
    test.files->queue(path, snapshot(9, "again"));  // equal: the later wins
    test.files->queue(path, snapshot(3, "older"));
    ASSERT_TRUE(test.written());
    EXPECT_EQ(test.file_snapshot(path), snapshot(9, "again"));
    EXPECT_EQ(read_bytes(path).back(), '}');  // no final line feed
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(entry.path().filename(), "order-alerts.json");  // no temporary left
}

// The writing runs in a child process so that SIGKILL can stop it at any point, even in the middle
// of a write, with no cleanup.
TEST(OrderAlertFile, ABurstKilledMidwayLeavesAFileThatReads) {
    ozmira_shared::testing::TempFolder folder;
    const fs::path path = folder.path() / "order-alerts.json";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Built after the fork, because a child process gets only the thread that called fork and
        // none of the parent's others.
        alert_store::OrderAlertRepository files([] { return kAlertClockStart; });
        files.adopt(path);
        dm::OrderAlertSnapshot snapshot;
        // The loop has no exit, so the child never runs on into the parent's part of the test.
        for (std::uint64_t seq = 1;; ++seq) {
            snapshot.last_seq = seq;
            snapshot.alerts.push_back(alert_entry("a" + std::to_string(seq % 300), seq,
                                                  dm::OrderAlertStatus::watching, seq));
            // Keeps the newest 300 alerts, which also keeps the ids distinct: at seq 301 a second
            // "a1" is added and the one from seq 1 goes in the same step.
            if (snapshot.alerts.size() > 300) snapshot.alerts.erase(snapshot.alerts.begin());
            files.queue(path, snapshot);
            if (seq % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Let it write for a while: until the file has been replaced a good many times. The child's
    // pace is the machine's (under ThreadSanitizer on a loaded machine it queued fewer than
    // 2,000 snapshots in 30 s), so the mark is modest and the deadline generous.
    constexpr std::uint64_t kSeenMark = 500;
    std::uint64_t seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (seen < kSeenMark && std::chrono::steady_clock::now() < until) {
        // These reads run while the child replaces the file. A read that fails or finds no file
        // yet leaves seen as it is, and the loop tries again.
        if (auto read = alert_store::read_order_alert_snapshot(path, std::chrono::seconds(5));
            read && *read)
            seen = (*read)->last_seq;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that nothing writes any more before the last read, and
    // leaves no zombie process.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked only after the kill, so that a failure here does not leave the child running.
    ASSERT_GE(seen, kSeenMark);
    auto read = alert_store::read_order_alert_snapshot(path, std::chrono::seconds(20));
    ASSERT_TRUE(read) << read.error().error_msg;
    ASSERT_TRUE(*read);
    // The child went on writing after the last read in the loop, so the file may be newer than
    // seen, but never older.
    EXPECT_GE((*read)->last_seq, seen);
}

// No wait for the writer comes before the drain: the drain alone has to bring the last of the 50
// changes to disk.
TEST(OrderAlertFile, TheExitDrainWritesTheLastSnapshot) {
    AlertApp test;
    for (int i = 0; i < 50; ++i)
        svc::register_order_alert(test.app, fresh_alert("c" + std::to_string(i)));
    EXPECT_EQ(svc::drain_order_alert_repository(test.app, std::chrono::seconds(20)), 0U);
    EXPECT_EQ(test.file_snapshot(test.alert_file()), test.alerts->snapshot());
    // Closed: a later change is not written.
    svc::register_order_alert(test.app, fresh_alert("late"));
    // The store now holds 51 alerts and the file still 50.
    EXPECT_EQ(test.file_snapshot(test.alert_file())->alerts.size(), 50U);
}

TEST(OrderAlertFile, EachProfileHasItsOwnFile) {
    AlertApp test;
    // The path follows the profile that is signed in, so alice's has to be taken before bob signs
    // in.
    const fs::path alice = test.alert_file();
    svc::register_order_alert(test.app, fresh_alert("alice-1"));
    ASSERT_TRUE(test.written());
    const std::string alice_bytes = read_bytes(alice);

    // There is one store for whichever profile is signed in. It is emptied before the switch, so
    // that alice's alert cannot end up in bob's file.
    test.alerts->clear();
    test.sign_in("bob");
    const fs::path bob = test.alert_file();
    ASSERT_NE(bob, alice);
    ASSERT_TRUE(svc::load_order_alerts(test.app, test.owner()));
    EXPECT_TRUE(test.alerts->snapshot().alerts.empty());
    svc::register_order_alert(test.app, fresh_alert("bob-1"));
    ASSERT_TRUE(test.written());
    const auto bobs = test.file_snapshot(bob);
    ASSERT_TRUE(bobs);
    ASSERT_EQ(bobs->alerts.size(), 1U);
    EXPECT_EQ(bobs->alerts[0].alert.match_value, "bob-1");
    EXPECT_EQ(read_bytes(alice), alice_bytes);
    // The two paths part at the profile's folder: the folder above it and the file's name are the
    // same.
    EXPECT_EQ(alice.parent_path().parent_path(), bob.parent_path().parent_path());
    EXPECT_EQ(alice.filename(), "order-alerts.json");
}

// A change still held by the writer when the next profile's alerts load reaches the file of the
// profile it belongs to, with that profile's alerts only.
TEST(OrderAlertFile, AHeldChangeReachesItsOwnProfilesFileWhenAnotherProfileLoads) {
    // With an hour's delay the writer does not get to alice's change during the test, so it is
    // still waiting when bob's alerts load.
    AlertApp test(true, true, std::chrono::hours(1));
    const fs::path alice = test.alert_file();
    svc::register_order_alert(test.app, fresh_alert("alice-1"));
    test.sign_in("bob");
    const fs::path bob = test.alert_file();
    write_bytes(bob, R"({"lastSeq": 1, "alerts": [{"seq": 1, "alert": {"alertId": "b1",)"
                     R"( "action": "submit", "status": "resolved", "matchKey": "client_order_id",)"
                     R"( "matchValue": "bob-0", "createdAtMs": 1, "deadlineMs": 2}}]})");
    // The load replaces what the store holds. Alice's file comes out right only because her
    // snapshot and path were fixed when the change was queued, not looked up at the time of
    // writing.
    ASSERT_TRUE(svc::load_order_alerts(test.app, test.owner()));
    svc::register_order_alert(test.app, fresh_alert("bob-1"));
    // One drain writes the waiting snapshots of both paths.
    EXPECT_EQ(svc::drain_order_alert_repository(test.app, std::chrono::seconds(20)), 0U);

    const auto alices = test.file_snapshot(alice);
    ASSERT_TRUE(alices);
    ASSERT_EQ(alices->alerts.size(), 1U);
    EXPECT_EQ(alices->alerts[0].alert.match_value, "alice-1");
    EXPECT_EQ(test.file_snapshot(bob), test.alerts->snapshot());
    // The loaded "bob-0" and the new "bob-1", without alice's alert.
    EXPECT_EQ(test.alerts->snapshot().alerts.size(), 2U);
}

TEST(OrderAlertFile, TheNameOfAFileSetAside) {
    EXPECT_EQ(alert_store::unadopted_order_alert_file_name("/x/order-alerts.json", 0),
              "order-alerts.unadopted-19700101T000000.json");
    // The time is cut to whole seconds, not rounded: 59.999 s past 15:12:00 gives 151259, not
    // 151300.
    EXPECT_EQ(
        alert_store::unadopted_order_alert_file_name("/x/order-alerts.json", 1'766'157'179'999),
        "order-alerts.unadopted-20251219T151259.json");
}

}  // namespace
