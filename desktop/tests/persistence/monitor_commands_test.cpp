// The monitoring commands as a window invokes them, over the real central task, real files and
// the command layer: the snapshot of the signed-in session, changes answered by the task or
// refused with their fixed failures, and the alert history in pages of 200 with a cursor that
// gives no gap and no repeat, four reads at a time, each for the session that asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../command_frame/command_harness.hpp"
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
    Window() {
        harness.app = desk.app();
        desk.test.core->shell = &harness.shell();
    }
    CommandAnswer call(const std::string& command, const std::string& args = "{}") {
        return harness.call(invocation(command, args));
    }
    CommandHarness harness;
    persistence_test::MonitorTaskDesk desk;
};

// "ok", or the failure's code.
std::string outcome(const CommandAnswer& answer) {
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

std::string history_query(const std::string& members) {
    return R"({"query":{)" + members + "}}";
}

// `count` alerts of `contract` in alice's folder, one minute apart, numbered from `first`.
void store_alerts(Window& w, int count, const std::string& contract, int first = 1) {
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
    EXPECT_EQ(outcome(w.call("mutate_monitor",
                             R"({"expectedRevision":0,"mutation":{"kind":"delete","id":"r1"}})")),
              "MN0002")
        << "a stale revision";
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

TEST(MonitorCommands, HistoryFiltersAreCheckedFirst) {
    Window w;  // nobody signed in: a refused filter still says MN0001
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
        const auto empty = page_of(w.call("monitor_history", history_query("")));
        EXPECT_TRUE(empty.ids.empty()) << "no folder yet";
        EXPECT_EQ(empty.cursor, std::nullopt);
    }
    store_alerts(w, 201, "A");
    store_alerts(w, 200, "B", 1000);
    // Older than the 30 days kept, its file still there.
    ASSERT_TRUE(ozmira_halvo::services::monitor_services::write_alert_history_file(
        w.desk.history(),
        history_alert(persistence_test::at(kMonitorNowMs - 31 * kDayMs), 5000, "A")));

    const auto first = page_of(w.call("monitor_history", history_query(R"("contractId":"A")")));
    ASSERT_EQ(first.ids.size(), 200u);
    EXPECT_EQ(first.ids.front(), persistence_test::history_id(201)) << "newest first";
    ASSERT_TRUE(first.cursor);
    const auto second = page_of(w.call(
        "monitor_history", history_query(R"("contractId":"A","before":")" + *first.cursor + "\"")));
    EXPECT_EQ(second.ids, std::vector<std::string>{persistence_test::history_id(1)})
        << "the one left, and not the expired one";
    EXPECT_EQ(second.cursor, std::nullopt);

    const auto exactly = page_of(w.call("monitor_history", history_query(R"("contractId":"B")")));
    EXPECT_EQ(exactly.ids.size(), 200u);
    EXPECT_EQ(exactly.cursor, std::nullopt) << "exactly 200";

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
    ASSERT_TRUE(fs::exists(oldest));
    std::ofstream(oldest, std::ios::trunc) << "{";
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
        ASSERT_TRUE(w.desk.clock->wait_for_sleeper_until(deadline)) << "the read waits its turn";
        // A logout and a new sign-in while the page is read.
        w.desk.session->end("t1");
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
    for (int i = 0; i < 4; ++i) reading.push_back(*w.desk.service->try_history_read_permit());
    EXPECT_EQ(outcome(w.call("monitor_history", history_query(""))), "MN0004");
    reading.pop_back();
    EXPECT_EQ(outcome(w.call("monitor_history", history_query(""))), "ok");
}

}  // namespace
}  // namespace monitor_commands_test
