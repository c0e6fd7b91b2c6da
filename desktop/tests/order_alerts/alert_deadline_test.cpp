// The order-alert hooks: the store written to its file after each change, and the deadline task
// that turns a still-watching alert active once, in virtual time.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "alert_app.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace {

namespace svc = ozmira_halvo::services::orders_services;
namespace dm = ozmira_halvo::domain::tessaro_dm;
namespace async = ozmira_shared::async;
using ozmira_halvo::state::orders_state::OrderAlertState;

// The virtual wall clock starts here, so deadlines are written as offsets from it and the expected
// wake-up times are exact.
constexpr std::uint64_t kAlertStart = ozmira_halvo::test_support::kAlertClockStart;

// The alert application with a store filled by hand and the deadline task run to its end.
struct DeadlineApp : ozmira_halvo::test_support::AlertApp {
    using AlertApp::AlertApp;

    // Adds one entry by copying the store's snapshot and hydrating it back, which neither pushes
    // nor queues a write. The tests rely on that when they count pushes and queued snapshots
    // afterwards.
    void watch(std::string id, std::uint64_t deadline_ms, dm::OrderAlertStatus status) {
        auto snapshot = alerts->snapshot();
        dm::OrderAlertWithSeq entry;
        // Raised before it is used, so the entry's number and last_seq agree: in an empty store
        // both become 1.
        entry.seq = ++snapshot.last_seq;
        entry.alert.alert_id = std::move(id);
        entry.alert.status = status;
        entry.alert.created_at_ms = kAlertStart;
        entry.alert.deadline_ms = deadline_ms;
        snapshot.alerts.push_back(entry);
        alerts->hydrate(std::move(snapshot));
    }
    // The task's deadline is passed separately from the stored one, so a test can make the two
    // disagree. The assertion ends only this helper on failure, not the test that called it.
    void run_deadline(const std::string& id, std::uint64_t deadline_ms) {
        auto done = runtime.block_on(svc::order_alert_deadline_task(app, id, deadline_ms));
        ASSERT_TRUE(done);
    }
};

TEST(OrderAlertDeadline, AWatchingAlertTurnsActiveAtItsDeadline) {
    DeadlineApp test;
    test.watch("a1", kAlertStart + 30'000, dm::OrderAlertStatus::watching);
    test.run_deadline("a1", kAlertStart + 30'000);
    EXPECT_EQ(test.wall->now_unix_ms(), kAlertStart + 30'000);  // slept once, to the deadline

    const auto snapshot = test.alerts->snapshot();
    ASSERT_EQ(snapshot.alerts.size(), 1U);
    const auto& entry = snapshot.alerts.front();
    // Activation is a change with a number of its own: watch gave 1, so the entry moves to 2 and
    // last_seq follows.
    EXPECT_EQ(entry.seq, 2U);
    EXPECT_EQ(snapshot.last_seq, 2U);
    EXPECT_EQ(entry.alert.status, dm::OrderAlertStatus::active);
    EXPECT_EQ(entry.alert.triggered_at_ms, kAlertStart + 30'000);
    EXPECT_EQ(entry.alert.latest_activity_kind, dm::OrderAlertActivityKind::timeout);
    ASSERT_EQ(test.shown.size(), 1U);
    // Pushed as a value tree: members in key order at every level.
    EXPECT_TRUE(test.shown[0].starts_with(R"(trade:order-alerts {"alert":{"alert":{)"))
        << test.shown[0];
    // "alert" sorts before "seq" inside and before "kind" outside, which fixes how the text ends.
    EXPECT_TRUE(test.shown[0].ends_with(R"(,"seq":2},"kind":"trade-order-alert-update"})"))
        << test.shown[0];
    // The file is compared only after the queued snapshot has been written.
    ASSERT_TRUE(test.written());
    EXPECT_EQ(test.file_snapshot(test.alert_file()), snapshot);
}

// In each row the task sleeps to its own deadline and then finds nothing it may change.
TEST(OrderAlertDeadline, NothingToDoLeavesEverythingAlone) {
    struct Row {
        const char* name;
        dm::OrderAlertStatus status;
        std::uint64_t stored_deadline;
        std::uint64_t task_deadline;
        const char* task_id;
    };
    const Row rows[] = {
        {"acknowledged before the deadline", dm::OrderAlertStatus::acknowledged,
         kAlertStart + 5'000, kAlertStart + 5'000, "a1"},
        {"resolved", dm::OrderAlertStatus::resolved, kAlertStart + 5'000, kAlertStart + 5'000,
         "a1"},
        {"gone", dm::OrderAlertStatus::watching, kAlertStart + 5'000, kAlertStart + 5'000, "zz"},
        // The stored deadline is later than the task's: not due yet, and the task does not wait
        // again.
        {"not due", dm::OrderAlertStatus::watching, kAlertStart + 9'000, kAlertStart + 5'000, "a1"},
    };
    for (const auto& row : rows) {
        // A new application for each row puts the clock back to its start and empties the push
        // list.
        DeadlineApp test;
        test.watch("a1", row.stored_deadline, row.status);
        const auto before = test.alerts->snapshot();
        test.run_deadline(row.task_id, row.task_deadline);
        // In the "not due" row the clock stops at 5,000 ms past the start, although the stored
        // deadline is at 9,000: the task returned without sleeping the other 4,000.
        EXPECT_EQ(test.wall->now_unix_ms(), row.task_deadline) << row.name;
        EXPECT_EQ(test.alerts->snapshot(), before) << row.name;
        EXPECT_TRUE(test.shown.empty()) << row.name;
        EXPECT_EQ(test.files->queued(), 0U) << row.name;
        EXPECT_FALSE(std::filesystem::exists(test.alert_file())) << row.name;
    }
}

// The deadline lies 1 ms before the clock's start, so there is nothing to sleep for: the clock
// must not move, and the alert still turns active.
TEST(OrderAlertDeadline, APastDeadlineIsCheckedAtOnce) {
    DeadlineApp test;
    test.watch("a1", kAlertStart - 1, dm::OrderAlertStatus::watching);
    test.run_deadline("a1", kAlertStart - 1);
    EXPECT_EQ(test.wall->now_unix_ms(), kAlertStart);
    EXPECT_EQ(test.alerts->snapshot().alerts.front().alert.status, dm::OrderAlertStatus::active);
}

TEST(OrderAlertDeadline, NoDataFolderDropsTheSnapshot) {
    DeadlineApp test(true, false);
    test.watch("a1", kAlertStart, dm::OrderAlertStatus::watching);
    // Without a data folder there is no path for the file, so the persist that follows has nowhere
    // to write and queues nothing.
    EXPECT_FALSE(svc::order_alert_file(test.app, test.owner()));
    svc::persist_order_alert_snapshot(test.app);
    EXPECT_EQ(test.files->queued(), 0U);
    test.run_deadline("a1", kAlertStart);
    // The change in memory does not depend on the file: the alert turns active even though its
    // snapshot is dropped.
    EXPECT_EQ(test.alerts->snapshot().alerts.front().alert.status, dm::OrderAlertStatus::active);
    EXPECT_EQ(test.files->queued(), 0U);
}

}  // namespace
