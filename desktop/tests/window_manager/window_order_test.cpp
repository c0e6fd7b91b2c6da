// The window order: positions renumbered after a removal, focus batches (debounced on the
// runtime's clock, applied at once at ten), the windows waiting to be shown in stacking order, the
// windows' visibility asked without holding the order against the shell's thread, and the records
// of windows for their workspace.
#include <gtest/gtest.h>

#include <future>

#include "services/window_services/window_order_manager.hpp"
#include "window_app.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

namespace async = ozmira_shared::async;
using infra::persistence::dtos::WindowFile;
using state::workspace_state::WindowOrderEntry;
using state::workspace_state::WindowOrderState;
using test_support::holds_within;
using test_support::WindowApp;
using Entries = std::vector<WindowOrderEntry>;
using namespace std::chrono_literals;

// Exercises the window order from its plain state up to the running shell. The first tests drive
// WindowOrderState directly, with fill loading a starting order; the later ones use a WindowApp,
// where focus events queue up, a delayed task or the tenth label applies them, and flush shows
// pending windows. Positions count upwards, the largest being frontmost. Batches are applied on
// worker threads, so tests first wait until a task sleeps on the virtual clock, then advance it,
// then poll for the result.
void fill(WindowOrderState& order, const Entries& entries) {
    for (const auto& e : entries) order.set_entry(e.label, e.always_on_top, e.z_index);
}

// Each row gives a removal or a front batch and leaves the other list empty. Positions are
// renumbered from 1 only when something really moved or went away, and the always-on-top flag
// travels with its label without affecting the numbers.
TEST(WindowOrderState, RemovalRenumbersAndBringToFrontKeepsTheOthersInOrder) {
    struct Case {
        const char* name;
        Entries before;
        std::vector<std::string> remove, front;
        Entries after;
    };
    // Traced for the third row: taking b and a out of a, b, c leaves c at 1, then b and a are
    // appended in the given order and get 2 and 3. In the fourth row the unknown label new is
    // placed the same way.
    const Case cases[] = {
        {"a removal closes the gaps",
         {{"a", 1, false}, {"b", 3, false}, {"c", 7, true}},
         {"b"},
         {},
         {{"a", 1, false}, {"c", 2, true}}},
        {"removing a label without an entry changes no position",
         {{"a", 1, false}, {"c", 7, false}},
         {"x"},
         {},
         {{"a", 1, false}, {"c", 7, false}}},
        {"the labels end on top in the given order, the last frontmost",
         {{"a", 1, false}, {"b", 2, true}, {"c", 3, false}},
         {},
         {"b", "a"},
         {{"c", 1, false}, {"b", 2, true}, {"a", 3, false}}},
        {"a label without an entry is registered on top, not always on top",
         {{"a", 1, true}, {"b", 2, false}},
         {},
         {"new", "a"},
         {{"b", 1, false}, {"new", 2, false}, {"a", 3, true}}},
        {"an empty batch does nothing",
         {{"a", 4, false}, {"b", 9, false}},
         {},
         {},
         {{"a", 4, false}, {"b", 9, false}}},
    };
    for (const auto& c : cases) {
        WindowOrderState order;
        fill(order, c.before);
        (void)order.remove_labels(c.remove);
        // Runs in the removal rows too, with an empty list. It must then leave gaps alone, or the
        // row that keeps 1 and 7 would come out as 1 and 2.
        order.bring_to_front(c.front);
        EXPECT_EQ(order.entries_by_z(), c.after) << c.name;
    }
}

// Queuing a label again moves it to the end: a, b becomes b, a, then b, a, c, and the last b gives
// a, c, b. The final order is thus the order of each label's most recent focus.
TEST(WindowOrderState, TheFocusQueueHoldsEachLabelOnceAtItsLatestPlace) {
    WindowOrderState order;
    for (const char* label : {"a", "b", "a", "c", "b"}) order.push_focus(label);
    EXPECT_EQ(order.queue_len(), 3u);
    // Draining hands over the queue and empties it in one step, so the same focus cannot be
    // applied by two batches.
    EXPECT_EQ(order.drain_focus_queue(), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(order.queue_len(), 0u);
}

TEST(WindowOrderState, ThePendingListKeepsOneEntryPerLabelInInsertionOrder) {
    WindowOrderState order;
    order.upsert_pending({"a", 5, false});
    order.upsert_pending({"b", 2, false});
    order.upsert_pending({"c", 5, true});
    order.upsert_pending({"a", 7, false});  // overwritten in place
    EXPECT_EQ(order.pending_snapshot(),
              (Entries{{"a", 7, false}, {"b", 2, false}, {"c", 5, true}}));
    // The sorted view is separate from the insertion order kept above: a leads the snapshot but
    // comes last here, as its position is now 7.
    EXPECT_EQ(order.pending_by_z(), (Entries{{"b", 2, false}, {"c", 5, true}, {"a", 7, false}}));
    // Removes by the current position. It takes c, while a survives because its earlier 5 was
    // overwritten by 7.
    order.remove_pending_z(5);
    order.remove_pending_label("b");
    EXPECT_EQ(order.pending_snapshot(), (Entries{{"a", 7, false}}));
}

// A given position always wins over the present one; without a position, a known label keeps its
// place and a new one goes to the top. The returned number is the position the window ended up
// with.
TEST(WindowOrderRegistration, ASnapshotReplacesThePositionAndTheTopKeepsIt) {
    WindowApp test;
    EXPECT_EQ(register_window(test.app, "a", false, std::nullopt).value(), 1u);
    EXPECT_EQ(register_window(test.app, "b", false, 7).value(), 7u);
    // The label a moves from 1 to 3 because a position is given, and takes the new flag along.
    EXPECT_EQ(register_window(test.app, "a", true, 3).value(), 3u);
    // Registered already: the place stays, the flag changes.
    EXPECT_EQ(register_window(test.app, "b", true, std::nullopt).value(), 7u);
    EXPECT_EQ(test.order->entries_by_z(), (Entries{{"a", 3, true}, {"b", 7, true}}));
    // A new label goes above the largest position.
    EXPECT_EQ(register_window(test.app, "c", false, std::nullopt).value(), 8u);
}

// A window order on a runtime whose clock the test moves by hand.
struct FocusClock {
    // Must be declared before the app: members are initialised in declaration order, and the app's
    // runtime is handed this clock.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    WindowApp test{{.worker_threads = 2, .blocking_threads = 1, .clock = clock}};

    // An ASSERT in here leaves this function only; the calling test carries on, with the failure
    // recorded.
    void focus(std::initializer_list<const char*> labels) {
        for (const char* label : labels) ASSERT_TRUE(record_focus(test.app, label));
    }
};

// The delay runs from the first focus of a batch and later ones do not extend it, so a steady
// stream of focus changes cannot put off the update for ever.
TEST(FocusBatches, AreAppliedOneSecondAfterTheFirstFocusMostRecentFrontmost) {
    FocusClock f;
    for (const char* label : {"a", "b", "c"}) (void)register_window(f.test.app, label, false, {});
    // The repeated a collapses to its latest place, leaving b, a in the queue. Over the registered
    // a 1, b 2, c 3 that gives c 1, b 2, a 3.
    f.focus({"a", "b", "a"});
    // The task has to be asleep before the clock moves. If it began its sleep after the advance,
    // its deadline would lie a further second ahead and the batch would not come due.
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    EXPECT_EQ(f.clock->sleepers(), 1u) << "one task per batch";
    f.clock->advance(999ms);
    EXPECT_EQ(f.test.order->entries_by_z(),
              (Entries{{"a", 1, false}, {"b", 2, false}, {"c", 3, false}}));
    f.clock->advance(1ms);
    const Entries batch{{"c", 1, false}, {"b", 2, false}, {"a", 3, false}};
    // The woken task runs on a worker thread, so the result is polled in real time, with ten
    // seconds as the limit before it counts as a failure.
    EXPECT_TRUE(holds_within([&] { return f.test.order->entries_by_z() == batch; }, 10s))
        << "the batch was not applied";
    EXPECT_EQ(f.test.order->queue_len(), 0u);
    // The next focus starts the next batch.
    f.focus({"never-registered"});
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    f.clock->advance(1000ms);
    EXPECT_TRUE(holds_within(
        [&] {
            // The entry does not exist until the batch is applied, so it is tested before it is
            // read. A label known only from a focus gets the next place, 3 + 1 = 4.
            auto entry = f.test.order->entry("never-registered");
            return entry && entry->z_index == 4 && !entry->always_on_top;
        },
        10s));
}

// Reaching ten distinct labels applies the batch within the focus call itself, without the clock
// moving. The sleeping task is not cancelled by this, which the second half relies on.
TEST(FocusBatches, TheTenthLabelAppliesTheBatchAtOnce) {
    FocusClock f;
    // Nine labels are one short of the limit, so they stay queued and the order remains empty.
    f.focus({"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8"});
    EXPECT_EQ(f.test.order->queue_len(), 9u);
    EXPECT_TRUE(f.test.order->entries_by_z().empty());
    f.focus({"w9"});
    EXPECT_EQ(f.test.order->queue_len(), 0u);
    const auto applied = f.test.order->entries_by_z();
    // Stops the test before the loop below indexes ten entries that might not be there.
    ASSERT_EQ(applied.size(), 10u);
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(applied[i], (WindowOrderEntry{"w" + std::to_string(i), i + 1, false}));

    // A label queued after the flush, before the first task's second: the first task applies it,
    // the one this label started finds nothing.
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    f.focus({"w3"});
    // Two sleepers are the first batch's task, still waiting, and the one w3 started in the newly
    // empty queue. The clock has not moved in between, so both come due at the same advance.
    ASSERT_TRUE(f.clock->wait_for_sleepers(2));
    f.clock->advance(1000ms);
    // Before this batch w9 was last, so seeing w3 there proves that it was applied.
    EXPECT_TRUE(
        holds_within([&] { return f.test.order->entries_by_z().back().label == "w3"; }, 10s));
    EXPECT_EQ(f.test.order->queue_len(), 0u);
}

// Windows over the scripted backend, each built hidden and registered at its position, some shown.
void open_windows(WindowApp& test, const std::vector<std::pair<std::string, bool>>& windows) {
    // Raised before each use, so the windows get positions 1, 2, 3 in the order they are listed.
    // The tests' expected numbers depend on this.
    std::uint32_t z = 0;
    for (const auto& [label, shown] : windows) {
        platform::shell::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(test.shell->build_window(spec));
        if (shown) {
            ASSERT_TRUE(test.shell->show(label));
        }
        // Building through the shell alone does not register the window, so its position is
        // written directly.
        test.order->set_entry(label, false, ++z);
    }
}

// Picks the show calls out of the backend's log from a given call count on: "show:c" becomes "c".
// Attempts that failed are logged too and therefore included.
std::vector<std::string> shows(WindowApp& test, std::size_t from) {
    std::vector<std::string> shown;
    for (const auto& call : test.backend->calls_since(from))
        if (call.rfind("show:", 0) == 0) shown.push_back(call.substr(5));
    return shown;
}

// Without force, a pending window appears only if no position is missing between it and the
// frontmost visible one, which keeps windows from popping up out of order.
TEST(PendingWindows, AreShownInStackingOrderAboveTheFrontmostVisibleOne) {
    struct Case {
        const char* name;
        bool force;
        std::vector<std::string> shown;
        Entries pending_after;
    };
    const Case cases[] = {
        {"without force: the unbroken run above position 2 (3), not 5",
         false,
         {"c"},
         {{"e", 5, false}}},
        {"with force: every hidden pending window, lowest first", true, {"c", "e"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowApp test;
        // Gives a and b positions 1 and 2, both visible. The window d at 4 is hidden but not
        // pending, and so forms the gap: c at 3 is shown and e at 5 has to wait.
        open_windows(test, {{"a", true}, {"b", true}, {"c", false}, {"d", false}, {"e", false}});
        // Queued with the higher position first, so the expected c, e in the forced row can come
        // only from sorting and not from insertion order.
        test.order->upsert_pending({"e", 5, false});
        test.order->upsert_pending({"c", 3, false});
        const auto from = test.backend->calls().size();
        ASSERT_TRUE(flush(test.app, c.force));
        EXPECT_EQ(shows(test, from), c.shown);
        EXPECT_EQ(test.order->pending_snapshot(), c.pending_after);
    }
}

// A forced flush skips entries it cannot show and keeps them, and drops those it has shown. The
// error ends it at d, so work done before the failure stays done.
TEST(PendingWindows, VisibleOrMissingOnesStayPendingAndAFailedShowStopsTheFlush) {
    WindowApp test;
    open_windows(test, {{"a", true}, {"b", true}, {"c", false}, {"d", false}});
    test.order->upsert_pending({"a", 1, false});     // visible already
    test.order->upsert_pending({"gone", 2, false});  // no window
    test.order->upsert_pending({"c", 3, false});
    test.order->upsert_pending({"c-twin", 3, false});  // same position: goes with c
    test.order->upsert_pending({"d", 4, false});
    test.backend->fail("show", "d", "the toolkit is busy");
    const auto from = test.backend->calls().size();
    auto flushed = flush(test.app, true);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().error_code, "WN0003");
    ASSERT_EQ(flushed.error().error_fields.size(), 1u);
    EXPECT_EQ(flushed.error().error_fields[0].value, "the toolkit is busy");
    // No show is tried for a or gone, nor for c-twin, which has no window and left the list when
    // position 3 was cleared. The refused attempt for d is still in the log.
    EXPECT_EQ(shows(test, from), (std::vector<std::string>{"c", "d"}));
    EXPECT_TRUE(test.backend->window("c")->geometry.visible);
    // Since d keeps its entry after the failure, a later flush can try it again.
    EXPECT_EQ(test.order->pending_snapshot(),
              (Entries{{"a", 1, false}, {"gone", 2, false}, {"d", 4, false}}));
}

// Showing b clears position 2 from the pending list, and that removes c's entry as well. The
// window c stays hidden and is no longer waiting.
TEST(PendingWindows, TwoAtOnePositionWithoutForceOnlyTheFirstIsShown) {
    WindowApp test;
    open_windows(test, {{"a", true}, {"b", false}, {"c", false}});
    test.order->upsert_pending({"b", 2, false});
    test.order->upsert_pending({"c", 2, false});
    const auto from = test.backend->calls().size();
    ASSERT_TRUE(flush(test.app, false));
    EXPECT_EQ(shows(test, from), std::vector<std::string>{"b"});
    EXPECT_TRUE(test.order->pending_snapshot().empty());
    EXPECT_FALSE(test.backend->window("c")->geometry.visible);
}

// A window counts as visible only if the shell says so: one that is missing or whose geometry
// cannot be read is left out, without an error.
TEST(VisibleEntries, LeaveOutHiddenMissingAndUnansweredWindows) {
    WindowApp test;
    EXPECT_TRUE(test.order->visible_entries(*test.shell).empty());
    EXPECT_EQ(test.order->max_visible_z_index(*test.shell), 0u);
    open_windows(test, {{"shown", true}, {"hidden", false}, {"mute", true}, {"top", true}});
    // Has an entry and no window. At 9 it would be the maximum if entries were counted without
    // asking the shell, but the answer expected below is 4.
    test.order->set_entry("gone", false, 9);
    test.backend->fail("geometry", "mute", "no answer");
    auto visible = test.order->visible_entries(*test.shell);
    // Sorted by the test, so that it does not depend on the order in which the entries are
    // returned.
    std::sort(visible.begin(), visible.end(),
              [](const auto& a, const auto& b) { return a.z_index < b.z_index; });
    EXPECT_EQ(visible, (Entries{{"shown", 1, false}, {"top", 4, false}}));
    EXPECT_EQ(test.order->max_visible_z_index(*test.shell), 4u);
}

// The shell's thread takes the order's lock while a window's visibility is being asked: a window
// destroyed and a focus batch applied at its limit, from within that very question.
TEST(VisibleEntries, DoNotHoldTheOrderAgainstTheShellsThread) {
    WindowApp test;
    open_windows(test, {{"a", true}, {"b", true}, {"c", true}});
    // The hook runs inside the next geometry question, so both the destroy and the focus batch
    // need the order while visible_entries is still at work.
    test.backend->before_next("geometry", [&] {
        (void)test.shell->destroy("c");
        // Ten distinct labels reach the limit, which applies the batch right here instead of
        // leaving it to a delayed task.
        for (int i = 0; i < 10; ++i) (void)record_focus(test.app, "f" + std::to_string(i));
    });
    // Asked from another thread so that a wait on the lock shows up as an expired time limit and
    // not as a test that never returns from this call.
    auto asked =
        std::async(std::launch::async, [&] { return test.order->visible_entries(*test.shell); });
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready) << "the question waited on the order";
    const auto visible = asked.get();
    for (const auto& entry : visible) EXPECT_NE(entry.label, "c");
    EXPECT_FALSE(test.order->entry("c"));
    // Ten labels from the focus batch plus a and b. The entry for c went away with its window.
    EXPECT_EQ(test.order->entries_by_z().size(), 12u);

    // The same race many times over, from two threads at once.
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> rounds{0};
    auto asker = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            (void)test.order->max_visible_z_index(*test.shell);
            rounds.fetch_add(1);
        }
    });
    // The asker is under way before the windows come and go.
    ASSERT_TRUE(holds_within([&] { return rounds.load() > 0; }, 10s));
    // Each round adds and removes an entry while the asker keeps reading, so the order changes
    // under a question again and again. What the asker gets back is not checked, only that neither
    // side gets stuck.
    for (int round = 0; round < 50; ++round) {
        const std::string label = "r" + std::to_string(round);
        test.on_loop([&] {
            platform::shell::WindowSpec spec;
            spec.label = label;
            (void)test.shell->build_window(spec);
            (void)test.shell->show(label);
            (void)register_window(test.app, label, false, std::nullopt);
        });
        test.backend->gain_focus(label);
        test.on_loop([&] { (void)test.shell->destroy(label); });
    }
    // Must come before the wait below, as the asker loops until it sees this flag.
    stop.store(true);
    ASSERT_EQ(asker.wait_for(10s), std::future_status::ready);
}

// The record joins two sources: title, address and geometry from the live window, position and
// flag from the order. Three cases differ: a normal window, a minimized one, and a label without a
// window.
TEST(WindowRecords, ComeFromTheLiveWindowAndTheOrder) {
    WindowApp test;
    open_windows(test, {{"main", true}, {"mini", true}});
    ASSERT_TRUE(test.shell->set_title("main", "Ozmira Halvo"));
    ASSERT_TRUE(test.shell->set_position("main", 12.5, -40));
    ASSERT_TRUE(test.shell->set_size("main", 1000, 700));
    ASSERT_TRUE(test.shell->set_maximized("main", true));
    ASSERT_TRUE(test.shell->set_minimized("mini", true));
    // Overwrites the 1 given by open_windows with 0, to reach the rule that a record never carries
    // a position of 0.
    test.order->set_entry("main", true, 0);

    auto main = window_file_snapshot(test.app, "main");
    ASSERT_TRUE(main);
    WindowFile expected;
    expected.label = "main";
    expected.title = "Ozmira Halvo";
    expected.url = "/main";
    expected.x = 12.5;
    expected.y = -40;
    expected.width = 1000;
    expected.height = 700;
    expected.is_maximized = true;
    expected.always_on_top = true;
    expected.z_index = 1;  // a registered 0 is written as 1
    EXPECT_EQ(*main, expected);

    auto mini = window_file_snapshot(test.app, "mini");
    ASSERT_TRUE(mini);
    // A minimized window is recorded without place or size and also without the minimized flag, so
    // reopening from this record uses the defaults and does not bring it back minimized.
    EXPECT_FALSE(mini->x || mini->y || mini->width || mini->height);
    EXPECT_FALSE(mini->is_minimized);
    EXPECT_EQ(mini->z_index, 2u);

    // No window: the label alone, persistent, registered on top now.
    auto gone = window_file_snapshot(test.app, "gone");
    ASSERT_TRUE(gone);
    WindowFile bare;
    bare.label = "gone";
    bare.z_index = 3;
    EXPECT_EQ(*gone, bare);
    // Taking the record had a side effect: the unknown label was registered, one above mini's 2,
    // and stays in the order.
    EXPECT_EQ(test.order->entry("gone"), (WindowOrderEntry{"gone", 3, false}));
}

// Here an unanswered question is an error, unlike in the visible entries, where such a window is
// simply left out: a record with guessed values would be stored as if it were true.
TEST(WindowRecords, AnUnreadableTitleAddressOrGeometryIsReported) {
    for (const char* operation : {"title", "raw_url", "geometry"}) {
        SCOPED_TRACE(operation);
        WindowApp test;
        open_windows(test, {{"w", true}});
        test.backend->fail(operation, "w", "cannot tell");
        auto record = window_file_snapshot(test.app, "w");
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().error_code, "WN0004");
        ASSERT_EQ(record.error().error_fields.size(), 1u);
        EXPECT_EQ(record.error().error_fields[0].key, "detail");
        EXPECT_EQ(record.error().error_fields[0].value, "cannot tell");
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
