// The monitoring commands as a window invokes them, over the real central task, real files and
// the command layer: the snapshot of the signed-in session, changes answered by the task or
// refused with their fixed failures, and the alert history in pages of 200 with a cursor that
// gives no gap and no repeat, four reads at a time, each for the session that asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../command_frame/command_harness.hpp"
#include "infra/persistence/file_system.hpp"
#include "monitor_alert_support.hpp"
#include "monitor_task_desk.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/monitor_services/monitor_alert_history.hpp"
#include "services/monitor_services/monitor_repository.hpp"

namespace monitor_commands_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ozmira_halvo::command_frame_test::CommandAnswer;
using ozmira_halvo::command_frame_test::CommandHarness;
using ozmira_halvo::command_frame_test::invocation;
using persistence_test::history_alert;
using persistence_test::kMonitorNowMs;

constexpr std::uint64_t kDayMs = 86'400'000;

// The window's view: the shell first, the program's monitoring over it.
struct Window {
    // Joins the two halves: commands sent through the harness reach the desk's app, and the desk's
    // runtime uses the harness's shell.
    Window() {
        harness.app = desk.app();
        desk.test.core->shell = &harness.shell();
    }
    // Runs before any member is destroyed, so commands still under way finish while the desk they
    // work on exists.
    ~Window() { harness.settle(); }
    // The desk holds a pointer to this window's own shell, so a copy would point into another
    // object.
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    CommandAnswer call(const std::string& command, const std::string& args = "{}") {
        return harness.call(invocation(command, args));
    }
    // Declared before the desk and therefore destroyed after it, because the desk points to the
    // shell in here.
    CommandHarness harness;
    persistence_test::MonitorTaskDesk desk;
};

// "ok", or the failure's code.
std::string outcome(const CommandAnswer& answer) {
    // An answer that is neither a success nor a failure with a code is returned with its raw JSON,
    // so the failed comparison shows what came.
    if (answer.ok) return "ok";
    auto value = ozmira_shared::codec::parse_value(answer.json);
    if (!value || !value->find("errorCode")) return "unexpected " + answer.json;
    return value->find("errorCode")->as_string();
}

// The page's alert ids and cursor.
struct Page {
    std::vector<std::string> ids;
    std::optional<std::string> cursor;
};
Page page_of(const CommandAnswer& answer) {
    // EXPECT and not ASSERT, as the latter cannot be used in a function that returns a value. A
    // page that cannot be read is recorded as a failure and returned empty.
    EXPECT_TRUE(answer.ok) << answer;
    auto value = ozmira_shared::codec::parse_value(answer.json);
    auto page =
        ozmira_shared::codec::read_value<ozmira_halvo::dtos::monitoring::MonitorHistoryPage>(
            *value->find("result"));
    EXPECT_TRUE(page) << answer;
    Page out;
    if (!page) return out;
    for (const auto& alert : page->alerts) out.ids.push_back(alert.id);
    out.cursor = page->next_cursor;
    return out;
}

// Wraps the members as the command expects them; an empty string gives a query without contract or
// cursor.
std::string history_query(const std::string& members) {
    return R"({"query":{)" + members + "}}";
}

// `count` alerts of `contract` in alice's folder, one minute apart, numbered from `first`.
void store_alerts(Window& w, int count, const std::string& contract, int first = 1) {
    // Each alert lies n seconds after the point one hour before now: number 1 is 3,599 s old,
    // number 1199 is 2,401 s old. A higher number is thus a newer alert, which the checks of order
    // and paging rely on.
    for (int n = first; n < first + count; ++n) {
        const auto at = kMonitorNowMs - 3'600'000 + static_cast<std::uint64_t>(n) * 1000;
        ASSERT_TRUE(ozmira_halvo::services::monitor_services::write_alert_history_file(
            w.desk.history(), history_alert(persistence_test::at(at), n, contract)));
    }
}

TEST(MonitorCommands, TheSnapshotOfTheSignedInSession) {
    Window w;
    EXPECT_EQ(outcome(w.call("monitor_snapshot")), "MN0003") << "before any sign-in";
    w.desk.sign_in("t1");
    const auto unbound = w.call("monitor_snapshot");
    // Between the sign-in and its tick the command already succeeds, with an empty snapshot that
    // is not ready. A window opened at that moment gets something to show instead of an error.
    ASSERT_TRUE(unbound.ok) << unbound;
    EXPECT_NE(unbound.json.find(R"("ready":false)"), std::string::npos) << unbound;
    EXPECT_NE(unbound.json.find(R"("rows":[],"alerts":[],"activeAlerts":[])"), std::string::npos)
        << unbound;
    w.desk.tick();
    EXPECT_NE(w.call("monitor_snapshot").json.find(R"("ready":true)"), std::string::npos);
}

TEST(MonitorCommands, ChangesGoThroughTheCentralTask) {
    Window w;
    w.desk.sign_in("t1");
    w.desk.tick();
    const auto rule = *ozmira_shared::codec::write_text(persistence_test::rule_named("r1"));
    const auto saved = w.call(
        "mutate_monitor", R"({"expectedRevision":)" +
                              std::to_string(w.desk.monitor->current_snapshot().config_revision) +
                              R"(,"mutation":{"kind":"save","rule":)" + rule + "}}");
    ASSERT_TRUE(saved.ok) << saved;
    EXPECT_NE(saved.json.find(R"("id":"r1")"), std::string::npos);
    // The save above has moved the revision on, so 0 is out of date and r1 stays.
    EXPECT_EQ(outcome(w.call("mutate_monitor",
                             R"({"expectedRevision":0,"mutation":{"kind":"delete","id":"r1"}})")),
              "MN0002")
        << "a stale revision";
    // Neither value is a whole number from 0 up, so the arguments cannot be read and the command
    // does not run. The answer must then carry none of the monitoring codes.
    for (const auto* revision : {"-1", "2.5"}) {
        const auto refused =
            w.call("mutate_monitor", std::string(R"({"expectedRevision":)") + revision +
                                         R"(,"mutation":{"kind":"delete","id":"r1"}})");
        EXPECT_FALSE(refused.ok) << revision;
        EXPECT_EQ(refused.json.find("MN000"), std::string::npos) << "refused before monitoring";
    }
    w.desk.service->request_shutdown();
    EXPECT_EQ(outcome(w.call("mutate_monitor",
                             R"({"expectedRevision":5,"mutation":{"kind":"delete","id":"r1"}})")),
              "MN0003")
        << "after the stop signal";
}

// The expected revision is a parameter because the test below sends changes for a revision that
// does not exist yet.
std::string save_of(const std::string& id, std::uint64_t expected) {
    return R"({"expectedRevision":)" + std::to_string(expected) +
           R"(,"mutation":{"kind":"save","rule":)" +
           *ozmira_shared::codec::write_text(persistence_test::rule_named(id)) + "}}";
}

TEST(MonitorCommands, TheSeventeenthChangeWhileSixteenWaitIsRefusedAtOnce) {
    Window w;
    w.desk.sign_in("t1");
    w.desk.tick();
    const auto revision = w.desk.monitor->current_snapshot().config_revision;
    std::vector<std::shared_ptr<ozmira_halvo::command_frame_test::AnswerSlot>> waiting;
    {
        persistence_test::BusyPool busy(w.desk);
        // Taken before sending, while the clock stands still, so it is exactly when the task's
        // wait for its save will end.
        const auto first_save =
            w.desk.clock->now() + ozmira_halvo::services::monitor_services::kMonitorIoWait;
        waiting.push_back(w.harness.send(invocation("mutate_monitor", save_of("r1", revision))));
        ASSERT_TRUE(w.desk.clock->wait_for_sleeper_until(first_save)) << "the task at its save";
        // All sixteen expect the revision that the first save will produce. Once that save is
        // committed, the first of them to be handled fits and moves the revision on again, which
        // leaves the other fifteen stale.
        for (int i = 0; i < 16; ++i)
            waiting.push_back(w.harness.send(
                invocation("mutate_monitor", save_of("q" + std::to_string(i), revision + 1))));
        // 18 are the task at its save, the first caller and the sixteen queued ones. Only then is
        // the queue surely full.
        ASSERT_TRUE(w.desk.clock->wait_for_sleepers(18)) << "16 queued, each caller waiting";
        EXPECT_EQ(outcome(w.call("mutate_monitor", save_of("r17", revision + 1))), "MN0004");
    }
    std::vector<std::string> answers;
    // The pool was freed at the end of the block above, so the saves can now run. Each slot is
    // given 30 seconds of real time.
    for (const auto& slot : waiting) {
        const auto answer = slot->wait(30s);
        ASSERT_TRUE(answer);
        answers.push_back(outcome(*answer));
    }
    EXPECT_EQ(answers.front(), "ok");
    // The commands run concurrently, so which of the sixteen comes first is not fixed. The answers
    // are counted instead: 2 accepted and 15 stale make up all 17.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "ok"), 2) << "one of the 16 came first";
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "MN0002"), 15) << "each answered once";
}

// Holds every replacement of a file at its rename until the test lets it through, one at a time
// in the order they came.
struct RenameGate {
    // Everything here is static because the replacement is handed over as a plain function
    // pointer, which cannot carry an object. The state therefore outlives a test and has to be set
    // back before use.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    // Arrivals take the numbers 1, 2, 3 and so on, and number n may go once let_through has
    // reached n. With 2 entered and 1 let through, the second is held.
    static inline int entered = 0;
    static inline int let_through = 0;

    static int rename(const char* from, const char* to) {
        std::unique_lock lock(mutex);
        const int mine = ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return let_through >= mine; });
        // Released before the real rename, so the test can count arrivals and open the gate while
        // the disk is at work.
        lock.unlock();
        return std::rename(from, to);
    }
    static bool wait_entered(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return entered >= count; });
    }
    static void let_one_through() {
        const std::lock_guard lock(mutex);
        ++let_through;
        // Wakes all waiters, as held renames and the test's own wait share this condition and wait
        // for different things. Waking a single one could pick one that still has to wait.
        changed.notify_all();
    }
    static void open() {
        const std::lock_guard lock(mutex);
        // Over a million, far above any number a test reaches, so renames that come later pass
        // without stopping too.
        let_through = 1 << 20;
        changed.notify_all();
    }
};

TEST(MonitorCommands, AReplyPastFiveSecondsIsRefusedAndTheChangeStillComes) {
    Window w;
    w.desk.sign_in("t1");
    w.desk.tick();
    // Three unacknowledged alerts, one per contract: each reset below rewrites one file.
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(ozmira_halvo::services::monitor_services::write_alert_history_file(
            w.desk.history(), history_alert(persistence_test::at(kMonitorNowMs - 60'000), n,
                                            "X" + std::to_string(n))));
    const auto revision = w.desk.monitor->current_snapshot().config_revision;
    // Counts left from an earlier run in the same process would let renames through unheld. No
    // lock is needed, since the gate is not installed yet.
    RenameGate::entered = 0;
    RenameGate::let_through = 0;
    const auto& real = ozmira_halvo::infra::persistence::file_system_calls();
    // Only the rename is replaced and both syncs stay real. The object keeps the replacement in
    // force for its own lifetime.
    ozmira_halvo::infra::persistence::ScopedFileSystemCalls calls(
        {real.sync_file, real.sync_folder, &RenameGate::rename});
    // Declared after the window and the replaced calls, so it is destroyed before them. If an
    // assertion ends the test early, the gate opens first; otherwise the window would settle while
    // a writer is still held at its rename.
    struct Opened {
        ~Opened() { RenameGate::open(); }
    } opened_at_the_end;
    const auto reset = [](int n) {
        return std::string(
                   R"({"expectedRevision":0,"mutation":{"kind":"stop_alerts","contract_id":"X)") +
               std::to_string(n) + R"("}})";
    };
    auto& clock = *w.desk.clock;
    const auto t0 = clock.now();
    std::vector<std::shared_ptr<ozmira_halvo::command_frame_test::AnswerSlot>> resets;
    resets.push_back(w.harness.send(invocation("mutate_monitor", reset(1))));
    ASSERT_TRUE(RenameGate::wait_entered(1)) << "the first reset at its file";
    // Each caller comes 100 ms after the last, so its own wait is told apart by its deadline.
    for (int n = 2; n <= 3; ++n) {
        clock.advance_to(t0 + (n - 1) * 100ms);
        resets.push_back(w.harness.send(invocation("mutate_monitor", reset(n))));
        ASSERT_TRUE(clock.wait_for_sleeper_until(clock.now() + 5s)) << "reset " << n << " queued";
    }
    clock.advance_to(t0 + 300ms);
    auto late = w.harness.send(invocation("mutate_monitor", save_of("r1", revision)));
    ASSERT_TRUE(clock.wait_for_sleeper_until(t0 + 300ms + 5s)) << "the save queued last";

    // Each reset takes 1.9 s of its 2; the save's caller stops waiting before its turn.
    clock.advance_to(t0 + 1900ms);
    // Released at 1.9 s, just inside the 2 seconds a file operation may take. Beyond them storage
    // would be turned off, and the save queued last could never be applied.
    RenameGate::let_one_through();
    ASSERT_TRUE(RenameGate::wait_entered(2));
    clock.advance_to(t0 + 3800ms);
    RenameGate::let_one_through();
    ASSERT_TRUE(RenameGate::wait_entered(3));
    // The save's caller came at 0.3 s, so its 5 seconds end here. The third reset began at 3.8 s
    // and has until 5.8 s, so the task is still working in time when the caller gives up.
    clock.advance_to(t0 + 5300ms);
    const auto refused = late->wait(30s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(outcome(*refused), "MN0004") << "no answer within 5 seconds";

    RenameGate::let_one_through();
    // The fourth rename is that of the rules file: the three resets took one each. The caller's
    // refusal did not take its change out of the queue.
    ASSERT_TRUE(RenameGate::wait_entered(4)) << "the save applied after all";
    RenameGate::let_one_through();
    const auto told = [&] {
        for (const auto& event : w.desk.events_seen())
            if (event.find(R"("id":"r1")") != std::string::npos) return true;
        return false;
    };
    // Each round moves virtual time by one tick and then sleeps briefly in real time, because the
    // task runs on other threads and needs a moment to act on it.
    for (int i = 0; i < 400 && !told(); ++i) {
        clock.advance(250ms);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(told()) << "the change reaches the windows in a later monitor-updated";
    EXPECT_EQ(w.desk.rule_ids(), std::vector<std::string>{"r1"});
    EXPECT_EQ(outcome(*resets[0]->wait(30s)), "ok");
}

TEST(MonitorCommands, HistoryFiltersAreCheckedFirst) {
    Window w;  // nobody signed in: a refused filter still says MN0001
    // The first three are contracts and the last a cursor. The cursor is made of plain digits, so
    // its length is what gets it refused.
    const struct {
        const char* name;
        std::string members;
    } refused[] = {
        {"a contract beginning with a blank", R"("contractId":" A")"},
        {"an empty contract", R"("contractId":"")"},
        {"a contract of 257 bytes", R"("contractId":")" + std::string(257, 'A') + "\""},
        {"a cursor of 65 bytes", R"("before":")" + std::string(65, '0') + "\""},
    };
    for (const auto& c : refused)
        EXPECT_EQ(outcome(w.call("monitor_history", history_query(c.members))), "MN0001") << c.name;
    EXPECT_EQ(outcome(w.call("monitor_history", history_query(""))), "MN0003")
        << "nobody signed in";
}

TEST(MonitorCommands, HistoryPagesHaveNoGapAndNoRepeat) {
    Window w;
    w.desk.sign_in("t1");
    w.desk.tick();
    {
        // A missing history folder is an empty history and not an error, since it is made only
        // when the first alert is written.
        const auto empty = page_of(w.call("monitor_history", history_query("")));
        EXPECT_TRUE(empty.ids.empty()) << "no folder yet";
        EXPECT_EQ(empty.cursor, std::nullopt);
    }
    // A gets the numbers 1 to 201, one more than a page holds, and B 1000 to 1199, exactly one
    // page. B is newer throughout.
    store_alerts(w, 201, "A");
    store_alerts(w, 200, "B", 1000);
    // Older than the 30 days kept, its file still there.
    ASSERT_TRUE(ozmira_halvo::services::monitor_services::write_alert_history_file(
        w.desk.history(),
        history_alert(persistence_test::at(kMonitorNowMs - 31 * kDayMs), 5000, "A")));

    // The page holds A's numbers 201 down to 2, so its cursor has to lead to number 1 and to
    // nothing else.
    const auto first = page_of(w.call("monitor_history", history_query(R"("contractId":"A")")));
    ASSERT_EQ(first.ids.size(), 200u);
    EXPECT_EQ(first.ids.front(), persistence_test::history_id(201)) << "newest first";
    ASSERT_TRUE(first.cursor);
    const auto second = page_of(w.call(
        "monitor_history", history_query(R"("contractId":"A","before":")" + *first.cursor + "\"")));
    EXPECT_EQ(second.ids, std::vector<std::string>{persistence_test::history_id(1)})
        << "the one left, and not the expired one";
    EXPECT_EQ(second.cursor, std::nullopt);

    // A full page with nothing behind it gives no cursor; otherwise the window would be sent to
    // fetch an empty page.
    const auto exactly = page_of(w.call("monitor_history", history_query(R"("contractId":"B")")));
    EXPECT_EQ(exactly.ids.size(), 200u);
    EXPECT_EQ(exactly.cursor, std::nullopt) << "exactly 200";

    // A cursor of null counts as none. Without a contract both sets are merged by time, so B's
    // last alert leads.
    const auto newest = page_of(w.call("monitor_history", history_query(R"("before":null)")));
    EXPECT_EQ(newest.ids.size(), 200u);
    EXPECT_EQ(newest.ids.front(), persistence_test::history_id(1199));

    // A cursor is only compared with the file names: nothing sorts before "../../x".
    const auto outside = page_of(w.call("monitor_history", history_query(R"("before":"../../x")")));
    EXPECT_TRUE(outside.ids.empty());
}

TEST(MonitorCommands, ADamagedFileFailsOnlyThePageThatNeedsIt) {
    Window w;
    w.desk.sign_in("t1");
    w.desk.tick();
    store_alerts(w, 201, "A");
    // The oldest alert's file, which only the second page opens.
    const auto oldest =
        w.desk.history() /
        ozmira_halvo::services::monitor_services::alert_history_file_name(
            history_alert(persistence_test::at(kMonitorNowMs - 3'600'000 + 1000), 1, "A"));
    // Guards the step below: opening a wrong name for writing would create a new file and damage
    // nothing.
    ASSERT_TRUE(fs::exists(oldest));
    // The stream is a temporary that closes at the end of the statement, so the broken text is on
    // disk before the next command reads.
    std::ofstream(oldest, std::ios::trunc) << "{";
    // The 200 newest alerts fill this page, so the damaged oldest is not opened. The second page
    // does need it and fails as a whole, without silently leaving the alert out.
    const auto first = page_of(w.call("monitor_history", history_query("")));
    ASSERT_TRUE(first.cursor);
    EXPECT_EQ(
        outcome(w.call("monitor_history", history_query(R"("before":")" + *first.cursor + "\""))),
        "MN0003");
}

TEST(MonitorCommands, ASessionChangedDuringARead) {
    Window w;
    w.desk.sign_in("t1");
    w.desk.tick();
    store_alerts(w, 3, "A");
    std::shared_ptr<ozmira_halvo::command_frame_test::AnswerSlot> reading;
    {
        persistence_test::BusyPool busy(w.desk);
        const auto deadline =
            w.desk.clock->now() + ozmira_halvo::services::monitor_services::kMonitorIoWait;
        reading = w.harness.send(invocation("monitor_history", history_query("")));
        // The session may change only after the read is under way for t1. Changed earlier, the
        // command would simply belong to t2 and succeed.
        ASSERT_TRUE(w.desk.clock->wait_for_sleeper_until(deadline)) << "the read waits its turn";
        // A logout and a new sign-in while the page is read.
        w.desk.session->end("t1");
        // The same user signs in again, so the page would even hold the right alerts. It is
        // refused all the same, because the session that asked for it is over.
        w.desk.sign_in("t2");
    }
    const auto answer = reading->wait(30s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(outcome(*answer), "MN0002");
}

TEST(MonitorCommands, FourHistoryReadsAtATime) {
    Window w;
    w.desk.sign_in("t1");
    w.desk.tick();
    std::vector<ozmira_shared::async::SemaphorePermit> reading;
    // The permits are taken straight from the service, which stands for four reads in progress
    // without any having to be held up on disk.
    for (int i = 0; i < 4; ++i) reading.push_back(*w.desk.service->try_history_read_permit());
    // The fifth read is turned away at once and does not queue for a place.
    EXPECT_EQ(outcome(w.call("monitor_history", history_query(""))), "MN0004");
    // Destroying a permit gives its place back, and the next read succeeds with the other three
    // still held.
    reading.pop_back();
    EXPECT_EQ(outcome(w.call("monitor_history", history_query(""))), "ok");
}

}  // namespace
}  // namespace monitor_commands_test
