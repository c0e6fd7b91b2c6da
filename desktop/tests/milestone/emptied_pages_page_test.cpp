// Main's pages the moves emptied and the pop-ups their panels went to, with the real front end in
// headless Chromium: a pop-up whose last tab the trader closes closes, and the page its panel came
// from starts from its default panel again when chosen (which moves as any panel does); across a
// restart, a page a move emptied stays empty while its panel is in a pop-up that comes back, until
// that panel is closed there (also when the page is first shown only after that), and a pop-up
// that holds no panel does not come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dock_moves.hpp"
#include "milestone_run.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

// A pop-up window ("popup-...") the program built that is not among `known`, waited for.
std::optional<std::string> another_popup(MilestoneRun& run, const std::vector<std::string>& known) {
    for (int tries = 0; tries < 1200; ++tries) {
        for (const auto& label : window_labels(run, "popup-"))
            if (std::find(known.begin(), known.end(), label) == known.end()) return label;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool window_gone(MilestoneRun& run, const std::string& label) {
    return ozmira_desktop_test::eventually([&] { return window_labels(run, label).empty(); }, 60s);
}

// In a pop-up: once the back end holds its dock view's layout with the panels titled `titles`
// (joined by ", ", in tab order of the layout's panels), as the pop-up's own saves leave it.
std::string held_titles_script(const std::string& label, const std::string& titles) {
    return road_step(R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const key = document.querySelector('[data-test="dock-view"]')?.dataset.layoutKey
        let held = ''
        for (let tries = 0; tries < 1200; tries++) {
            const req = { windowLabel: )" +
                     page_json_text(label) + R"(, layoutKey: key }
            const reply = await window.__OZMIRA_SHELL__.invoke('get_window_dockview_layout_for_key', { req })
            const panels = reply.result?.[key]?.panels ?? {}
            held = Object.values(panels).map((panel) => panel.title).sort().join(', ')
            if (held === )" +
                     page_json_text(titles) + R"() return {}
            await sleep(50)
        }
        throw new Error('the back end holds ' + held)
    })");
}

// Pops the shown page's group of tabs `tabs` of Main out into a new pop-up and waits for them
// there: the pop-up's label, or empty (the failure recorded).
std::string pop_out(MilestoneRun& run, const std::string& tabs) {
    const auto known = window_labels(run, "popup-");
    auto pressed = run.in_window("main", road_step(pop_out_group_script(tabs)));
    EXPECT_TRUE(pressed) << pressed.error();
    const auto popup = another_popup(run, known);
    EXPECT_TRUE(popup) << "no pop-up was built for " << tabs;
    if (!pressed || !popup) return {};
    EXPECT_EQ(run.attach_window(*popup), "");
    auto arrived = run.in_window(*popup, road_step(dock_tabs_script(tabs)), 90s);
    EXPECT_TRUE(arrived) << arrived.error();
    auto quiet = run.in_window("main", no_move_message_script(), 90s);
    EXPECT_TRUE(quiet) << quiet.error();
    return arrived && quiet ? *popup : std::string();
}

// Main's page shown by `entry` (chosen after another entry), once its tabs read `tabs`.
void expect_main_page(MilestoneRun& run, const std::string& entry, const std::string& tabs) {
    for (const char* chosen : {"Positions", entry.c_str()}) {
        auto shown = run.in_window("main", road_step(show_main_page_script(chosen)), 60s);
        ASSERT_TRUE(shown) << chosen << ": " << shown.error();
    }
    auto read = run.in_window("main", road_step(dock_tabs_script(tabs)));
    EXPECT_TRUE(read) << entry << ": " << read.error();
}

TEST(EmptiedPagesPage, APopUpWhoseLastTabIsClosedClosesAndThePageItCameFromStartsAgain) {
    // As the program runs it: the pages' shell commands pass, so that a pop-up closes itself.
    MilestoneOptions options;
    options.shell_commands = true;
    MilestoneRun run(options);
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader empties"), "");

    for (const char* page : {"Options", "Orders"}) {
        SCOPED_TRACE(page);
        auto shown = run.in_window("main", road_step(show_main_page_script(page)), 60s);
        ASSERT_TRUE(shown) << shown.error();
        const auto popup = pop_out(run, page);
        ASSERT_NE(popup, "");
        auto left = run.in_window("main", road_step(dock_tabs_script("")));
        EXPECT_TRUE(left) << left.error();

        // The trader closes the pop-up's only tab (confirming it): the pop-up goes.
        auto closed = run.in_window(popup, road_step(close_tab_script(page)));
        ASSERT_TRUE(closed) << closed.error();
        EXPECT_TRUE(window_gone(run, popup)) << "the emptied pop-up " << popup << " stayed open";

        // Its panel is nowhere now: Main's page starts from its default panel when chosen,
        // and that panel moves out as any does.
        expect_main_page(run, page, page);
        const auto again = pop_out(run, page);
        ASSERT_NE(again, "");
        auto closed_again = run.in_window(again, road_step(close_tab_script(page)));
        ASSERT_TRUE(closed_again) << closed_again.error();
        EXPECT_TRUE(window_gone(run, again)) << "the emptied pop-up " << again << " stayed open";
        expect_main_page(run, page, page);
    }
    auto quiet = run.in_window("main", road_notices_script());
    EXPECT_TRUE(quiet) << quiet.error();
}

TEST(EmptiedPagesPage, AfterARestartAMovedPanelIsShownOnceAndNoEmptyPopUpComesBack) {
    ozmira_desktop_test::TempDir home;
    std::string kept;
    std::string empty;
    {
        MilestoneOptions options;
        options.home = home.path();
        options.shell_commands = true;
        MilestoneRun run(std::move(options));
        if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
        ASSERT_EQ(run.failure(), "");
        ASSERT_EQ(run.attach_page(), "");
        ASSERT_EQ(sign_in_to_main(run, "trader restarts"), "");

        // Options popped out, and Trade Fills dragged into the same pop-up after it.
        auto options_page = run.in_window("main", road_step(show_main_page_script("Options")), 60s);
        ASSERT_TRUE(options_page) << options_page.error();
        kept = pop_out(run, "Options");
        ASSERT_NE(kept, "");
        auto builder = run.in_window("main", road_step(show_main_page_script("Trade Fills")), 60s);
        ASSERT_TRUE(builder) << builder.error();
        auto out = run.in_window("main", road_step(drag_tab_out_script("Trade Fills")));
        ASSERT_TRUE(out) << out.error();
        auto in =
            run.in_window(kept, road_step(drop_tab_in_script(out->at("data"), "Trade Fills")), 90s);
        ASSERT_TRUE(in) << in.error();
        EXPECT_EQ(in->at("tabs"), "Options, Trade Fills");

        // Orders popped out into a pop-up whose page nobody opens: its tab stays in Main, the
        // pop-up's window stays empty.
        auto orders = run.in_window("main", road_step(show_main_page_script("Orders")), 60s);
        ASSERT_TRUE(orders) << orders.error();
        const auto known = window_labels(run, "popup-");
        auto pressed = run.in_window("main", pop_out_group_script("Orders"));
        ASSERT_TRUE(pressed) << pressed.error();
        const auto unopened = another_popup(run, known);
        ASSERT_TRUE(unopened) << "no pop-up was built for Orders";
        empty = *unopened;
        auto stays = run.in_window("main", dock_tabs_script("Orders"));
        EXPECT_TRUE(stays) << stays.error();
    }

    // The program started again over the same files; the trader signs in again.
    MilestoneOptions options;
    options.home = home.path();
    options.shell_commands = true;
    MilestoneRun run(std::move(options));
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader restarts"), "");
    ASSERT_TRUE(
        ozmira_desktop_test::eventually([&] { return run.app().shell().has_window(kept); }, 60s))
        << kept << " did not come back";
    EXPECT_EQ(window_labels(run, empty), std::vector<std::string>())
        << "the empty pop-up came back";

    // Main's pages the moves emptied stay empty beside the pop-up holding their panels.
    expect_main_page(run, "Options", "");
    expect_main_page(run, "Trade Fills", "");
    expect_main_page(run, "Orders", "Orders");
    ASSERT_EQ(run.attach_window(kept), "");
    auto back = run.in_window(kept, road_step(dock_tabs_script("Options, Trade Fills")), 90s);
    ASSERT_TRUE(back) << back.error();

    // Options closed there: the pop-up keeps Trade Fills, Main's Options page starts from
    // its default panel, its Trade Fills page stays empty.
    auto closed = run.in_window(kept, road_step(close_tab_script("Options")));
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(closed->at("tabs"), "Trade Fills");
    auto held = run.in_window(kept, held_titles_script(kept, "Trade Fills"));
    ASSERT_TRUE(held) << held.error();
    expect_main_page(run, "Options", "Options");
    expect_main_page(run, "Trade Fills", "");

    // Its last tab closed, the pop-up goes, and Trade Fills is Main's again.
    auto last = run.in_window(kept, road_step(close_tab_script("Trade Fills")));
    ASSERT_TRUE(last) << last.error();
    EXPECT_TRUE(window_gone(run, kept)) << "the emptied pop-up " << kept << " stayed open";
    expect_main_page(run, "Trade Fills", "Trade Fills");
    auto quiet = run.in_window("main", road_notices_script());
    EXPECT_TRUE(quiet) << quiet.error();
}

// After a restart, the pop-up holding the panel of a page of Main comes back and the trader
// closes its last tab before ever showing that page: the page, shown first then, starts from its
// default panel, as one shown before the pop-up went does.
TEST(EmptiedPagesPage, AfterARestartAPageFirstShownOnceItsPopUpClosedStartsAgain) {
    ozmira_desktop_test::TempDir home;
    std::string kept;
    {
        MilestoneOptions options;
        options.home = home.path();
        options.shell_commands = true;
        MilestoneRun run(std::move(options));
        if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
        ASSERT_EQ(run.failure(), "");
        ASSERT_EQ(run.attach_page(), "");
        ASSERT_EQ(sign_in_to_main(run, "trader restarts"), "");
        auto orders = run.in_window("main", road_step(show_main_page_script("Orders")), 60s);
        ASSERT_TRUE(orders) << orders.error();
        kept = pop_out(run, "Orders");
        ASSERT_NE(kept, "");
        // Main is left on another page, which the sign-in shows again.
        auto other = run.in_window("main", road_step(show_main_page_script("Positions")), 60s);
        ASSERT_TRUE(other) << other.error();
    }

    MilestoneOptions options;
    options.home = home.path();
    options.shell_commands = true;
    MilestoneRun run(std::move(options));
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader restarts"), "");
    ASSERT_TRUE(
        ozmira_desktop_test::eventually([&] { return run.app().shell().has_window(kept); }, 60s))
        << kept << " did not come back";
    ASSERT_EQ(run.attach_window(kept), "");
    auto back = run.in_window(kept, road_step(dock_tabs_script("Orders")), 90s);
    ASSERT_TRUE(back) << back.error();
    auto last = run.in_window(kept, road_step(close_tab_script("Orders")));
    ASSERT_TRUE(last) << last.error();
    EXPECT_TRUE(window_gone(run, kept)) << "the emptied pop-up " << kept << " stayed open";
    expect_main_page(run, "Orders", "Orders");
    auto quiet = run.in_window("main", road_notices_script());
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
