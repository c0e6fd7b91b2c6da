// The window shell commands over the caches and real files: what get answers, which updates are
// kept and how they are normalised, a sign-in into a workspace without a shells file starting
// from nothing (not from the user before), updates racing the loads and clears of a switch on
// real threads, and the lines both commands log.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "linked_desk_calls.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/window_services/window_shell_manager.hpp"

namespace ozmira_desktop_test {
namespace {

using namespace std::chrono_literals;
using Snapshot = wd::WindowShellSnapshotDto;

// Collapsed and the sidebar flag are fixed, so snapshots from this helper differ in the menu and
// the group id alone.
Snapshot shell_menu(std::optional<std::string> menu, std::optional<std::string> group) {
    return {.active_menu = std::move(menu),
            .collapsed = false,
            .show_sidebar = true,
            .linked_group_id = std::move(group)};
}

// Each case sends its updates in order to a fresh desk on which "Classic" is the active workspace,
// then asks for one window's snapshot. An answer of nullopt means that none is given.
TEST(WindowShellCommands, GetAndUpdate) {
    const struct {
        const char* name;
        std::vector<std::tuple<std::string, std::string, Snapshot>> updates;  // label, ws, sent
        std::string asked;
        std::optional<Snapshot> answer;
    } cases[] = {
        {"never stored", {}, "main", std::nullopt},
        {"another window's", {{"chart", "Classic", shell_menu("orders", {})}}, "main", {}},
        {"stored",
         {{"main", "Classic", shell_menu("orders", {})}},
         "main",
         shell_menu("orders", {})},
        {"the later wins",
         {{"main", "Classic", shell_menu("orders", {})},
          {"main", "Classic", shell_menu("positions", "group-a")}},
         "main",
         shell_menu("positions", "group-a")},
        {"a workspace id differing in case is stale",
         {{"main", "Classic", shell_menu("orders", {})},
          {"main", "classic", shell_menu("positions", {})}},
         "main",
         shell_menu("orders", {})},
        {"a workspace id with blanks is stale",
         {{"main", " Classic", shell_menu("orders", {})}},
         "main",
         std::nullopt},
        {"the group id trimmed, the menu kept",
         {{"main", "Classic", shell_menu(" orders ", " \t group-b\u3000")}},
         "main",
         shell_menu(" orders ", "group-b")},
        {"a blank group id is none",
         {{"main", "Classic", shell_menu("orders", " \n ")}},
         "main",
         shell_menu("orders", std::nullopt)},
        {"an excluded window's update removes its entry",
         {{"popup", "Classic", shell_menu("orders", {})}},
         "popup",
         std::nullopt},
    };
    for (const auto& c : cases) {
        LinkedDesk desk;
        DeskCalls call{desk};
        // An entry the popup left before it was reopened outside the workspace.
        call.put_shell("popup", "Classic", shell_menu("old", {}));
        // The order matters: the entry has to be stored while the popup still counts as part of
        // the workspace, because an update sent after this line removes the entry instead of
        // storing it. The other cases do not ask for the popup and are unaffected.
        desk.test.runtime_registry->set_workspace_persisted("popup", false);
        for (const auto& [label, workspace, sent] : c.updates)
            call.put_shell(label, workspace, sent);
        EXPECT_EQ(call.shell(c.asked), c.answer) << c.name;
    }

    // An excluded window is answered none even while an entry is held under its label.
    LinkedDesk desk;
    DeskCalls call{desk};
    call.put_shell("monitor", "Classic", shell_menu("alerts", {}));
    // Switching the flag off does not drop the held entry; it only keeps it from being answered.
    // No update is sent for the window while the flag is off, so the entry is still there when the
    // flag comes back on.
    desk.test.runtime_registry->set_workspace_persisted("monitor", false);
    EXPECT_EQ(call.shell("monitor"), std::nullopt);
    desk.test.runtime_registry->set_workspace_persisted("monitor", true);
    EXPECT_EQ(call.shell("monitor"), shell_menu("alerts", {})) << "held, only not answered";
}

// Entries are held per workspace and window. Making another workspace active, with no load or
// clear, hides A's entry without losing it, so it answers again once A is back.
TEST(WindowShellCommands, AnUpdateIsFiledUnderTheWorkspaceItNames) {
    LinkedDesk desk;
    DeskCalls call{desk};
    // A has to be active before the update is sent; an update naming any workspace but the active
    // one is dropped as stale.
    desk.test.workspace->set_active("A", "A");
    call.put_shell("main", "A", shell_menu("orders", {}));
    desk.test.workspace->set_active("B", "B");
    EXPECT_EQ(call.shell("main"), std::nullopt) << "A's entry is not B's";
    desk.test.workspace->set_active("A", "A");
    EXPECT_EQ(call.shell("main"), shell_menu("orders", {}));
}

TEST(WindowShellCommands, ASignInWithoutAShellsFileStartsFromNothing) {
    // The menu, both flags and the group differ from the snapshot put in below, so an answer of
    // "positions", collapsed and without a sidebar can have come from this file alone.
    const std::string file =
        R"({"workspace_id":"Classic","window_shell_layouts":{"main":{"label":"main","snapshot":)"
        R"({"activeMenu":"positions","collapsed":true,"showSidebar":false,"linkedGroupId":null}}},)"
        R"("timestamps":{"create_time":"2024-05-01T08:00:00Z"}})";
    // The damaged file is JSON cut off after its first key. It is expected to answer like a
    // missing file: no snapshot, and not the one held before the sign-in.
    const struct {
        const char* name;
        std::optional<std::string> file;
        std::optional<Snapshot> answer;
    } cases[] = {
        {"no file", std::nullopt, std::nullopt},
        {"a damaged file", std::string(R"({"workspace_id":)"), std::nullopt},
        {"its own file", file, Snapshot{"positions", true, false, std::nullopt}},
    };
    for (const auto& c : cases) {
        LinkedDesk desk;
        DeskCalls call{desk};
        // The user before had the same workspace id.
        call.put_shell("main", "Classic", shell_menu("orders", "group-a"));
        call.put_shell("chart", "Other", shell_menu("orders", {}));
        // Written before the sign-in below, which reads it. In the first case nothing is written,
        // so the held "orders" snapshot is the one thing that could wrongly answer for main.
        if (c.file) desk_put_file(desk.shell_file("Classic"), *c.file);
        desk.run_void([&] { return ws::open_window_shells_at_sign_in(desk.test.app); });
        EXPECT_EQ(call.shell("main"), c.answer) << c.name;
        desk.test.workspace->set_active("Other", "Other");
        EXPECT_EQ(call.shell("chart"), std::nullopt) << c.name << ": nothing of the user before";
    }
}

// The order in which the tasks win is left open, so during the race only what holds in every order
// is checked: a snapshot that is read back has its group id trimmed. Exact answers are checked
// after all tasks have finished.
TEST(WindowShellCommands, UpdatesRacingLoadsAndClearsOnThreads) {
    constexpr int kUpdates = 200;
    LinkedDesk desk({"main"}, /*threads=*/true);
    // The file holds "main" alone while the racing updates use the labels w0 to w6. A snapshot for
    // main can therefore come only from a load, never from an update.
    desk_put_file(
        desk.shell_file("Classic"),
        R"({"workspace_id":"Classic","window_shell_layouts":{"main":{"label":"main","snapshot":)"
        R"({"activeMenu":"from-file","collapsed":false,"showSidebar":true,"linkedGroupId":null}}},)"
        R"("timestamps":{"create_time":"2024-05-01T08:00:00Z"}})");
    std::atomic<int> finished{0};
    for (int n = 0; n < kUpdates; ++n) {
        (void)desk.test.runtime.spawn(ozmira_shared::async::co_invoke(
            [&desk, &finished, n]() -> boost::asio::awaitable<void> {
                // Seven labels for 200 updates make tasks contend for the same entry: n = 0, 7 and
                // 14 all write w0.
                const std::string label = "w" + std::to_string(n % 7);
                wd::UpdateWindowShellStateReq update{
                    label, "Classic", shell_menu("m" + std::to_string(n), " group-a ")};
                co_await wa::update_window_shell_state(desk.test.app, std::move(update));
                // The read may find nothing, since a clear or a load on another thread can fall
                // between this task's update and its read. It may also find the snapshot of
                // another task with the same label.
                wd::WindowLabelRequest asked{label};
                auto read =
                    co_await wa::get_current_window_shell_state(desk.test.app, std::move(asked));
                // Whatever won, a kept snapshot is normalised.
                EXPECT_TRUE(!read || read->linked_group_id == "group-a");
                finished.fetch_add(1);
            }));
        // True for n = 25, 75, 125 and 175, so four tasks each load the workspace's file and then
        // clear everything among the updates.
        if (n % 50 == 25) {
            (void)desk.test.runtime.spawn(ozmira_shared::async::co_invoke(
                [&desk, &finished]() -> boost::asio::awaitable<void> {
                    auto installed = co_await ws::install_workspace_window_shells(desk.test.app);
                    EXPECT_TRUE(installed && *installed);
                    co_await ws::clear_window_shell_state(desk.test.app);
                    finished.fetch_add(1);
                }));
        }
    }
    // 200 updates and 4 load-and-clear tasks make 204. Each task counts itself as its last step,
    // so once this holds no racing task can still store, load or clear anything under the exact
    // checks that follow.
    ASSERT_TRUE(ozmira_halvo::test_support::holds_within(
        [&] { return finished.load() == kUpdates + 4; }, 30s));
    // After the last clear, one more update and a load: both are there, the load's whole.
    auto last = desk.test.runtime.block_on(ozmira_shared::async::co_invoke(
        [&]()
            -> boost::asio::awaitable<std::pair<std::optional<Snapshot>, std::optional<Snapshot>>> {
            // Starts the exact part from an empty cache. The update then stores w1, and the load
            // brings in a file that names only main, so w1 must be gone afterwards and main must
            // be there.
            co_await ws::clear_window_shell_state(desk.test.app);
            wd::UpdateWindowShellStateReq update{"w1", "Classic", shell_menu("last", {})};
            co_await wa::update_window_shell_state(desk.test.app, std::move(update));
            auto installed = co_await ws::install_workspace_window_shells(desk.test.app);
            EXPECT_TRUE(installed && *installed);
            wd::WindowLabelRequest w1_asked{"w1"};
            auto w1 =
                co_await wa::get_current_window_shell_state(desk.test.app, std::move(w1_asked));
            wd::WindowLabelRequest main_asked{"main"};
            auto main =
                co_await wa::get_current_window_shell_state(desk.test.app, std::move(main_asked));
            co_return std::pair{w1, main};
        }));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->first, std::nullopt) << "a load replaces the workspace's snapshots whole";
    EXPECT_EQ(last->second, shell_menu("from-file", {}));
}

// The lines of the log that begin with `prefix` after the level word, each from the level on.
std::vector<std::string> shell_log_lines(const std::string& log, std::string_view prefix) {
    // A line counts when the level word, one space and the prefix stand next to each other.
    // Whatever comes before the level, such as a time, is cut off: "x INFO [P] y" gives "INFO [P]
    // y". Only DEBUG and INFO lines are found.
    std::vector<std::string> found;
    std::size_t from = 0;
    while (from < log.size()) {
        // A last line without a newline ends at the end of the text: find answers npos, and min
        // brings that down to the size. For "ab", end is 2 and from becomes 3, which ends the
        // loop.
        const auto end = std::min(log.find('\n', from), log.size());
        const std::string line = log.substr(from, end - from);
        for (const char* level : {"DEBUG ", "INFO "}) {
            const auto at = line.find(std::string(level) + std::string(prefix));
            if (at != std::string::npos) found.push_back(line.substr(at));
        }
        from = end + 1;
    }
    return found;
}

// Runs in a child process, so that the logging set-up and its environment stay out of the other
// tests and the output can be captured whole.
TEST(WindowShellCommands, LogLines) {
    ozmira_test::ChildOptions options;
    // Colour is switched off because escape codes between the level and the prefix would keep
    // shell_log_lines from matching. The filter lowers just two modules to debug and leaves the
    // rest at info.
    options.env = {{"NO_COLOR", "1"},
                   {"RUST_LOG",
                    "info,ozmira_halvo::api::window_api::window_shell_api=debug,"
                    "ozmira_halvo::services::window_services::linked_window_state_manager=debug"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            // The guard is declared first, so it is destroyed last, after the desk and its calls.
            // The debug lines expected below show that the filter from the environment wins over
            // the "info" given here.
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            LinkedDesk desk;
            DeskCalls call{desk};
            // "Classic" is active, so this update is stale and gives the one INFO line. The next
            // one is accepted, and the comparison below allows no line for it under this prefix.
            call.put_shell("main", "Desk", shell_menu("orders", {}));
            call.put_shell("main", "Classic", shell_menu("orders", "group-a"));
            (void)call.shell("main");
            (void)call.shell("chart");
            // No linked group was touched, so there is no record to write. The call must still
            // succeed and say so in the log; exit code 2 would mark its failure for the parent.
            if (!desk.test.runtime.block_on(desk.manager->persist(desk.test.app))) return 2;
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // Both streams are joined, so the test does not depend on which of them the log goes to.
    const std::string log = child.out + child.err;
    // Whole lists are compared, so an extra, missing or reordered line fails as well. The two
    // reads show both forms of the answer: a snapshot with its members spelled out, and None for a
    // window without one.
    EXPECT_EQ(
        shell_log_lines(log, "[WindowShellCache]"),
        (std::vector<std::string>{
            std::string("INFO [WindowShellCache] ignored stale shell update for window ") +
                "'main' from workspace 'Desk' while 'Classic' is active",
            std::string("DEBUG [WindowShellCache] 🪟 Retrieved snapshot for window main: ") +
                "WindowShellSnapshotDto { active_menu: Some(\"orders\"), collapsed: false, " +
                "show_sidebar: true, linked_group_id: Some(\"group-a\") }",
            "DEBUG [WindowShellCache] 🪟 Retrieved snapshot for window chart: None",
        }))
        << log;
    EXPECT_EQ(shell_log_lines(log, "[LinkedWindowState]"),
              (std::vector<std::string>{
                  std::string("DEBUG [LinkedWindowState] No linked window state held for ") +
                  "workspace 'Classic'; its file is left as it is."}))
        << log;
}

}  // namespace
}  // namespace ozmira_desktop_test
