// The window registry: label sets and window generations, each operation from each state of a
// label, and the live-window primitive that market-data checks run under.
#include "state/app_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "state/app_runtime_shell.hpp"

namespace ozmira_halvo::state {

// Each test builds its own AppRuntime, so labels and generation numbers start afresh and exact
// values can be asserted. The generation tests follow one path: next_window_generation opens an
// entry, mark_window_closing fences it, and cancel_window_closing or clear_window then reopens or
// removes it. The peer struct writes the counter directly, under the counter's own mutex, so that
// its upper limit can be reached. The later tests pass small shell objects to
// close_window_programmatically and snapshot_workspace_file, and check both the returned value and
// the marks left in the runtime.
struct AppRuntimeTestPeer {
    static void set_next_generation(AppRuntime& r, std::uint64_t value) {
        std::lock_guard lock(r.generations_mutex_);
        r.next_generation_ = value;
    }
};

namespace {

TEST(AppRuntimeLabels, CloseApprovals) {
    AppRuntime r;
    // The return value tells whether the label was approved before the call: false the first time,
    // true on a repeat. The approval holds in both cases.
    EXPECT_FALSE(r.allow_close("main"));
    EXPECT_TRUE(r.allow_close("main")) << "already approved";
    EXPECT_TRUE(r.is_close_allowed("main"));
    EXPECT_FALSE(r.is_close_allowed("Main")) << "labels compare exactly";
    // Revoking a label that differs only in case must leave the approval of "main" in place.
    r.revoke_close("Main");
    EXPECT_TRUE(r.is_close_allowed("main"));
    r.revoke_close("main");
    EXPECT_FALSE(r.is_close_allowed("main"));
    r.revoke_close("never-seen");
}

TEST(AppRuntimeLabels, ProgramClosesAreConsumedByTheFirstTest) {
    AppRuntime r;
    r.note_closing_window("login");
    // A second note adds nothing: the label is marked or not, so two notes still give one true and
    // then false.
    r.note_closing_window("login");
    EXPECT_TRUE(r.take_closing_window("login"));
    EXPECT_FALSE(r.take_closing_window("login"));
    r.note_closing_window("popup-1");
    r.clear_closing_window("popup-1");
    r.clear_closing_window("never-seen");
    EXPECT_FALSE(r.take_closing_window("popup-1"));
}

TEST(AppRuntimeLabels, WorkspaceExclusion) {
    AppRuntime r;
    // Only exclusions are recorded, so a label without a record counts as persisted.
    EXPECT_TRUE(r.is_workspace_persisted("popup")) << "a label never seen takes part";
    r.set_workspace_persisted("popup", false);
    r.set_workspace_persisted("tool", false);
    EXPECT_FALSE(r.is_workspace_persisted("popup"));
    // Taken while "popup" and "tool" are excluded. The three changes that follow would show up in
    // it if it were a view of the live set.
    const auto copy = r.workspace_excluded_windows();
    r.set_workspace_persisted("popup", true);
    // Forgetting an exclusion ends in the same state as setting the label to persisted: back to
    // the default.
    r.forget_workspace_exclusion("tool");
    r.set_workspace_persisted("later", false);
    EXPECT_TRUE(r.is_workspace_persisted("popup"));
    EXPECT_TRUE(r.is_workspace_persisted("tool"));
    // Compared as a set, so the test does not depend on the order in which the labels are
    // returned.
    EXPECT_EQ(std::set<std::string>(copy.begin(), copy.end()),
              (std::set<std::string>{"popup", "tool"}))
        << "the copy does not follow later changes";
}

// Every generation operation from each state of a label's entry: absent, open, closing; with the
// entry's own generation and with another one.
TEST(AppRuntimeGenerations, OperationsFromEachEntryState) {
    enum class Entry { Absent, Open, Closing };
    struct Row {
        const char* name;
        Entry start;
        // False passes a generation the entry does not have. It has no effect on "mark" and
        // "live", which take only a label.
        bool own_generation;
        // result as text; entry afterwards: "absent", "open" or "closing" (same generation)
        std::string result;
        std::string after;
    };
    // The rows pin down an asymmetry: abandon removes only an open entry and clear only a closing
    // one, so neither can do the other's work. Cancel also succeeds on an entry that is already
    // open, and marking twice returns the same generation again.
    const std::vector<Row> rows = {
        {"abandon", Entry::Open, true, "true", "absent"},
        {"abandon", Entry::Open, false, "false", "open"},
        {"abandon", Entry::Closing, true, "false", "closing"},
        {"abandon", Entry::Absent, true, "false", "absent"},
        {"mark", Entry::Open, true, "gen", "closing"},
        {"mark", Entry::Closing, true, "gen", "closing"},
        {"mark", Entry::Absent, true, "none", "absent"},
        {"cancel", Entry::Closing, true, "true", "open"},
        {"cancel", Entry::Closing, false, "false", "closing"},
        {"cancel", Entry::Open, true, "true", "open"},
        {"cancel", Entry::Absent, true, "false", "absent"},
        {"clear", Entry::Closing, true, "true", "absent"},
        {"clear", Entry::Closing, false, "false", "closing"},
        {"clear", Entry::Open, true, "false", "open"},
        {"clear", Entry::Absent, true, "false", "absent"},
        {"live", Entry::Open, true, "gen", "open"},
        {"live", Entry::Closing, true, "none", "closing"},
        {"live", Entry::Absent, true, "none", "absent"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " from " +
                     (row.start == Entry::Absent ? "absent"
                      : row.start == Entry::Open ? "open"
                                                 : "closing") +
                     (row.own_generation ? "" : " with another generation"));
        AppRuntime r;
        // Stays 0 for an absent entry. A fresh runtime hands out 1 first, so 0 matches no entry.
        std::uint64_t gen = 0;
        if (row.start != Entry::Absent) gen = r.next_window_generation("popup");
        if (row.start == Entry::Closing) {
            ASSERT_EQ(r.mark_window_closing("popup"), gen);
        }
        // With an entry of generation 1, a row with another generation passes 101, which this
        // runtime never handed out.
        const std::uint64_t arg = row.own_generation ? gen : gen + 100;
        // "other" appears in no row, so an operation that returns a wrong generation fails the
        // comparison.
        auto text = [&](std::optional<std::uint64_t> g) {
            return g ? (*g == gen ? "gen" : "other") : "none";
        };
        std::string result;
        // A row name that matches none of these tests leaves the result empty and fails, because
        // each row expects some text.
        if (std::string(row.name) == "abandon")
            result = r.abandon_window_generation("popup", arg) ? "true" : "false";
        if (std::string(row.name) == "mark") result = text(r.mark_window_closing("popup"));
        if (std::string(row.name) == "cancel")
            result = r.cancel_window_closing("popup", arg) ? "true" : "false";
        if (std::string(row.name) == "clear")
            result = r.clear_window("popup", arg) ? "true" : "false";
        if (std::string(row.name) == "live") result = text(r.live_window_generation("popup"));
        EXPECT_EQ(result, row.result);

        // Read the entry back without changing it: live tells open, mark on a copy tells closing.
        std::string after = "absent";
        // The order matters: marking turns an open entry into a closing one, so live must be asked
        // first. Only when it returns nothing can mark tell closing from absent, since it repeats
        // the generation of a closing entry and returns nothing for an absent one.
        if (auto live = r.live_window_generation("popup")) {
            EXPECT_EQ(*live, gen);
            after = "open";
        } else if (auto fenced = r.mark_window_closing("popup")) {
            EXPECT_EQ(*fenced, gen);
            after = "closing";
        }
        EXPECT_EQ(after, row.after);
    }
}

TEST(AppRuntimeGenerations, GlobalCounterAndReopenedLabels) {
    AppRuntime r;
    EXPECT_EQ(r.next_window_generation("main"), 1u);
    EXPECT_EQ(r.next_window_generation("login"), 2u) << "generations are global, not per label";

    // A fenced popup reopened under its label gets a new, larger generation; the old close can no
    // longer remove the new window's entry.
    const auto old_gen = r.next_window_generation("popup");
    ASSERT_EQ(r.mark_window_closing("popup"), old_gen);
    const auto new_gen = r.next_window_generation("popup");
    EXPECT_GT(new_gen, old_gen);
    EXPECT_EQ(r.live_window_generation("popup"), new_gen);
    // The late clean-up of the old window still holds the old generation. Matching on the label
    // alone would delete the entry of the window that has just been reopened.
    EXPECT_FALSE(r.clear_window("popup", old_gen));
    EXPECT_EQ(r.live_window_generation("popup"), new_gen);
}

TEST(AppRuntimeGenerations, CounterSaturatesInsteadOfWrapping) {
    AppRuntime r;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // The counter holds the value handed out last, so from max - 1 the next open gets max.
    AppRuntimeTestPeer::set_next_generation(r, max - 1);
    EXPECT_EQ(r.next_window_generation("a"), max);
    // Wrapping would start again at small numbers and break the rule that a later generation is
    // larger. At the limit two labels share a number, and the entry of "a" still keeps its own.
    EXPECT_EQ(r.next_window_generation("b"), max);
    EXPECT_EQ(r.live_window_generation("a"), max);
}

// Windows opened at once from many threads all receive different generations.
TEST(AppRuntimeGenerations, ConcurrentOpensGetDistinctGenerations) {
    AppRuntime r;
    constexpr int threads = 8, per_thread = 200;
    // Sized before the threads start, so the outer vector never reallocates and each thread
    // appends only to its own element. No lock is needed here.
    std::vector<std::vector<std::uint64_t>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                got[t].push_back(
                    r.next_window_generation("w" + std::to_string(t) + "-" + std::to_string(i)));
        });
    // Joining makes the workers' writes visible to this thread before the results are read.
    for (auto& w : workers) w.join();
    std::set<std::uint64_t> all;
    for (const auto& g : got) all.insert(g.begin(), g.end());
    // 8 threads with 200 opens each give 1600 values; a duplicate would make the set smaller.
    EXPECT_EQ(all.size(), std::size_t(threads * per_thread));
    // Generations start at 1, so 1600 distinct values with 1600 as the largest mean that no number
    // was skipped.
    EXPECT_EQ(*all.rbegin(), std::uint64_t(threads * per_thread));
}

// The primitive runs its operation only for an open entry, with the entry's generation, while
// the fence cannot move: a fence asked for meanwhile waits until the operation has finished.
TEST(AppRuntimeGenerations, LiveWindowOperationHoldsOffTheFence) {
    AppRuntime r;
    const auto gen = r.next_window_generation("main");
    EXPECT_EQ(r.with_live_window_generation("absent", [](std::uint64_t g) { return g; }),
              std::nullopt);

    // Atomic because the fencing thread writes it while the operation may be reading it.
    std::atomic<bool> fenced{false};
    // Declared outside the operation so that it can be joined afterwards. Joining inside would
    // deadlock: the fence waits for the operation, and the operation would wait for the fence.
    std::thread fence;
    auto seen = r.with_live_window_generation("main", [&](std::uint64_t g) {
        fence = std::thread([&] {
            r.mark_window_closing("main");
            fenced = true;
        });
        // The fencing thread cannot get in while this operation runs.
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
        // The flag is read while the operation still runs, so true here would mean that the fence
        // got in.
        return std::make_pair(g, fenced.load());
    });
    // After the join the fence has completed, which is why the last call on "main" must find no
    // live window.
    fence.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->first, gen);
    EXPECT_FALSE(seen->second);
    EXPECT_EQ(r.with_live_window_generation("main", [](std::uint64_t g) { return g; }),
              std::nullopt);
}

}  // namespace
}  // namespace ozmira_halvo::state

namespace ozmira_halvo::state {
namespace {

// The two shell calls the operation makes; the shell layer has its own tests.
struct ShellStandIn {
    std::vector<std::string> windows;
    // When set, close fails with this text, but only after it has recorded the request.
    std::optional<std::string> refusal;
    std::vector<std::string> close_requests;
    // Not owned. It must be set before close is called, which dereferences it without a check.
    AppRuntime* runtime = nullptr;
    bool marked_before_close = false;

    bool has_window(std::string_view label) const {
        return std::find(windows.begin(), windows.end(), label) != windows.end();
    }
    ozmira_shared::Result<void, std::string> close(std::string_view label) {
        close_requests.emplace_back(label);
        // The close-request handler runs from here on: the mark must already be there.
        marked_before_close = runtime->take_closing_window(label);
        // Taking the mark was the only way to test for it and consumed it, so it is put back for
        // the test to find afterwards.
        if (marked_before_close) runtime->note_closing_window(label);
        if (refusal) return ozmira_shared::Err(*refusal);
        return {};
    }
};

TEST(CloseWindowProgrammatically, MarksThenRequestsTheClose) {
    AppRuntime r;
    ShellStandIn shell{{"login"}, std::nullopt, {}, &r};
    ASSERT_TRUE(close_window_programmatically(r, shell, "login"));
    EXPECT_EQ(shell.close_requests, std::vector<std::string>{"login"});
    // Marking only after the request would fail here: the handler would take the program's own
    // close for one it did not expect.
    EXPECT_TRUE(shell.marked_before_close);
    EXPECT_TRUE(r.take_closing_window("login"));
}

TEST(CloseWindowProgrammatically, NoWindowIsSuccessWithoutAMark) {
    AppRuntime r;
    ShellStandIn shell{{}, std::nullopt, {}, &r};
    ASSERT_TRUE(close_window_programmatically(r, shell, "login"));
    EXPECT_TRUE(shell.close_requests.empty());
    // A mark left behind without a window would be consumed by the next close of a later "login"
    // window.
    EXPECT_FALSE(r.take_closing_window("login"));
}

TEST(CloseWindowProgrammatically, RefusedCloseIsWindowErrorAndKeepsTheMark) {
    AppRuntime r;
    ShellStandIn shell{{"login"}, "window is busy", {}, &r};
    auto refused = close_window_programmatically(r, shell, "login");
    ASSERT_FALSE(refused);
    // The shell's plain text becomes a structured error: the text is kept alone in the "detail"
    // field and also appended to the fixed message.
    EXPECT_EQ(refused.error().error_code, "WN0003");
    ASSERT_EQ(refused.error().error_fields.size(), 1u);
    EXPECT_EQ(refused.error().error_fields[0].key, "detail");
    EXPECT_EQ(refused.error().error_fields[0].value, "window is busy");
    EXPECT_EQ(refused.error().error_msg, "WebView window operation failed: window is busy");
    EXPECT_TRUE(r.take_closing_window("login")) << "the next close request consumes the mark";
}

}  // namespace
}  // namespace ozmira_halvo::state

namespace ozmira_halvo::state {
namespace {

// The windows of the snapshot: only those that take part in workspace persistence, whose record
// can be built and says it persists.
TEST(SnapshotWorkspaceFile, KeepsPersistedWindowsWithBuildableRecords) {
    struct Shell {
        std::vector<std::string> window_labels() const {
            return {"main", "tool", "broken", "popup", "chart-2"};
        }
    } shell;
    AppRuntime r;
    // Each of three labels fails a different condition: "tool" is excluded in the runtime,
    // "broken" has no buildable record, and the record of "popup" says it does not persist.
    r.set_workspace_persisted("tool", false);
    auto record = [](const std::string& label)
        -> ozmira_shared::Result<infra::persistence::dtos::WindowFile> {
        // The failure concerns one window only: it is left out and the snapshot still succeeds
        // with the others.
        if (label == "broken")
            return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("WN0001"));
        infra::persistence::dtos::WindowFile file;
        file.label = label;
        file.persist_workspace = label != "popup";
        return file;
    };
    const auto before = infra::persistence::dtos::UtcDateTime::now();
    const auto file = snapshot_workspace_file(r, shell, "ws-1", "Classic", record);
    EXPECT_EQ(file.workspace_id, "ws-1");
    EXPECT_EQ(file.name, "Classic");
    std::vector<std::string> labels;
    for (const auto& w : file.windows) labels.push_back(w.label);
    // Of the five labels, "main" and "chart-2" remain, in the order in which the shell listed
    // them.
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "chart-2"}));
    // Not strictly greater, because both clock readings may fall on the same tick.
    EXPECT_GE(file.timestamps.create_time, before);
}

}  // namespace
}  // namespace ozmira_halvo::state
