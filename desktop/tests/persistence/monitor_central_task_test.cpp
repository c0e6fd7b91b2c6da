// The monitoring central task as the program runs it: the real task, runtime and blocking pool, a
// scripted session, a temporary user folder, file faults by permissions and virtual time that
// only the test moves (one tick at a time). What a sign-in binds and hydrates, what a change
// answers and leaves on disk, what turns storage off, and what the windows are sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../session/monitor_state_peer.hpp"
#include "inbound_events/app_events.hpp"
#include "infra/persistence/app_paths.hpp"
#include "monitor_alert_support.hpp"
#include "monitor_task_desk.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/monitor_services/monitor_alert_history.hpp"
#include "services/monitor_services/monitor_repository.hpp"
#include "services/monitor_services/monitor_rules_file.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/transition_gate.hpp"

namespace monitor_central_task_test {
namespace {

namespace fs = std::filesystem;
namespace async = ozmira_shared::async;
namespace dm = ozmira_halvo::domain::monitoring;
using namespace std::chrono_literals;
using namespace ozmira_halvo::services::monitor_services;
using ozmira_halvo::dtos::monitoring::MonitorAcknowledgeMutation;
using ozmira_halvo::dtos::monitoring::MonitorDeleteMutation;
using ozmira_halvo::dtos::monitoring::MonitorMutation;
using ozmira_halvo::dtos::monitoring::MonitorSaveMutation;
using ozmira_halvo::dtos::monitoring::MonitorStopAlertsMutation;
using ozmira_halvo::state::monitoring::MonitorState;
using ozmira_halvo::state::monitoring::MonitorStateTestPeer;
using ozmira_halvo::state::monitoring::PendingMonitorAlert;
using ozmira_halvo::state::monitoring::SessionIdentity;

using persistence_test::read_file;
using persistence_test::rule_named;
using Desk = persistence_test::MonitorTaskDesk;
// Alert times in these tests are this instant or are counted back from it in milliseconds, so ten
// days earlier is kNowMs - 10 * 86'400'000.
constexpr std::uint64_t kNowMs = persistence_test::kMonitorNowMs;

// Folds both outcomes into one string, so a single comparison covers an answer and a refusal, and
// a mismatch prints the code that came instead.
std::string code(const MonitorMutationReply& reply) {
    return reply ? "snapshot" : reply.error().error_code;
}

TEST(MonitorCentralTask, SignInsBindAndHydrateSignOutsReset) {
    Desk d;
    d.tick();
    d.tick();
    EXPECT_FALSE(d.monitor->is_bound()) << "nobody signed in";
    EXPECT_TRUE(fs::is_empty(d.home.path())) << "no file touched";
    EXPECT_TRUE(d.events_seen().empty()) << "a snapshot of revision 0 is never sent";

    // Saved before the sign-in, so the r1 shown below can have come from nowhere but the file: no
    // change has been accepted by then.
    ASSERT_TRUE(save_monitor_json_file(d.rules_file(), {rule_named("r1")}));
    d.sign_in("t1");
    // A sign-in alone changes the session; the monitoring state follows at the next tick. A change
    // sent in between is refused like one from a foreign session, and r2 must not turn up in the
    // rules listed after the tick.
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r2")})), "MN0002")
        << "before the tick that binds the session";
    d.tick();
    auto shown = d.monitor->snapshot(d.identity());
    EXPECT_TRUE(shown.ready);
    EXPECT_EQ(d.rule_ids(), std::vector<std::string>{"r1"});
    ASSERT_FALSE(d.events_seen().empty());
    EXPECT_NE(d.events_seen().back().find(R"("ready":true)"), std::string::npos);
    // Counted after the hydrating tick has sent its snapshot, so an equal count after one more
    // tick shows that an idle tick sends nothing.
    const auto sent = d.events_seen().size();
    d.tick();
    EXPECT_EQ(d.events_seen().size(), sent) << "nothing moved, nothing sent";

    // A new sign-in of the same user: bound again, and the old token is refused.
    d.session->end("t1");
    // The user is still alice and only the token differs. The binding is to the pair, so work
    // begun under t1 must not pass as work of t2.
    d.sign_in("t2");
    d.tick();
    EXPECT_TRUE(d.monitor->is_bound_to({"alice", "t2"}));
    const SessionIdentity old_token{"alice", "t1"};
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r2")}, std::nullopt, old_token)),
              "MN0002");

    // The sign-out also takes effect at a tick. It clears the rules and is itself sent to the
    // windows as a snapshot that is not ready, so they do not go on showing alice's rules.
    d.session->end("t2");
    d.tick();
    EXPECT_FALSE(d.monitor->is_bound());
    EXPECT_TRUE(d.rule_ids().empty());
    EXPECT_NE(d.events_seen().back().find(R"("ready":false)"), std::string::npos);
}

TEST(MonitorCentralTask, ChangesAreAnsweredOnceAndLeaveTheFileInStep) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    const auto saved = d.mutate(MonitorSaveMutation{rule_named("r1")});
    ASSERT_TRUE(saved) << saved.error().error_code;
    EXPECT_EQ(saved->rows.size(), 1u);
    EXPECT_EQ(*load_monitor_json_file(d.rules_file()), std::vector{rule_named("r1")});
    // The answer to a save carries the revision that the save produced. One less is what a window
    // would send if it had not yet seen that save.
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r2")}, saved->config_revision - 1)),
              "MN0002")
        << "a stale revision";
    // Two blanks make a name that is not empty but still says nothing. The code differs from the
    // stale one above: MN0001 refuses the content, MN0002 the moment or the session.
    auto unnamed = rule_named("r2");
    unnamed.name = "  ";
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{unnamed})), "MN0001") << "a blank name";
    // This also checks the two refusals above: if either had let r2 in, deleting r1 would leave a
    // row here and a rule in the file.
    const auto removed = d.mutate(MonitorDeleteMutation{"r1"});
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->rows.empty());
    EXPECT_TRUE(load_monitor_json_file(d.rules_file())->empty());

    // Each of these contracts is refused for its text alone: too long, empty, or with blanks
    // around it. Leaving the contract out altogether is accepted after the loop, so an absent
    // contract and an empty one are different requests.
    for (const auto& [name, contract] : std::vector<std::pair<std::string, std::string>>{
             {"257 bytes", std::string(257, 'A')}, {"empty", ""}, {"padded", " A "}}) {
        EXPECT_EQ(code(d.mutate(MonitorStopAlertsMutation{contract})), "MN0001") << name;
    }
    EXPECT_TRUE(d.mutate(MonitorStopAlertsMutation{}));
}

// A rules file that cannot be loaded is kept as it is, byte for byte and in place, while edits are
// refused; the windows are told why, with the file named, so the user can mend or remove it.
TEST(MonitorCentralTask, AnUnreadableRulesFileIsKeptNamedAndRefusesEdits) {
    // Writes a rule with the program's own codec, so in the repeated-id case each element is valid
    // by itself and the repetition is what makes the file fail.
    const auto rule_text = [](const std::string& id) {
        return *ozmira_shared::codec::write_text(rule_named(id));
    };
    // The cases fail at three different depths: the text is no JSON, the JSON has the wrong shape,
    // and the rules are well formed but break the rule that ids are unique. All three must end in
    // the same refusal.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", "[{\"id\":"},
        {"not an array", "{}"},
        {"a repeated id", "[" + rule_text("r1") + "," + rule_text("r1") + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new desk for each case, so neither the file nor the remembered storage error of one
        // case reaches the next.
        Desk d;
        persistence_test::write_file(d.rules_file(), c.bytes);
        // Equal bytes would not reveal a file that was rewritten with the same content through a
        // temporary and a rename. The new file would have another inode, so that is compared as
        // well.
        const auto inode = persistence_test::inode_of(d.rules_file());
        d.sign_in("t1");
        d.tick();
        const auto shown = d.monitor->current_snapshot();
        EXPECT_FALSE(shown.ready);
        ASSERT_TRUE(shown.storage_error);
        EXPECT_EQ(shown.storage_error->error_code, "MN0003");
        EXPECT_EQ(shown.storage_error->error_key, "MN0003.rulesFileUnreadable");
        EXPECT_EQ(
            shown.storage_error->error_fields,
            (std::vector<ozmira_shared::error::ApiErrorField>{{"file", d.rules_file().string()}}));
        ASSERT_FALSE(d.events_seen().empty());
        EXPECT_NE(d.events_seen().back().find(R"("errorKey":"MN0003.rulesFileUnreadable")"),
                  std::string::npos)
            << d.events_seen().back();
        // Accepting this save would replace the very file the user has been asked to mend.
        EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r1")})), "MN0003");
        d.tick();
        EXPECT_EQ(read_file(d.rules_file()), c.bytes) << "the bytes as they were";
        EXPECT_EQ(persistence_test::inode_of(d.rules_file()), inode) << "never replaced";
        EXPECT_EQ(persistence_test::names_in(d.rules_file().parent_path()),
                  std::vector<std::string>{"monitor-rules.json"})
            << "no copy, no temporary";

        // The next binding starts clean: a sign-out forgets why.
        d.session->end("t1");
        d.tick();
        EXPECT_FALSE(d.monitor->current_snapshot().storage_error);
    }
}

// A working state says nothing; a save that fails says storage is off, without a file to name.
TEST(MonitorCentralTask, AFailedSaveIsShownAsStorageUnavailable) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    EXPECT_FALSE(d.monitor->current_snapshot().storage_error);
    ASSERT_TRUE(d.mutate(MonitorSaveMutation{rule_named("r1")}));
    // The file has to go first, as a folder cannot be created under a name that is taken. Renaming
    // a file onto a folder fails whatever rights the user has, so this fault also works for a test
    // run as root.
    fs::remove(d.rules_file());
    fs::create_directory(d.rules_file());  // a folder where the file must be replaced
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r2")})), "MN0003");
    const auto shown = d.monitor->current_snapshot();
    ASSERT_TRUE(shown.storage_error);
    // Compared with an error built from the code alone, so a key or a file field like those of an
    // unreadable rules file would fail here.
    EXPECT_EQ(*shown.storage_error, ozmira_shared::error::api_error_from_code("MN0003"));
}

// The temporary files that killed saves of the monitoring files left are removed when the user's
// monitoring starts: only those of processes that ended, and only under the names these saves
// give them; the user's other files and anything else in the history folder stay.
TEST(MonitorCentralTask, TheStartRemovesTheLeftoverTemporariesOfKilledSaves) {
    Desk d;
    // Has to stay alive until after the tick: its temporaries are kept because the process in
    // their name is still running at the moment of the cleaning.
    persistence_test::RunningProcess running;
    const std::string ended = std::to_string(persistence_test::pid_of_an_ended_process());
    const std::string live = std::to_string(running.pid());
    const auto alert_file = alert_history_file_name(persistence_test::history_alert(kNowMs, 1));
    ASSERT_TRUE(save_monitor_json_file(d.rules_file(), {rule_named("r1")}));
    const fs::path user = d.rules_file().parent_path();
    // Two files go, and each of the others differs from them in one respect: the process still
    // runs, the name is not one of the monitoring files, the process number is missing, or a rules
    // temporary lies in the history folder, where rules are not saved.
    const struct {
        fs::path path;
        bool stays;
    } files[] = {
        {user / ("monitor-rules.json." + ended + ".3.tmp"), false},
        {user / ("monitor-rules.json." + live + ".4.tmp"), true},
        {user / ("settings.json." + ended + ".1.tmp"), true},
        {user / "monitor-rules.json.tmp", true},
        {d.history() / (alert_file + "." + ended + ".1.tmp"), false},
        {d.history() / (alert_file + "." + live + ".2.tmp"), true},
        {d.history() / ("notes.txt." + ended + ".1.tmp"), true},
        {d.history() / ("monitor-rules.json." + ended + ".5.tmp"), true},
    };
    for (const auto& f : files) persistence_test::write_file(f.path, "half a save");
    d.sign_in("t1");
    d.tick();
    // The cleaning must not cost the start anything: the real rules file beside the temporaries is
    // still there and is hydrated as usual.
    EXPECT_TRUE(d.monitor->current_snapshot().ready);
    EXPECT_EQ(d.rule_ids(), std::vector<std::string>{"r1"});
    for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.stays) << f.path;
}

TEST(MonitorCentralTask, AFailedSaveTurnsStorageOffForTheRun) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    ASSERT_TRUE(d.mutate(MonitorSaveMutation{rule_named("r1")}));
    // A folder where the rules file must be replaced: the save cannot land.
    const auto kept = d.rules_file().string() + ".kept";
    // The good file is moved aside instead of removed, so the very same file can be put back once
    // the save has failed.
    fs::rename(d.rules_file(), kept);
    fs::create_directory(d.rules_file());
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r2")})), "MN0003");
    // With the folder gone and the file back, a save could succeed again. The refusal of r3 below
    // can therefore come only from the remembered failure.
    fs::remove(d.rules_file());
    fs::rename(kept, d.rules_file());
    EXPECT_FALSE(d.monitor->current_snapshot().ready);
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r3")})), "MN0003")
        << "off until a restart, though the file would take it now";
    EXPECT_EQ(*load_monitor_json_file(d.rules_file()), std::vector{rule_named("r1")});
    // Alerts that fire now stay pending: no tick writes them.
    MonitorStateTestPeer::push_pending(
        *d.monitor, PendingMonitorAlert{persistence_test::history_alert(kNowMs, 1), "alice", 0});
    d.tick();
    // The alert is still queued and not even the history folder was made, so with storage off the
    // tick leaves both the queue and the disk alone.
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 1u);
    EXPECT_FALSE(fs::exists(d.history()));
}

TEST(MonitorCentralTask, RaisedAlertsAreWrittenShownAndAcknowledgedInTheirFiles) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    // The alert goes straight into the queue, so no rule has to fire. It carries the bound user
    // and the current generation, which mark it as belonging to this binding.
    MonitorStateTestPeer::push_pending(
        *d.monitor, PendingMonitorAlert{persistence_test::history_alert(kNowMs, 1), "alice",
                                        MonitorStateTestPeer::generation(*d.monitor)});
    // One tick does all of it: the alert is written, leaves the queue, and appears in the snapshot
    // and in the event sent to the windows.
    d.tick();
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 0u);
    EXPECT_TRUE(fs::exists(d.history()));
    const auto shown = d.monitor->current_snapshot();
    ASSERT_EQ(shown.alerts.size(), 1u);
    EXPECT_NE(d.events_seen().back().find(persistence_test::history_id(1)), std::string::npos);

    // An acknowledgement reaches the file and the state.
    const auto acknowledged = d.mutate(MonitorAcknowledgeMutation{persistence_test::history_id(1)});
    ASSERT_TRUE(acknowledged) << acknowledged.error().error_code;
    EXPECT_TRUE(acknowledged->alerts.front().acknowledged);
    // Read back from the folder and not from the state, so an acknowledgement that reached memory
    // alone would be caught.
    auto page = read_alert_history_page(d.history(), std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->alerts.front().acknowledged);
}

TEST(MonitorCentralTask, ExitDrainsThePendingAlertsAndEnds) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    MonitorStateTestPeer::push_pending(
        *d.monitor, PendingMonitorAlert{persistence_test::history_alert(kNowMs, 7), "alice",
                                        MonitorStateTestPeer::generation(*d.monitor)});
    // No tick is run after the alert was queued, so it is the stop that has to get it written. The
    // wait ends once the task has drained.
    d.service->request_shutdown();
    d.test.block_on(d.service->wait_history_drained());
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 0u);
    EXPECT_FALSE(d.monitor->current_snapshot().ready);
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r1")})), "MN0003")
        << "after the stop signal nothing is queued";
}

using BusyPool = persistence_test::BusyPool;

TEST(MonitorCentralTask, SixteenWaitTheSeventeenthIsRefusedAndARefusedCommitRestoresTheFile) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    ASSERT_TRUE(d.mutate(MonitorSaveMutation{rule_named("r1")}));
    const auto revision = d.monitor->current_snapshot().config_revision;
    std::vector<async::TaskHandle<MonitorMutationReply>> waiting;
    {
        // While the pool is held, the save handed to it cannot begin, which keeps the task at a
        // known point: waiting for that save, with its queue free to fill.
        BusyPool busy(d);
        // Virtual time stands still here, so the task's wait must end exactly at this instant.
        // That tells it apart from the callers, whose waits end 5 seconds from now.
        const auto first_save_deadline = d.clock->now() + kMonitorIoWait;
        waiting.push_back(d.start_mutation(MonitorSaveMutation{rule_named("r2")}, revision));
        ASSERT_TRUE(d.clock->wait_for_sleeper_until(first_save_deadline))
            << "the task waits for its save";
        // These are sent only after the task has taken the first change off the queue. Otherwise
        // that one would still hold one of the sixteen places and the last of these would be
        // refused.
        for (int i = 0; i < 16; ++i)
            waiting.push_back(d.start_mutation(MonitorDeleteMutation{"r1"}, revision));
        // Each caller parks on its 5-second wait, the task on its save's 2 seconds.
        ASSERT_TRUE(d.clock->wait_for_sleepers(18));
        // By now 18 sleepers are parked: the task at its save, the caller of that save, and the
        // callers of the 16 deletions. The queue is therefore known to be full, and this refusal
        // does not depend on timing.
        EXPECT_EQ(code(d.mutate(MonitorDeleteMutation{"r1"}, revision)), "MN0004")
            << "the 17th waiting change";
        // The rule set moves while the candidate is being written.
        d.monitor->mark_not_ready();
        (void)d.monitor->hydrate_rules(MonitorStateTestPeer::generation(*d.monitor),
                                       {rule_named("r1", 5)});
        // Must come before the join: the first change cannot be answered while its save is held,
        // and nobody moves the clock that would end the wait.
        busy.release();
        EXPECT_EQ(code(*d.test.block_on(waiting.front().join())), "MN0002");
    }
    // Starts at 1 because the first handle was joined above. The 16 deletions still carry the
    // revision from before the swap, so each is stale and r1 survives them.
    for (std::size_t i = 1; i < waiting.size(); ++i)
        EXPECT_EQ(code(*d.test.block_on(waiting[i].join())), "MN0002") << "stale, answered once";
    // By now the refused save had put r1 and r2 on disk. Without writing the state's rules back,
    // the next start would hydrate an r2 whose sender was told it had failed.
    EXPECT_EQ(*load_monitor_json_file(d.rules_file()), std::vector{rule_named("r1", 5)})
        << "the file holds the rules the state kept";
}

TEST(MonitorCentralTask, ASourceThatFailsIsAskedAgainEveryTick) {
    Desk d;
    std::atomic<int> asked{0};
    // Installed before the sign-in, so the first tick that has rules already uses these steps. The
    // route is found every time and the source fails every time.
    d.app().manage(std::make_shared<MonitoringMarketDataSteps>(MonitoringMarketDataSteps{
        .route_key =
            [](const ozmira_halvo::platform::shell::AppHandle&) {
                return std::optional<std::string>("route");
            },
        .sync_source = [&](const ozmira_halvo::platform::shell::AppHandle&,
                           std::optional<std::uint64_t>&, std::uint64_t&,
                           std::span<const std::string> symbols) -> ozmira_shared::Result<void> {
            // Calls without symbols are not counted, so the number below is that of the ticks that
            // asked for the rule's contracts. The first tick both hydrates r1 and asks, hence
            // three for three ticks.
            if (!symbols.empty()) asked.fetch_add(1);
            return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MD3001"));
        }}));
    ASSERT_TRUE(save_monitor_json_file(d.rules_file(), {rule_named("r1")}));
    d.sign_in("t1");
    d.tick();
    d.tick();
    d.tick();
    // A task that took the symbols as settled after a failed call would stop at 1, and the rule
    // would wait for prices that nobody asks for.
    EXPECT_EQ(asked.load(), 3);
}

TEST(MonitorCentralTask, TheRetentionPrunesAtOnceWhenChangedElseOnceAMinute) {
    Desk d;
    // The test keeps its own pointer to the settings, so it can change the retention later in the
    // object the task reads.
    const auto settings = std::make_shared<ozmira_halvo::state::settings_state::SettingsState>();
    d.app().manage(settings);
    d.sign_in("t1");
    d.tick();
    // Builds the path from the same time and number that store() writes with. The two must stay
    // equal, or the checks would look for a file that was never written.
    const auto stored = [&](int n) {
        return d.history() / alert_history_file_name(persistence_test::history_alert(
                                 persistence_test::at(kNowMs - std::uint64_t{10} * 86'400'000), n));
    };
    const auto store = [&](int n) {
        ASSERT_TRUE(write_alert_history_file(
            d.history(), persistence_test::history_alert(
                             persistence_test::at(kNowMs - std::uint64_t{10} * 86'400'000), n)));
    };
    store(1);
    d.tick();
    EXPECT_TRUE(fs::exists(stored(1))) << "within 30 days";
    // The alert is ten days old, so going from 30 days to 5 makes it expired without any time
    // passing.
    settings->set_monitor_history_retention_days(5);
    d.tick();
    EXPECT_FALSE(fs::exists(stored(1))) << "the changed retention prunes at once";
    // Just as old as the first and expired from the start. It outlives the next tick because the
    // retention has not changed since the prune that has just run.
    store(2);
    d.tick();
    EXPECT_TRUE(fs::exists(stored(2))) << "unchanged: not before a minute has passed";
    // A tick is 250 ms, so 240 of them make the full minute. The count also bounds the loop: if
    // the prune never came, the check below would fail instead of the test hanging.
    for (int i = 0; i < 240 && fs::exists(stored(2)); ++i) d.tick();
    EXPECT_FALSE(fs::exists(stored(2))) << "a minute later";
}

// Waits, with a deadline, for a condition another thread brings about.
bool eventually(const std::function<bool()>& holds) {
    // Real time, not the desk's virtual clock: the other thread makes its progress in real time,
    // and virtual time would stand still during this loop.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(MonitorCentralTask, ATaskThatThrowsLeavesTheDrainedFlagAndRefusesWhatFollows) {
    Desk d;
    // The steps stand in for the market data, with a route lookup that throws out of the tick. The
    // source step succeeds, so the throw is the one fault in this run.
    d.app().manage(std::make_shared<MonitoringMarketDataSteps>(MonitoringMarketDataSteps{
        .route_key = [](const ozmira_halvo::platform::shell::AppHandle&)
            -> std::optional<std::string> { throw std::runtime_error("no route table"); },
        .sync_source = [](const ozmira_halvo::platform::shell::AppHandle&,
                          std::optional<std::uint64_t>&, std::uint64_t&,
                          std::span<const std::string>) -> ozmira_shared::Result<void> {
            return {};
        }}));
    d.sign_in("t1");
    // Only the clock is moved, and the end of the task is then awaited through the flag, because a
    // tick that throws is never completed.
    d.clock->advance_to(d.next_tick);  // the tick that throws
    ASSERT_TRUE(eventually([&] { return d.service->history_drained(); }))
        << "the flag is raised however the task ended";
    // Either code will do: what counts is that a change is answered with a refusal and not left
    // waiting for a task that is gone. The second round shows that the first left nothing behind
    // to hang on.
    for (int i = 0; i < 2; ++i) {
        const auto answer = code(d.mutate(MonitorSaveMutation{rule_named("r1")}));
        EXPECT_TRUE(answer == "MN0003" || answer == "MN0004") << answer;
    }
    // The exit's wait finds the flag raised: it does not sit out its 3 seconds.
    const auto before = d.clock->now();
    EXPECT_TRUE(
        ozmira_halvo::inbound_events::drain_monitor_history_on_exit(d.app(), *d.service, 3000ms));
    EXPECT_EQ(d.clock->now(), before);
}

TEST(MonitorCentralTask, AnExitWhoseDrainIsStuckEndsAfterTheDrainsTwoSeconds) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    MonitorStateTestPeer::push_pending(
        *d.monitor, PendingMonitorAlert{persistence_test::history_alert(kNowMs, 3), "alice",
                                        MonitorStateTestPeer::generation(*d.monitor)});
    BusyPool busy(d);
    const auto started = d.clock->now();
    // -1 stands for no answer yet, so a thread that never stored its result is not mistaken for a
    // drain that reported failure.
    std::atomic<int> drained{-1};
    // The exit blocks its caller, so it runs on a thread of its own while the test moves the
    // clock.
    std::thread exit([&] {
        drained =
            ozmira_halvo::inbound_events::drain_monitor_history_on_exit(d.app(), *d.service, 3000ms)
                ? 1
                : 0;
    });
    // The task waits its 2 seconds for the writer, the exit its 3 for the task.
    ASSERT_TRUE(d.clock->wait_for_sleeper_until(started + kMonitorIoWait));
    // Both waits must be parked before time moves. If the exit began its wait after the clock had
    // advanced, its 3 seconds would count from the later instant and the order of the two
    // deadlines would prove nothing.
    ASSERT_TRUE(d.clock->wait_for_sleeper_until(started + 3s));
    // Goes just to the 2 second mark, where the exit still has one second left. Its success
    // therefore comes from the task having ended and not from its own time running out.
    d.clock->advance_to(started + kMonitorIoWait);
    exit.join();
    EXPECT_EQ(drained.load(), 1) << "the task gave up its drain and ended inside the exit's wait";
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(*d.monitor), 1u) << "nothing marked written";
}

TEST(MonitorCentralTask, ASlowSaveTurnsStorageOffAndLaterSavesTouchNoFile) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    ASSERT_TRUE(d.mutate(MonitorSaveMutation{rule_named("r1")}));
    const auto revision = d.monitor->current_snapshot().config_revision;
    {
        BusyPool busy(d);
        const auto deadline = d.clock->now() + kMonitorIoWait;
        auto slow = d.start_mutation(MonitorSaveMutation{rule_named("r2")}, revision);
        ASSERT_TRUE(d.clock->wait_for_sleeper_until(deadline)) << "the task waits for its save";
        // At this instant the task's 2 seconds are over but the caller's 5 are not, so the MN0003
        // is the task's own answer and not the caller giving up, which would be MN0004.
        d.clock->advance_to(deadline);
        EXPECT_EQ(code(*d.test.block_on(slow.join())), "MN0003");
    }
    EXPECT_FALSE(d.monitor->current_snapshot().ready);
    // The save was not confirmed in time, so the state keeps r1 alone, whatever the save still
    // does to the file.
    EXPECT_EQ(d.rule_ids(), std::vector<std::string>{"r1"});
    // The save handed over before the wait gave up still runs to its end.
    ASSERT_TRUE(eventually([&] {
        const auto stored = load_monitor_json_file(d.rules_file());
        // Two rules are r1 and r2: the late save lands after its caller was told it had failed, so
        // the file is now ahead of the state.
        return stored && stored->size() == 2;
    }));
    // Removed only after the late save has landed. Done earlier, that save could bring the file
    // back and spoil the last check, which takes any rules file as proof of a new save.
    fs::remove(d.rules_file());
    EXPECT_EQ(code(d.mutate(MonitorSaveMutation{rule_named("r3")})), "MN0003");
    EXPECT_EQ(code(d.mutate(MonitorDeleteMutation{"r1"})), "MN0003");
    EXPECT_FALSE(fs::exists(d.rules_file())) << "no save was tried";
}

TEST(MonitorCentralTask, AfterTheClockWentBackThePruneWaitsForAMinutePastTheLastOne) {
    Desk d;
    d.app().manage(std::make_shared<ozmira_halvo::state::settings_state::SettingsState>());
    d.sign_in("t1");
    d.tick();  // hydrated: the last prune is now
    const auto last_prune = d.wall->now_unix_ms();
    // One day past the 30 that are kept, so the prune's timing alone decides how long this file
    // stays.
    const auto expired = persistence_test::history_alert(
        persistence_test::at(kNowMs - std::uint64_t{31} * 86'400'000), 1);
    ASSERT_TRUE(write_alert_history_file(d.history(), expired));
    const auto stored = d.history() / alert_history_file_name(expired);
    // The wall clock now stands before the last prune. A plain unsigned subtraction of the two
    // times would wrap to a huge number and prune at once; the file must still be there after the
    // tick.
    d.wall->set(last_prune - 30'000);
    d.tick();
    EXPECT_TRUE(fs::exists(stored)) << "time going back is no time passing";
    // The clock needs 30 s to get back to the last prune and 60 s more for the minute, which is
    // 360 ticks of 250 ms. The bound of 400 leaves some room above that.
    for (int i = 0; i < 400 && fs::exists(stored); ++i) d.tick();
    EXPECT_FALSE(fs::exists(stored));
    const auto pruned_at = d.wall->now_unix_ms();
    // Together the two bounds leave a window one tick wide: not before the minute is full, and no
    // later than the first tick that sees it full.
    EXPECT_GE(pruned_at, last_prune + 60'000);
    EXPECT_LT(pruned_at, last_prune + 60'000 + 250) << "the first tick a minute past the last";
}

TEST(MonitorCentralTask, StrategyRulesWithoutAListAreSuspendedOnceNotEveryTick) {
    Desk d;
    // Managed but left empty: the place for strategy contracts is there, yet no list has arrived
    // in it.
    d.app().manage(std::make_shared<ozmira_halvo::state::broker_state::StrategyContractState>());
    auto linked = rule_named("s1");
    linked.left = dm::MonitorMarketDataOperand{"SHFE\\ag\\2612"};
    linked.right = dm::MonitorMarketDataOperand{"SHFE\\ag\\2702"};
    linked.strategy = dm::MonitorStrategy{"STRATEGY\\SPR\\1", "G", std::nullopt, std::nullopt};
    ASSERT_TRUE(save_monitor_json_file(d.rules_file(), {linked}));
    d.sign_in("t1");
    d.tick();
    // One tick has hydrated the rule, found no list for its strategy and marked it, so this
    // revision already includes the suspension.
    const auto after_first = d.monitor->current_snapshot();
    ASSERT_EQ(after_first.rows.size(), 1u);
    EXPECT_EQ(after_first.rows[0].status, dm::MonitorStatus::needs_attention);
    d.tick();
    d.tick();
    // Marking the rule again would raise the revision at each tick, and every raised revision is
    // another snapshot for the windows.
    EXPECT_EQ(d.monitor->current_snapshot().revision, after_first.revision)
        << "no list to synchronise with, and nothing changed";
}

TEST(MonitorCentralTask, AfterTheQueueOverflowedItIsReadyAgainOnceWritten) {
    Desk d;
    d.sign_in("t1");
    d.tick();
    ASSERT_TRUE(d.mutate(MonitorSaveMutation{rule_named("r1")}));
    // Fills the queue to its limit of 1,024. The numbers differ so that each alert has its own id
    // and its own file.
    for (int n = 1; n <= 1024; ++n)
        MonitorStateTestPeer::push_pending(
            *d.monitor, PendingMonitorAlert{
                            persistence_test::history_alert(kNowMs, static_cast<std::uint64_t>(n)),
                            "alice", MonitorStateTestPeer::generation(*d.monitor)});
    // Alerts pushed through the peer do not overflow anything by themselves, so the mark that an
    // overflow leaves is set by hand.
    d.monitor->mark_not_ready();  // as the 1,025th firing leaves it
    int ticks = 0;
    // The bound of 40 lies above the 32 ticks expected, so a state that never recovers fails the
    // checks below instead of looping for ever.
    while (!d.monitor->current_snapshot().ready && ticks < 40) {
        d.tick();
        ++ticks;
    }
    EXPECT_TRUE(d.monitor->current_snapshot().ready) << "without a new sign-in";
    // 1,024 alerts at 32 a tick are written in exactly 32 ticks, so the state must be ready in the
    // same tick that writes the last batch and not one later.
    EXPECT_EQ(ticks, 32) << "32 alerts a tick";
    EXPECT_EQ(d.rule_ids(), std::vector<std::string>{"r1"});
}

}  // namespace
}  // namespace monitor_central_task_test
