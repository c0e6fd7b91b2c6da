// The switch and the resets over the real shell (scripted backend), the real caches and their
// managers and real files: which windows a target keeps, closes and reopens with which context,
// what a refused close or a failing market-data release leaves behind, where a failing open
// stops, a switch that closes the window that asked for it, the ids the commands refuse before
// they touch anything, the reset of every workspace with its backup folder, and two switches at
// once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../workspaces/workspace_app.hpp"
#include "api/register/invoke_handler.hpp"
#include "api/window_api/workspace_api.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "switch_desk.hpp"

namespace ozmira_desktop_test {
namespace {

using ozmira_halvo::test_support::holds_within;

// Four windows are open: main, chart, orders and popup. Alpha lists main, chart, orders without
// persistence, and ladder. So main and chart stay, orders and popup close, and ladder is opened.
TEST(WorkspaceSwitch, KeepsTheRestoredWindowsClosesTheRestAndReopensWithTheirState) {
    SwitchDesk desk;
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("chart"),
                                   stored_window("orders", false), stored_window("ladder")});
    desk.store_window_state("Alpha", "ladder");
    // Taken before the switch for the comparison further down. A window built again for Alpha
    // would carry the new workspace id in its context, so equal text shows that chart was not
    // reopened.
    const auto chart_page = desk.context_of("chart");

    const auto switched = desk.switch_to("Alpha");
    ASSERT_TRUE(switched) << ozmira_shared::error::to_debug_string(switched.error());
    EXPECT_EQ(*switched, (WorkspaceSummaryDto{"Alpha", true}));
    EXPECT_EQ(desk.active(), "Alpha");
    // A window kept for the target is left alone; one it holds without persistence is closed.
    EXPECT_TRUE(holds_within(
        [&] {
            // Polled for up to 20 seconds, as the shell's list may still show a closing window
            // when the command has already answered.
            return desk.open_labels() == std::set<std::string>{"main", "chart", "ladder"};
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(desk.context_of("chart"), chart_page);

    // The reopened window's page is handed its layouts, panels and shell under the opened id.
    const auto ladder = desk.context_of("ladder");
    EXPECT_NE(ladder.find(R"("workspaceId":"Alpha")"), std::string::npos) << ladder;
    EXPECT_NE(ladder.find(R"("dockviewLayouts":{"dashboard")"), std::string::npos) << ladder;
    // The two absent values differ in form: the panels field is present as null, while
    // `parentWindow` is left out of the context altogether.
    EXPECT_NE(ladder.find(R"("dockviewPanels":null)"), std::string::npos) << ladder;
    EXPECT_NE(ladder.find(R"("ladder:dashboard:p1")"), std::string::npos) << ladder;
    EXPECT_NE(ladder.find(R"("activeMenu":"quotes")"), std::string::npos) << ladder;
    EXPECT_EQ(ladder.find("parentWindow"), std::string::npos) << ladder;

    // The closed windows gave back their market data; the Classic files hold what was left.
    {
        // The callback fills the list on the runtime, hence the lock. Turning it into a set drops
        // order and repeats, so this checks which windows were released, not how often.
        std::lock_guard lock(desk.released_mutex);
        EXPECT_EQ(std::set<std::string>(desk.released.begin(), desk.released.end()),
                  (std::set<std::string>{"orders", "popup"}));
    }
    auto classic =
        workspace_record<pdtos::WorkspaceFile>(desk.folder("Classic") / "workspace.json");
    ASSERT_TRUE(classic);
    std::set<std::string> classic_labels;
    for (const auto& window : classic->windows) classic_labels.insert(window.label);
    // The file lists all four windows, including the two that the switch closed. The flush of
    // Classic therefore has to run before the first close; run after it, orders and popup would be
    // lost from Classic's own list.
    EXPECT_EQ(classic_labels, (std::set<std::string>{"main", "chart", "orders", "popup"}));
    // The caches hold the target's files.
    auto layouts = desk.dockview->cache().try_read();
    ASSERT_TRUE(layouts);
    EXPECT_TRUE((*layouts)->layouts.contains("Alpha"));
}

// No flush, no close and no reload happen for the id that is already active, yet the answer is a
// success with the active flag set.
TEST(WorkspaceSwitch, TheActiveIdChangesNothing) {
    SwitchDesk desk;
    const auto switched = desk.switch_to("Classic");
    ASSERT_TRUE(switched);
    EXPECT_EQ(*switched, (WorkspaceSummaryDto{"Classic", true}));
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "chart", "orders", "popup"}));
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Classic") / "dockview.json"));
    // This is the stronger of the two file checks. The dock cache is empty, so a flush would write
    // no dockview.json in any case, but it would still write the window list.
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Classic") / "workspace.json"));
}

// One row of the close table. Each row starts from the same four open windows and enters "Alpha"
// with `target` as its stored list; `open_after` is what the shell should still show.
struct CloseCase {
    const char* name;
    std::vector<pdtos::WindowFile> target;
    std::set<std::string> failing_release;
    bool refuse_popup_close;
    std::set<std::string> open_after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `CloseCase`. Without it a failure would print the row as raw bytes.
void PrintTo(const CloseCase& row, std::ostream* out) {
    *out << row.name;
}

class CloseCases : public ::testing::TestWithParam<CloseCase> {};

// Looks at both sides of a close: the shell's windows and the registry's lifecycle entries, which
// can disagree when a release fails or a close is refused.
TEST_P(CloseCases, LeavesEachWindowAndItsLifecycleEntryAsItsCloseWent) {
    const auto& row = GetParam();
    SwitchDesk desk;
    desk.store_workspace("Alpha", row.target);
    desk.failing_release = row.failing_release;
    auto& runtime = *desk.test.runtime_registry;
    // Generations are read up front because a closing window's entry is fenced, and a fenced entry
    // no longer reports a live one. The dereference relies on every window having been opened
    // through `open_stored`.
    std::map<std::string, std::uint64_t> generations;
    for (const auto& label : desk.open_labels())
        generations[label] = *runtime.live_window_generation(label);
    if (row.refuse_popup_close) {
        // The window disappears between the listing and its close: the shell refuses the close.
        desk.test.backend->before_next("has_window",
                                       [&] { (void)desk.test.backend->destroy_window("popup"); });
    }

    // Neither a failing release nor a refused close makes the switch itself fail; both only show
    // in what is left behind.
    const auto entered = desk.enter("Alpha");
    ASSERT_TRUE(entered) << entered.error().error_msg;
    EXPECT_TRUE(holds_within([&] { return desk.open_labels() == row.open_after; },
                             std::chrono::seconds(20)));
    for (const auto& label : row.failing_release) {
        // Fenced, still there: no new ownership under it, and a later release can find it.
        EXPECT_FALSE(runtime.live_window_generation(label)) << label;
        // The order matters: the wrong generation is tried first because the right one removes the
        // entry. With a generation of 3, clearing 1003 is refused and clearing 3 then succeeds,
        // which shows that the entry outlived the failed release.
        EXPECT_FALSE(runtime.clear_window(label, generations[label] + 1000)) << label;
        EXPECT_TRUE(runtime.clear_window(label, generations[label])) << label;
    }
    // After a refused close the popup has no closing mark left to take, its entry is live under
    // the same generation as before, and no release was attempted for it.
    if (row.refuse_popup_close) {
        EXPECT_FALSE(runtime.take_closing_window("popup"));
        EXPECT_EQ(runtime.live_window_generation("popup"), generations["popup"]);
        std::lock_guard lock(desk.released_mutex);
        EXPECT_EQ(std::count(desk.released.begin(), desk.released.end(), "popup"), 0);
    }
}

// Main stays open even when the restore list is empty. In the refused row the target keeps chart
// and orders, so the popup is the only window to close and the hook cannot hit the close of
// another one.
INSTANTIATE_TEST_SUITE_P(
    Closes, CloseCases,
    ::testing::Values(
        CloseCase{"an empty restore list closes all but main", {}, {}, false, {"main"}},
        CloseCase{
            "a list of main alone closes the others", {stored_window("main")}, {}, false, {"main"}},
        CloseCase{"a failing release leaves its entry fenced and the others released",
                  {stored_window("main")},
                  {"orders"},
                  false,
                  {"main"}},
        CloseCase{"a refused close keeps the entry open and drops the mark",
                  {stored_window("main"), stored_window("chart"), stored_window("orders")},
                  {},
                  true,
                  {"main", "chart", "orders"}}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "a refused
        // close" becomes "a_refused_close". Two rows that differ only in punctuation would end up
        // with the same name, which it rejects.
        std::string name = info.param.name;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Windows are opened in list order and the first failure ends the loop: w1 and w2 are open, w3
// fails, w4 and w5 are not opened. Nothing is rolled back, and Alpha is already active because the
// active id changes before the opens.
TEST(WorkspaceSwitch, AFailingOpenStopsTheRestOfTheList) {
    SwitchDesk desk({"main"});
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("w1"), stored_window("w2"),
                                   stored_window("w3"), stored_window("w4"), stored_window("w5")});
    // The scripted failure applies to building w3 alone, so the windows before it open normally.
    desk.test.backend->fail("build_window", "w3", "the toolkit refused");
    const auto switched = desk.switch_to("Alpha");
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().error_code, "WN0001");
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "w1", "w2"}));
    EXPECT_EQ(desk.active(), "Alpha");
}

// The caller's own window is among those closed, so the command has to run to its end without
// depending on the page that asked for it.
TEST(WorkspaceSwitch, ASwitchAskedFromAWindowTheTargetDropsClosesThatWindowAndStillEnds) {
    SwitchDesk desk;
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("chart")});
    // Asked through the command frame by the pop-up's page, as its dialog would.
    ozmira_halvo::platform::shell::InvokeRequest request;
    request.window_label = "popup";
    request.command = "switch_workspace";
    request.args = *ozmira_shared::codec::parse_value(R"({"req":{"workspaceId":"Alpha"}})");
    // Shared between the test and the reply callback. If the wait below times out and the test
    // returns, a late reply still finds a live promise.
    auto replied = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    ozmira_halvo::platform::shell::Responder responder(
        [replied](bool ok, std::string json) {
            // A promise takes one value, so a second reply to the same request would throw here.
            replied->set_value({ok, std::move(json)});
        },
        R"("dropped")");
    ozmira_halvo::api::register_::invoke_handler(desk.test.app, std::move(request), responder);
    // Taking the future after the call loses nothing: a reply that has already arrived is kept in
    // the promise. The timed wait comes before `get`, which would block without limit if no reply
    // came.
    auto reply = replied->get_future();
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The command ends as for any caller, its page gone with the window it closed.
    EXPECT_EQ(reply.get(), (std::pair<bool, std::string>{
                               true, R"({"result":{"workspaceId":"Alpha","isActive":true}})"}));
    EXPECT_EQ(desk.active(), "Alpha");
    EXPECT_TRUE(holds_within(
        [&] {
            return desk.open_labels() == std::set<std::string>{"main", "chart"};
        },
        std::chrono::seconds(20)));
    // The window is gone from the registry's live entries as well as from the shell.
    EXPECT_FALSE(desk.test.runtime_registry->live_window_generation("popup"));
}

// Three pop-ups cover the cases: one with a panel in its layout, one whose layout has an empty
// panels object, and one with no stored layout at all. Only the first is worth reopening.
TEST(WorkspaceSwitch, APopUpOfTheTargetThatHoldsNoPanelIsNotReopened) {
    SwitchDesk desk({"main"});
    auto popup = [](const std::string& label) {
        auto window = stored_window(label);
        // The `layoutKey` in the url is the key the pop-up's layout is stored under, so the
        // layouts below use "1" instead of "dashboard".
        window.url = "/popup?layoutKey=1";
        return window;
    };
    desk.store_workspace("Alpha", {stored_window("main"), popup("popup-held"), popup("popup-empty"),
                                   popup("popup-unsaved")});
    pdtos::AllWindowsDockviewLayoutFile layouts;
    layouts.workspace_id = "Alpha";
    for (const auto& [label, layout] : std::vector<std::pair<std::string, std::string>>{
             {"popup-held", R"({"panels":{"p":{"id":"p"}}})"}, {"popup-empty", R"({"panels":{}})"}})
        layouts.dockview_layouts[label] =
            pdtos::DockviewLayout{label, {{"1", *ozmira_shared::codec::parse_value(layout)}}};
    ASSERT_TRUE(ozmira_halvo::infra::persistence::save_json(desk.folder("Alpha") / "dockview.json",
                                                            layouts));

    ASSERT_TRUE(desk.switch_to("Alpha"));
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "popup-held"}));
    auto cache = desk.dockview->cache().try_read();
    ASSERT_TRUE(cache);
    EXPECT_TRUE((*cache)->layouts.at("Alpha").contains("popup-held"));
    // The skipped pop-up's layout is dropped from the cache too, although dockview.json held it;
    // otherwise the next flush could write back a layout for a window that is not open.
    EXPECT_FALSE((*cache)->layouts.at("Alpha").contains("popup-empty"));
}

// "Other" is neither the workspace being left nor the target. Its entries vanish because the
// install replaces the caches as a whole instead of merging the target into them.
TEST(WorkspaceSwitch, ATargetWithoutFilesEmptiesEveryWorkspacesCaches) {
    SwitchDesk desk({"main"});
    {
        // Each lock lives in its own block, so it is released before the switch starts. A switch
        // needs these same locks and would wait on one still held by this thread.
        auto cache = desk.dockview->cache().try_write();
        ASSERT_TRUE(cache);
        (*cache)->layouts["Other"]["main"]["dashboard"] = *ozmira_shared::codec::parse_value("{}");
    }
    {
        auto tables = desk.panels->tables().try_write();
        ASSERT_TRUE(tables);
        (*tables)->snapshots["Other"]["main:dashboard:p"] = pdtos::PanelSnapshot{};
    }
    desk.store_workspace("Bare", {stored_window("main")});
    ASSERT_TRUE(desk.switch_to("Bare"));
    auto layouts = desk.dockview->cache().try_read();
    ASSERT_TRUE(layouts);
    EXPECT_FALSE((*layouts)->layouts.contains("Other"));
    auto tables = desk.panels->tables().try_read();
    ASSERT_TRUE(tables);
    // The stored target has no panels.json, and a missing file counts as empty: no workspace is
    // left in the table at all, the target included.
    EXPECT_TRUE((*tables)->snapshots.empty());
}

// An id names a folder under the workspaces root, so path parts, separators, a drive prefix and
// the empty id are refused before any path is used.
TEST(WorkspaceSwitchCommands, IdsOutsideOnePlainFolderAreRefusedBeforeAnythingIsWritten) {
    struct IdCase {
        std::string id;
        bool reset;
        std::string message;
    };
    // The blank id gets its own message from the reset, since nothing is left of it once trimmed.
    // "Nowhere" is well formed and is refused only because no such workspace exists.
    const std::vector<IdCase> cases = {
        {".", false, "Workspace '.' does not exist"},
        {"..", false, "Workspace '..' does not exist"},
        {"../x", false, "Workspace '../x' does not exist"},
        {"a/b", false, "Workspace 'a/b' does not exist"},
        {"", false, "Workspace '' does not exist"},
        {"C:", false, "Workspace 'C:' does not exist"},
        {"..", true, "Workspace '..' does not exist"},
        {"a/b", true, "Workspace 'a/b' does not exist"},
        {"  ", true, "Workspace id is required"},
        {"Nowhere", true, "Workspace 'Nowhere' does not exist"},
    };
    // One desk serves all rows, which works only as long as a refusal leaves no trace. The checks
    // inside the loop confirm that after each row.
    SwitchDesk desk;
    for (const auto& row : cases) {
        const auto answered = row.reset ? desk.reset(row.id) : desk.switch_to(row.id);
        ASSERT_FALSE(answered) << row.id;
        EXPECT_EQ(answered.error().error_code, "WN0001") << row.id;
        EXPECT_EQ(answered.error().error_msg, row.message) << row.id;
        EXPECT_EQ(desk.active(), "Classic") << row.id;
        // The flush of Classic writes this file, so its absence shows that the id was refused
        // before the flush.
        EXPECT_FALSE(std::filesystem::exists(desk.folder("Classic") / "workspace.json")) << row.id;
    }
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "chart", "orders", "popup"}));
}

// Covers both kinds of reset: Beta, which is not active and only loses its files, and Alpha, which
// is active and has to be entered again.
TEST(WorkspaceSwitchCommands, ResetsTrimTheIdAndReopenOnlyTheActiveOne) {
    SwitchDesk desk;
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("ladder")});
    desk.store_window_state("Alpha", "ladder");
    ASSERT_TRUE(desk.switch_to("Alpha"));
    // Beta is stored after the switch, and the metadata is loaded after that, so the list of
    // workspaces read at the end can include it.
    desk.store_workspace("Beta", {stored_window("main")});
    ASSERT_TRUE(
        ozmira_halvo::services::window_services::load_or_seed_workspace_meta(desk.test.app));

    // Not active: its folder goes, no window moves.
    const auto beta = desk.reset(" Beta ");
    ASSERT_TRUE(beta) << beta.error().error_msg;
    // The answer carries the trimmed id, so " Beta " comes back as "Beta", with the active flag
    // false.
    EXPECT_EQ(*beta, (WorkspaceSummaryDto{"Beta", false}));
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Beta")));
    EXPECT_EQ(desk.open_labels(), (std::set<std::string>{"main", "ladder"}));

    // Active: reopened from its defaults, Main alone.
    const auto alpha = desk.reset("Alpha");
    ASSERT_TRUE(alpha) << alpha.error().error_msg;
    EXPECT_EQ(*alpha, (WorkspaceSummaryDto{"Alpha", true}));
    // Without a stored window list the restore list is empty, so ladder is closed and main alone
    // remains.
    EXPECT_TRUE(holds_within([&] { return desk.open_labels() == std::set<std::string>{"main"}; },
                             std::chrono::seconds(20)));
    EXPECT_TRUE(std::filesystem::exists(desk.folder("Alpha") / "workspace.json"));
    // The earlier panels.json is gone while workspace.json is there again: the reset removes the
    // folder, and entering the workspace writes only its window list anew.
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Alpha") / "panels.json"));
    auto listed = desk.meta->read();
    // Resetting Beta deleted its folder but not its place in the list, so it can still be chosen.
    // The last active id is also unchanged by that reset.
    EXPECT_NE(std::find(listed.available.begin(), listed.available.end(), "Beta"),
              listed.available.end());
    EXPECT_EQ(listed.last_active, "Alpha");
}

// The first pass has an active Alpha and a leftover backup; the second has no workspaces folder at
// all, so there is nothing to move aside. Both must end in the same fresh Classic.
TEST(WorkspaceSwitchCommands, ResetAllStartsAFreshClassicAndDropsAStaleBackup) {
    for (const bool has_workspaces : {true, false}) {
        SCOPED_TRACE(has_workspaces);
        SwitchDesk desk;
        const auto root = desk.folder("Classic").parent_path();
        auto backup = root;
        // `+=` appends to the last name without a separator, giving "workspaces.reset_backup"
        // beside the folder. With `/` the backup would lie inside the folder that is to be moved.
        backup += ".reset_backup";
        if (has_workspaces) {
            desk.store_workspace("Alpha", {stored_window("main"), stored_window("ladder")});
            ASSERT_TRUE(desk.switch_to("Alpha"));
            // A folder cannot be renamed onto one that is not empty, so the reset has to clear
            // this leftover before it moves the current folder there.
            desk_put_file(backup / "stale.txt", "old");
        } else {
            std::filesystem::remove_all(root);
        }
        const auto reset = desk.reset_all();
        ASSERT_TRUE(reset) << reset.error().error_msg;
        EXPECT_EQ(*reset, (WorkspaceSummaryDto{"Classic", true}));
        EXPECT_EQ(desk.active(), "Classic");
        // Covers two removals in the first pass: the stale backup and the one this reset made
        // itself.
        EXPECT_FALSE(std::filesystem::exists(backup));
        EXPECT_FALSE(std::filesystem::exists(desk.folder("Alpha")));
        EXPECT_TRUE(std::filesystem::exists(root / "meta.json"));
        EXPECT_TRUE(
            holds_within([&] { return desk.open_labels() == std::set<std::string>{"main"}; },
                         std::chrono::seconds(20)));
    }
}

// Each switch flushes the caches under the active id and then replaces them. If two ran
// interleaved, one could write ladder's layout into Beta's file or spread's into Alpha's.
TEST(WorkspaceSwitchCommands, TwoSwitchesAtOnceRunOneAfterTheOther) {
    SwitchDesk desk({"main"});
    desk.store_workspace("Alpha", {stored_window("main"), stored_window("ladder")});
    desk.store_window_state("Alpha", "ladder");
    desk.store_workspace("Beta", {stored_window("main"), stored_window("spread")});
    desk.store_window_state("Beta", "spread");
    auto app = desk.test.app;
    auto first = desk.test.runtime.spawn(ozmira_shared::async::co_invoke(
        [app] { return wapi::switch_workspace(app, SwitchWorkspaceRequest{"Alpha"}); }));
    auto second = desk.test.runtime.spawn(ozmira_shared::async::co_invoke(
        [app] { return wapi::switch_workspace(app, SwitchWorkspaceRequest{"Beta"}); }));
    // Both tasks are already running, so joining them in this order does not decide which switch
    // goes first.
    auto one = desk.test.runtime.block_on(first.join());
    auto two = desk.test.runtime.block_on(second.join());
    // The outer checks say that the task was joined and ended normally; the innermost value is the
    // command's own result.
    ASSERT_TRUE(one && *one && **one);
    ASSERT_TRUE(two && *two && **two);
    // Whichever ran last is active; each workspace's files still name only its own windows.
    for (const auto& [id, label] :
         std::map<std::string, std::string>{{"Alpha", "ladder"}, {"Beta", "spread"}}) {
        auto layouts = workspace_record<pdtos::AllWindowsDockviewLayoutFile>(desk.folder(id) /
                                                                             "dockview.json");
        ASSERT_TRUE(layouts) << id;
        EXPECT_EQ(layouts->workspace_id, id);
        // Main is allowed in both files because both targets list it. Any other label has to be
        // the workspace's own, whichever switch ran first.
        for (const auto& [window, entry] : layouts->dockview_layouts)
            EXPECT_TRUE(window == label || window == "main") << id << " holds " << window;
    }
}

// Renaming the active workspace has three conditions or effects, tried in turn on one desk: a free
// gate, no window open besides main, and every cache re-keyed to the new id.
TEST(WorkspaceSwitchCommands, TheActiveRenameTriesTheGateWantsNoOtherWindowAndMovesTheCaches) {
    SwitchDesk desk({"main"});
    desk.store_workspace("Alpha", {stored_window("main")});
    ASSERT_TRUE(desk.switch_to("Alpha"));
    ASSERT_TRUE(
        ozmira_halvo::services::window_services::load_or_seed_workspace_meta(desk.test.app));
    {
        // The four caches are filled after the switch, since entering Alpha replaces their content
        // and entries made earlier could be lost. Each entry sits under "Alpha", the key that has
        // to move.
        auto cache = desk.dockview->cache().try_write();
        ASSERT_TRUE(cache);
        (*cache)->layouts["Alpha"]["main"]["dashboard"] = *ozmira_shared::codec::parse_value("{}");
    }
    {
        auto tables = desk.panels->tables().try_write();
        ASSERT_TRUE(tables);
        (*tables)->snapshots["Alpha"]["main:dashboard:p"] = pdtos::PanelSnapshot{};
    }
    {
        auto cache = desk.shells->cache().try_write();
        ASSERT_TRUE(cache);
        (**cache)["Alpha"]["main"] = {};
    }
    {
        auto workspaces = desk.linked->workspaces().try_write();
        // A value that a newly made record would not be expected to hold, so finding 4 under the
        // new id shows that the record itself was moved.
        ASSERT_TRUE(workspaces);
        (**workspaces)["Alpha"].sequence = 4;
    }
    const ozmira_halvo::dtos::window_dtos::RenameWorkspaceRequest req{"Alpha", "Gamma"};

    {
        // With the gate held here, the rename answers with an error at once. It is a plain call on
        // this thread, so waiting for the gate would hang the test.
        auto held = desk.gate->try_hold_exclusive();
        ASSERT_TRUE(held);
        const auto busy = ws::rename_workspace(desk.test.app, req);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().error_code, "WN0001");
    }
    desk.open_stored("popup");
    const auto crowded = ws::rename_workspace(desk.test.app, req);
    ASSERT_FALSE(crowded);
    EXPECT_EQ(crowded.error().error_msg,
              "Close the other windows before renaming the active workspace");
    EXPECT_EQ(desk.active(), "Alpha");
    // The refusal comes before the folder is touched: no "Gamma" exists and the active id stays as
    // it was.
    EXPECT_FALSE(std::filesystem::exists(desk.folder("Gamma")));

    // Once the popup is gone, the same request succeeds, so the two refusals above left nothing
    // behind that blocks a later attempt.
    ASSERT_TRUE(desk.test.shell->destroy("popup"));
    const auto renamed = ws::rename_workspace(desk.test.app, req);
    ASSERT_TRUE(renamed) << ozmira_shared::error::to_debug_string(renamed.error());
    EXPECT_EQ(*renamed, (WorkspaceSummaryDto{"Gamma", true}));
    EXPECT_EQ(desk.active(), "Gamma");
    auto layouts = desk.dockview->cache().try_read();
    ASSERT_TRUE(layouts);
    EXPECT_TRUE((*layouts)->layouts.contains("Gamma"));
    // In each cache both halves are checked. An entry left under "Alpha" would be stale data for
    // an id that no longer names this workspace.
    EXPECT_FALSE((*layouts)->layouts.contains("Alpha"));
    auto tables = desk.panels->tables().try_read();
    ASSERT_TRUE(tables);
    EXPECT_TRUE((*tables)->snapshots.contains("Gamma"));
    EXPECT_FALSE((*tables)->snapshots.contains("Alpha"));
    auto shells = desk.shells->cache().try_read();
    ASSERT_TRUE(shells);
    EXPECT_TRUE((**shells).contains("Gamma"));
    EXPECT_FALSE((**shells).contains("Alpha"));
    auto linked = desk.linked->workspaces().try_read();
    ASSERT_TRUE(linked);
    // Asserted rather than expected because the next line uses `at`, which throws when the key is
    // missing.
    ASSERT_TRUE((**linked).contains("Gamma"));
    EXPECT_EQ((**linked).at("Gamma").sequence, 4U);
    EXPECT_FALSE((**linked).contains("Alpha"));
}

}  // namespace
}  // namespace ozmira_desktop_test
