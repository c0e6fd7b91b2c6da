// The order audit trail's files: the UTC day of each event, pruning, the read-back when a profile's
// folder opens, the folder each line goes to, a full queue, the writer's warnings, and the drain
// against recordings in flight.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "child_capture.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"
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
    static ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    return runtime;
}

struct AuditFolder {
    AuditFolder() {
        path = fs::temp_directory_path() /
               ("audit-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
    }
    ~AuditFolder() { fs::remove_all(path); }
    fs::path path;
};

TEST(OrderAuditFiles, UtcDaysWhateverTheLocalZone) {
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
    ::tzset();
    EXPECT_EQ(svc::order_audit_file_name(0), "1970-01-01.jsonl");
    EXPECT_EQ(svc::order_audit_file_name(1'704'153'599'999), "2024-01-01.jsonl");
    EXPECT_EQ(svc::order_audit_file_name(1'704'153'600'000), "2024-01-02.jsonl");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(OrderAuditFiles, PruneKeepsTwoDaysAndOtherNames) {
    AuditFolder folder;
    fs::create_directories(folder.path);
    for (const char* name : {"2024-01-01.jsonl", "2024-01-02.jsonl", "notes.jsonl", "x.txt"})
        std::ofstream(folder.path / name) << "";
    // 2024-01-03 00:00 UTC: the cut-off is 2024-01-01, which is kept.
    EXPECT_TRUE(svc::prune_order_audit_logs(folder.path, 1'704'240'000'000));
    EXPECT_TRUE(fs::exists(folder.path / "2024-01-01.jsonl"));
    // 2024-01-04: it goes.
    EXPECT_TRUE(svc::prune_order_audit_logs(folder.path, 1'704'326'400'000));
    EXPECT_FALSE(fs::exists(folder.path / "2024-01-01.jsonl"));
    EXPECT_TRUE(fs::exists(folder.path / "2024-01-02.jsonl"));
    EXPECT_TRUE(fs::exists(folder.path / "notes.jsonl"));
    EXPECT_TRUE(fs::exists(folder.path / "x.txt"));
    // A folder not made yet holds nothing to delete.
    EXPECT_TRUE(svc::prune_order_audit_logs(folder.path / "none", 1'704'326'400'000));
}

TEST(OrderAuditFiles, APruneThatCannotDeleteSaysSoAndDeletesTheRest) {
    AuditFolder folder;
    // An old day's name on a folder that is not empty: no deletion removes it, even as root.
    fs::create_directories(folder.path / "2000-01-01.jsonl" / "kept");
    std::ofstream(folder.path / "2000-01-02.jsonl") << "";
    const auto pruned = svc::prune_order_audit_logs(folder.path, 1'704'326'400'000);
    ASSERT_FALSE(pruned);
    EXPECT_EQ(pruned.error().error_code, "OR0001");
    EXPECT_NE(pruned.error().error_msg.find("2000-01-01.jsonl"), std::string::npos)
        << pruned.error().error_msg;
    EXPECT_FALSE(fs::exists(folder.path / "2000-01-02.jsonl"));
    // A file where the folder should be cannot be listed.
    std::ofstream(folder.path / "plain") << "";
    EXPECT_FALSE(svc::prune_order_audit_logs(folder.path / "plain", 1'704'326'400'000));
}

TEST(OrderAuditFiles, RecordWriteReadBackAndRefuseKnownIds) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    const std::uint64_t day1 = 1'704'153'599'999;
    {
        svc::OrderAuditPersistence persistence(trail, [] { return 1'704'200'000'000ULL; });
        ASSERT_TRUE(persistence.hydrate(folder.path));
        ASSERT_TRUE(persistence.enqueue(audit_input(" a ", day1)));
        EXPECT_FALSE(persistence.enqueue(audit_input("a", day1)));  // known after trimming
        EXPECT_FALSE(persistence.enqueue(audit_input("  ", day1)));
        ASSERT_TRUE(persistence.enqueue(audit_input("b", day1 + 1)));
        EXPECT_EQ(persistence.drain(audit_runtime(), std::chrono::milliseconds(2000)),
                  (svc::AuditDrainResult{true, 0}));
        EXPECT_FALSE(persistence.enqueue(audit_input("c", day1)));  // closed
    }
    EXPECT_EQ(trail->events().size(), 2U);
    // A blank line and a malformed one are skipped.
    std::ofstream(folder.path / "2024-01-02.jsonl", std::ios::app) << "\n{not json\n";
    auto events = svc::read_order_audit_logs(folder.path);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].input.audit_id, "a");
    EXPECT_EQ(events[0].seq, 1U);
    EXPECT_EQ(events[1].input.audit_id, "b");
    OrderAuditState again;
    EXPECT_EQ(again.hydrate(events), 2U);
    EXPECT_EQ(again.next_seq(), 3U);
}

// How many lines a day file holds; 0 when there is none.
std::size_t line_count(const fs::path& file) {
    std::size_t lines = 0;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

TEST(OrderAuditFiles, EachLineGoesToTheFolderOpenWhenItWasRecorded) {
    AuditFolder root;
    const fs::path a = root.path / "a" / "order-audit";
    const fs::path b = root.path / "b" / "order-audit";
    const fs::path day = "1970-01-01.jsonl";
    auto trail = std::make_shared<OrderAuditState>();
    svc::OrderAuditPersistence persistence(trail, [] { return 1ULL; });
    EXPECT_EQ(persistence.folder(), std::nullopt);
    ASSERT_TRUE(persistence.enqueue(audit_input("before", 1)));  // no folder: kept, not written
    ASSERT_TRUE(persistence.hydrate(a));
    EXPECT_EQ(persistence.folder(), a);
    ASSERT_TRUE(persistence.enqueue(audit_input("a-1", 1)));
    ASSERT_TRUE(persistence.enqueue(audit_input("a-2", 1)));
    // Closing waits for what was recorded, then forgets the folder.
    EXPECT_EQ(persistence.close_folder(), 0U);
    EXPECT_EQ(line_count(a / day), 2U);
    EXPECT_EQ(persistence.folder(), std::nullopt);
    ASSERT_TRUE(persistence.enqueue(audit_input("between", 1)));
    // The next profile reads back none of the first one's lines.
    auto read_back = persistence.hydrate(b);
    ASSERT_TRUE(read_back);
    EXPECT_TRUE(read_back->empty());
    ASSERT_TRUE(persistence.enqueue(audit_input("b-1", 1)));
    EXPECT_EQ(persistence.close_folder(), 0U);
    EXPECT_EQ(line_count(a / day), 2U);
    EXPECT_EQ(line_count(b / day), 1U);
    EXPECT_EQ(trail->events().size(), 5U);
    // Opened again, the first folder gives its own lines back.
    auto again = persistence.hydrate(a);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 2U);
    EXPECT_EQ((*again)[0].input.audit_id, "a-1");
    EXPECT_EQ((*again)[1].input.audit_id, "a-2");
    EXPECT_FALSE(fs::exists(root.path / "order-audit"));
}

TEST(OrderAuditFiles, HydrationTakesTheNewestAcrossFiles) {
    AuditFolder folder;
    fs::create_directories(folder.path);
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
    EXPECT_EQ(events.front().input.audit_id, "old-20");
    EXPECT_EQ(events[9].input.audit_id, "old-29");
    EXPECT_EQ(events[10].input.audit_id, "new-0");
    EXPECT_EQ(events.back().input.audit_id, "new-29");
}

TEST(OrderAuditFiles, HydrationSkipsADayFileThatIsNoRegularFile) {
    AuditFolder folder;
    fs::create_directories(folder.path);
    {
        std::ofstream out(folder.path / "2024-01-01.jsonl");
        out << R"({"seq":1,"auditId":"kept","timestampMs":1,"action":"add","status":"pending","source":"backend","eventCategory":"order"})"
            << "\n";
    }
    const fs::path pipe = folder.path / "2024-01-02.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto read =
        std::async(std::launch::async, [&] { return svc::read_order_audit_logs(folder.path); });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Release a reader stuck opening the pipe, so the test ends with its failure.
        std::ofstream release(pipe);
        ADD_FAILURE() << "the read waited on the pipe";
    }
    const auto events = read.get();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events.front().input.audit_id, "kept");
}

TEST(OrderAuditFiles, AFullQueueKeepsTheEventInTheTrailOnly) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    // An unwritable folder (a file in its place) keeps the writer failing, never blocking.
    fs::create_directories(folder.path.parent_path());
    std::ofstream(folder.path) << "";
    svc::OrderAuditPersistence persistence(
        trail, [] { return 1ULL; }, 1);
    (void)persistence.hydrate(folder.path);
    int recorded = 0;
    for (int i = 0; i < 50; ++i)
        recorded += persistence.enqueue(audit_input("e" + std::to_string(i), 1)).has_value();
    EXPECT_EQ(recorded, 50);
    EXPECT_EQ(trail->events().size(), 50U);
    (void)persistence.drain(audit_runtime(), std::chrono::milliseconds(2000));
    fs::remove(folder.path);
}

TEST(OrderAuditFiles, TheDrainGateAgainstConcurrentRecordings) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    svc::OrderAuditPersistence persistence(trail, [] { return 1ULL; });
    ASSERT_TRUE(persistence.hydrate(folder.path));
    std::atomic<int> accepted{0};
    std::vector<std::thread> recorders;
    for (int t = 0; t < 3; ++t)
        recorders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                accepted +=
                    persistence.enqueue(audit_input(std::to_string(t) + "-" + std::to_string(i), 1))
                        .has_value();
        });
    const auto drained = persistence.drain(audit_runtime(), std::chrono::milliseconds(2000));
    for (auto& r : recorders) r.join();
    // Whatever was admitted before the gate closed is in the trail and, when the writer had
    // started, on disk; nothing is admitted after.
    EXPECT_EQ(static_cast<int>(trail->events().size()), accepted.load());
    if (drained.stopped) {
        std::size_t lines = 0;
        std::ifstream in(folder.path / "1970-01-01.jsonl");
        for (std::string line; std::getline(in, line);) ++lines;
        EXPECT_EQ(static_cast<int>(lines), accepted.load());
    }
    EXPECT_FALSE(persistence.enqueue(audit_input("late", 1)));
}

TEST(OrderAuditFiles, AStuckWriterEndsTheDrainAtItsBudgetInVirtualTime) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
    clock->set_auto_advance(true);
    ozmira_shared::async::Runtime runtime{
        {.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
    {
        svc::OrderAuditPersistence persistence(trail, [] { return 1ULL; });
        ASSERT_TRUE(persistence.hydrate(folder.path));
        // The day file is a pipe nobody reads: the writer blocks opening it.
        fs::create_directories(folder.path);
        const fs::path day = folder.path / "1970-01-01.jsonl";
        ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0);
        ASSERT_TRUE(persistence.enqueue(audit_input("stuck", 1)));
        const auto start = clock->now();
        EXPECT_EQ(persistence.drain(runtime, std::chrono::milliseconds(2000)),
                  (svc::AuditDrainResult{false, 1}));
        EXPECT_EQ(clock->now() - start, std::chrono::milliseconds(2000));
        // Let the writer go so that it can be joined.
        std::ifstream release(day);
        std::string line;
        std::getline(release, line);
        EXPECT_NE(line.find("\"stuck\""), std::string::npos);
    }
}

TEST(OrderAuditFiles, AnIdleWriterEndsTheDrainAtOnce) {
    AuditFolder folder;
    auto trail = std::make_shared<OrderAuditState>();
    auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
    ozmira_shared::async::Runtime runtime{
        {.worker_threads = 1, .blocking_threads = 1, .clock = clock}};
    svc::OrderAuditPersistence persistence(trail, [] { return 1ULL; });
    ASSERT_TRUE(persistence.hydrate(folder.path));
    ASSERT_TRUE(persistence.enqueue(audit_input("idle", 1)));
    // The virtual clock never moves: only the writer's end can finish this drain.
    EXPECT_EQ(persistence.drain(runtime, std::chrono::milliseconds(2000)),
              (svc::AuditDrainResult{true, 0}));
    EXPECT_TRUE(fs::exists(folder.path / "1970-01-01.jsonl"));
}

// The messages of a child's log lines, without the time.
std::vector<std::string> audit_log_messages(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : ozmira_test::split_lines(out)) {
        const auto at = line.find("Z ");
        lines.push_back(at == std::string::npos ? line
                                                : line.substr(line.find_first_not_of(' ', at + 2)));
    }
    return lines;
}

// Runs `scenario` in a child with the writer's warnings on its standard output.
template <class Scenario>
ozmira_test::ChildOutput run_audit_child(Scenario scenario) {
    ozmira_test::ChildOptions options;
    options.env = {{"RUST_LOG", "ozmira_halvo::services::orders_services=warn"}, {"NO_COLOR", "1"}};
    options.deadline = std::chrono::seconds(60);
    return ozmira_test::run_in_child(
        [&] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            return scenario();
        },
        options);
}

TEST(OrderAuditWriterLog, AnUnopenableDayFileWarnsOncePerEventAndTheTrailKeepsThem) {
    AuditFolder folder;
    const auto child = run_audit_child([&] {
        auto trail = std::make_shared<OrderAuditState>();
        svc::OrderAuditPersistence persistence(trail, [] { return 1ULL; });
        if (!persistence.hydrate(folder.path)) return 2;
        // A folder in the day file's place: opening it for appending fails.
        fs::create_directories(folder.path / "1970-01-01.jsonl");
        for (const char* id : {"u1", "u2", "u3"})
            if (!persistence.enqueue(audit_input(id, 1))) return 3;
        if (persistence.close_folder(std::chrono::seconds(30)) != 0) return 4;
        return trail->events().size() == 3 ? 0 : 5;
    });
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const auto lines = audit_log_messages(child.out);
    ASSERT_EQ(lines.size(), 3U) << child.out;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].rfind("WARN failed to persist order audit event error=", 0), 0U)
            << lines[i];
        EXPECT_NE(lines[i].find("failed to open order audit log"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("audit_id=u" + std::to_string(i + 1)), std::string::npos)
            << lines[i];
    }
}

TEST(OrderAuditWriterLog, APruneFailureAfterAWrittenLineIsNoLostEvent) {
    AuditFolder folder;
    const fs::path day = folder.path / "2024-01-04.jsonl";
    const std::uint64_t opened_at = 1'704'326'400'000;  // 2024-01-04 00:00 UTC
    const auto child = run_audit_child([&] {
        std::atomic<std::uint64_t> now{opened_at};
        auto trail = std::make_shared<OrderAuditState>();
        svc::OrderAuditPersistence persistence(trail, [&] { return now.load(); });
        if (!persistence.hydrate(folder.path)) return 2;
        // An old day that cannot be deleted, and the hour since the last pruning gone.
        fs::create_directories(folder.path / "2000-01-01.jsonl" / "kept");
        now = opened_at + 3'600'000;
        for (const char* id : {"p1", "p2"})
            if (!persistence.enqueue(audit_input(id, opened_at))) return 3;
        return persistence.close_folder(std::chrono::seconds(30)) == 0 ? 0 : 4;
    });
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // Both lines are written; the failed pruning is tried again at the second and said each time.
    EXPECT_EQ(line_count(day), 2U);
    const auto lines = audit_log_messages(child.out);
    ASSERT_EQ(lines.size(), 2U) << child.out;
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("WARN failed to prune order audit files error=", 0), 0U) << line;
        EXPECT_NE(line.find("2000-01-01.jsonl"), std::string::npos) << line;
    }
    EXPECT_EQ(child.out.find("failed to persist"), std::string::npos) << child.out;
}

}  // namespace
