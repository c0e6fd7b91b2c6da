// The order audit trail's files: the UTC day of each event, pruning, the read-back at start-up, a
// full queue, and the drain against recordings in flight.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/orders_services/order_audit_persistence.hpp"

namespace {

namespace fs = std::filesystem;
namespace svc = ozmira_halvo::services::orders_services;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput;
using ozmira_halvo::state::orders_state::OrderAuditState;

OrderAuditEventInput audit_input(std::string id, std::uint64_t at_ms) {
    OrderAuditEventInput input;
    input.audit_id = std::move(id);
    input.timestamp_ms = at_ms;
    input.action = "add";
    input.status = "pending";
    input.source = "backend";
    return input;
}

// The drain waits on a runtime's clock; these tests wait in real time.
ozmira_shared::async::Runtime& audit_runtime() {
    // Built at the first call and then shared by the tests that drain in real time.
    static ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    return runtime;
}

// A folder path of its own for each test. Tests declare it before the persistence object, so it is
// destroyed afterwards, when nothing writes there any more. The folder itself is not created here:
// a test that places files in it has to create it first.
struct AuditFolder {
    AuditFolder() {
        path = fs::temp_directory_path() /
               ("audit-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed skips the destructor, and a later process may get the same id, so
        // leftovers are cleared before use as well.
        fs::remove_all(path);
    }
    ~AuditFolder() { fs::remove_all(path); }
    fs::path path;
};

TEST(OrderAuditFiles, UtcDaysWhateverTheLocalZone) {
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
    ::tzset();
    EXPECT_EQ(svc::order_audit_file_name(0), "1970-01-01.jsonl");
    // The last millisecond of 2024-01-01 in UTC is already 13:59 on 2024-01-02 at UTC+14, so a
    // name made from local time would fail here.
    EXPECT_EQ(svc::order_audit_file_name(1'704'153'599'999), "2024-01-01.jsonl");
    EXPECT_EQ(svc::order_audit_file_name(1'704'153'600'000), "2024-01-02.jsonl");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(OrderAuditFiles, PruneKeepsTwoDaysAndOtherNames) {
    AuditFolder folder;
    fs::create_directories(folder.path);
    // The files are empty and were made just now, so pruning can judge them by their names alone.
    for (const char* name : {"2024-01-01.jsonl", "2024-01-02.jsonl", "notes.jsonl", "x.txt"})
        std::ofstream(folder.path / name) << "";
    // 2024-01-03 00:00 UTC: the cut-off is 2024-01-01, which is kept.
    svc::prune_order_audit_logs(folder.path, 1'704'240'000'000);
    EXPECT_TRUE(fs::exists(folder.path / "2024-01-01.jsonl"));
    // 2024-01-04: it goes.
    svc::prune_order_audit_logs(folder.path, 1'704'326'400'000);
    // Two days before 2024-01-04 is 2024-01-02, so the file for 2024-01-01 is now older than the
    // cut-off.
    EXPECT_FALSE(fs::exists(folder.path / "2024-01-01.jsonl"));
    EXPECT_TRUE(fs::exists(folder.path / "2024-01-02.jsonl"));
    // It shares the extension of the day files, but its name is not a date, so it stays.
    EXPECT_TRUE(fs::exists(folder.path / "notes.jsonl"));
    EXPECT_TRUE(fs::exists(folder.path / "x.txt"));
}

TEST(OrderAuditFiles, RecordWriteReadBackAndRefuseKnownIds) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    // The last millisecond of 2024-01-01 UTC: event "a" belongs to that day's file, and "b", one
    // millisecond later, to the next one.
    const std::uint64_t day1 = 1'704'153'599'999;
    {
        // The fixed clock reads 12:53:20 UTC on 2024-01-02, which keeps both day files inside the
        // two days that pruning spares.
        svc::OrderAuditPersistence persistence(folder.path, trail,
                                               [] { return 1'704'200'000'000ULL; });
        ASSERT_TRUE(persistence.enqueue(audit_input(" a ", day1)));
        EXPECT_FALSE(persistence.enqueue(audit_input("a", day1)));  // known after trimming
        EXPECT_FALSE(persistence.enqueue(audit_input("  ", day1)));
        ASSERT_TRUE(persistence.enqueue(audit_input("b", day1 + 1)));
        // The drain comes back with the writer stopped and nothing left over, so the files are
        // complete when they are read below.
        EXPECT_EQ(persistence.drain(audit_runtime(), std::chrono::milliseconds(2000)),
                  (svc::AuditDrainResult{true, 0}));
        EXPECT_FALSE(persistence.enqueue(audit_input("c", day1)));  // closed
    }
    // Only "a" and "b" are there: the refused duplicate, blank and late events left no trace in
    // the trail.
    EXPECT_EQ(trail->events().size(), 2U);
    // A blank line and a malformed one are skipped.
    std::ofstream(folder.path / "2024-01-02.jsonl", std::ios::app) << "\n{not json\n";
    auto events = svc::read_order_audit_logs(folder.path);
    ASSERT_EQ(events.size(), 2U);
    // The id was stored trimmed, and the older day's file comes first.
    EXPECT_EQ(events[0].input.audit_id, "a");
    EXPECT_EQ(events[0].seq, 0U);
    EXPECT_EQ(events[1].input.audit_id, "b");
    OrderAuditState again;
    EXPECT_EQ(again.hydrate(events), 2U);
    // The events read back hold numbers 0 and 1, so numbering resumes at 2 and a restart does not
    // reuse a number.
    EXPECT_EQ(again.next_seq(), 2U);
}

TEST(OrderAuditFiles, HydrationTakesTheNewestAcrossFiles) {
    AuditFolder folder;
    fs::create_directories(folder.path);
    // Each file numbers its lines from 0 and every event has the same timestamp, so neither `seq`
    // nor the time can order events across files. File name and line position have to do it. The
    // stream closes when the lambda returns, so the lines are on disk before the read.
    auto write_day = [&](const char* name, int count, const char* prefix) {
        std::ofstream out(folder.path / name);
        for (int i = 0; i < count; ++i)
            out << R"({"seq":)" << i << R"(,"auditId":")" << prefix << i
                << R"(","timestampMs":1,"action":"add","status":"pending","source":"backend","eventCategory":"order"})"
                << "\n";
    };
    write_day("2024-01-01.jsonl", 30, "old-");
    write_day("2024-01-02.jsonl", 30, "new-");
    auto events = svc::read_order_audit_logs(folder.path, 40);
    ASSERT_EQ(events.size(), 40U);
    // Of the 40 wanted, 30 come from the newer file and the last 10 from the older one, which are
    // old-20 to old-29. The result still runs from oldest to newest.
    EXPECT_EQ(events.front().input.audit_id, "old-20");
    EXPECT_EQ(events[9].input.audit_id, "old-29");
    EXPECT_EQ(events[10].input.audit_id, "new-0");
    EXPECT_EQ(events.back().input.audit_id, "new-29");
}

TEST(OrderAuditFiles, AFullQueueKeepsTheEventInTheTrailOnly) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    // An unwritable folder (a file in its place) keeps the writer failing, never blocking.
    fs::create_directories(folder.path.parent_path());
    std::ofstream(folder.path) << "";
    // The last argument sets the queue to a single place, so 50 quick recordings outrun a writer
    // that cannot write.
    svc::OrderAuditPersistence persistence(
        folder.path, trail, [] { return 1ULL; }, 1);
    int recorded = 0;
    for (int i = 0; i < 50; ++i)
        recorded += persistence.enqueue(audit_input("e" + std::to_string(i), 1)).has_value();
    // A successful enqueue means that the event is in the trail; it does not promise a line on
    // disk.
    EXPECT_EQ(recorded, 50);
    EXPECT_EQ(trail->events().size(), 50U);
    (void)persistence.drain(audit_runtime(), std::chrono::milliseconds(2000));
    fs::remove(folder.path);
}

TEST(OrderAuditFiles, TheDrainGateAgainstConcurrentRecordings) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    svc::OrderAuditPersistence persistence(folder.path, trail, [] { return 1ULL; });
    std::atomic<int> accepted{0};
    std::vector<std::thread> recorders;
    // The ids pair the thread with its counter, such as "2-17", so none is refused as already
    // known. A refusal in this loop can come only from the closed gate.
    for (int t = 0; t < 3; ++t)
        recorders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                accepted +=
                    persistence.enqueue(audit_input(std::to_string(t) + "-" + std::to_string(i), 1))
                        .has_value();
        });
    // Called while the recorders may still be running, so the gate can close anywhere between the
    // first and the last of the 600 attempts.
    const auto drained = persistence.drain(audit_runtime(), std::chrono::milliseconds(2000));
    // Both the counter and the trail may change until the threads have ended, so they are compared
    // after the joins.
    for (auto& r : recorders) r.join();
    // Whatever was admitted before the gate closed is in the trail and, when the writer had
    // started, on disk; nothing is admitted after.
    EXPECT_EQ(static_cast<int>(trail->events().size()), accepted.load());
    // If the budget ran out first, lines may still be missing from the file, so the count is
    // checked only after a finished drain.
    if (drained.stopped) {
        std::size_t lines = 0;
        // Timestamp 1 falls on 1970-01-01. If the gate closed before anything was admitted, the
        // file may not exist; the loop then counts 0 lines, which still matches.
        std::ifstream in(folder.path / "1970-01-01.jsonl");
        for (std::string line; std::getline(in, line);) ++lines;
        EXPECT_EQ(static_cast<int>(lines), accepted.load());
    }
    EXPECT_FALSE(persistence.enqueue(audit_input("late", 1)));
}

TEST(OrderAuditFiles, AStuckWriterEndsTheDrainAtItsBudgetInVirtualTime) {
    AuditFolder folder;
    fs::create_directories(folder.path);
    // The day file is a pipe nobody reads: the writer blocks opening it.
    const fs::path day = folder.path / "1970-01-01.jsonl";
    // Opening a pipe for writing blocks until some process opens it for reading.
    ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0);
    auto trail = std::make_shared<OrderAuditState>();
    auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
    // The clock moves on by itself, so the two-second budget passes without two seconds of real
    // waiting.
    clock->set_auto_advance(true);
    ozmira_shared::async::Runtime runtime{
        {.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
    {
        svc::OrderAuditPersistence persistence(folder.path, trail, [] { return 1ULL; });
        ASSERT_TRUE(persistence.enqueue(audit_input("stuck", 1)));
        const auto start = clock->now();
        // The writer has not stopped and the one event is still outstanding, so the drain gives up
        // instead of waiting for it.
        EXPECT_EQ(persistence.drain(runtime, std::chrono::milliseconds(2000)),
                  (svc::AuditDrainResult{false, 1}));
        EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(2000));
        // Let the writer go so that it can be joined.
        std::ifstream release(day);
        std::string line;
        // The event left over by the drain is not lost: once the pipe has a reader, the writer
        // delivers it.
        std::getline(release, line);
        EXPECT_NE(line.find("\"stuck\""), std::string::npos);
    }
}

TEST(OrderAuditFiles, AnIdleWriterEndsTheDrainAtOnce) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    // Automatic advance is left off here, unlike in the stuck-writer test, so a drain that slept
    // through its budget would hang.
    auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
    ozmira_shared::async::Runtime runtime{
        {.worker_threads = 1, .blocking_threads = 1, .clock = clock}};
    svc::OrderAuditPersistence persistence(folder.path, trail, [] { return 1ULL; });
    ASSERT_TRUE(persistence.enqueue(audit_input("idle", 1)));
    // The virtual clock never moves: only the writer's end can finish this drain.
    EXPECT_EQ(persistence.drain(runtime, std::chrono::milliseconds(2000)),
              (svc::AuditDrainResult{true, 0}));
    // Ending at once must not mean skipping work: the queued event's day file was created before
    // the writer stopped.
    EXPECT_TRUE(fs::exists(folder.path / "1970-01-01.jsonl"));
}

}  // namespace
