// Panels moved out of and into Main's dock pages shown one after another, with the real front end
// in headless Chromium: Main keeps every page it has shown mounted, and each gives and takes
// panels of its own. The Dashboard's Watchlist group popped out after another page was shown
// arrives in its pop-up; then, page by page, a panel of the page shown is dragged into the pop-up
// (a page it leaves empty stays so when chosen again) and back into that same page.
#include <gtest/gtest.h>

#include <string>

#include "dock_moves.hpp"
#include "milestone_run.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

TEST(MainPagesTransferPage, APanelMovesOutOfAndIntoEveryPageMainHasShownInAnyOrder) {
    MilestoneOptions options;
    options.shell_commands = true;
    MilestoneRun run(options);
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader pages"), "");

    // Another page shown before the Dashboard, both kept mounted.
    for (const char* entry : {"Dashboard", "Spreader Builder", "Dashboard"}) {
        auto shown = run.in_window("main", show_main_page_script(entry), 60s);
        ASSERT_TRUE(shown) << entry << ": " << shown.error();
    }
    auto pressed = run.in_window("main", pop_out_group_script("Watchlist"));
    ASSERT_TRUE(pressed) << pressed.error();
    const auto popup = new_popup_label(run);
    ASSERT_NE(popup, "") << "no popup window was built";
    ASSERT_EQ(run.attach_window(popup), "");
    auto arrived = run.in_window(popup, dock_tabs_script("Watchlist"), 90s);
    ASSERT_TRUE(arrived) << arrived.error();
    auto quiet = run.in_window("main", no_move_message_script(), 90s);
    ASSERT_TRUE(quiet) << quiet.error();

    // Each page in turn, the earlier ones still mounted behind it: its panel goes to the pop-up
    // and comes back into the same page.
    struct Page {
        const char* entry;
        const char* key;
        const char* panel;
        const char* rest;  // the page's tabs once the panel is out
    };
    for (const auto& page :
         {Page{"Spreader Builder", "spreader-builder", "Spreader Builder", ""},
          Page{"Options Payoff", "options-payoff", "Options Payoff", ""},
          Page{"Dashboard", "dashboard", "Orders",
               "Order Entry, Positions, "
               "Trade Fills"},
          Page{"Spreader Builder", "spreader-builder", "Spreader Builder", ""}}) {
        SCOPED_TRACE(std::string(page.entry) + ": " + page.panel);
        auto shown = run.in_window("main", show_main_page_script(page.entry), 60s);
        ASSERT_TRUE(shown) << shown.error();
        ASSERT_EQ(shown->at("layoutKey"), page.key);

        auto out = run.in_window("main", drag_tab_out_script(page.panel));
        ASSERT_TRUE(out) << out.error();
        auto taken = run.in_window(popup, drop_tab_in_script(out->at("data"), page.panel), 90s);
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_EQ(taken->at("tabs"), std::string("Watchlist, ") + page.panel);
        auto left = run.in_window("main", dock_tabs_script(page.rest));
        EXPECT_TRUE(left) << left.error();
        if (std::string(page.rest).empty()) {
            // Emptied by the move, the page stays so when chosen again: its panel lives on in the
            // pop-up.
            for (const char* entry : {"Orders", page.entry}) {
                auto chosen = run.in_window("main", show_main_page_script(entry), 60s);
                ASSERT_TRUE(chosen) << entry << ": " << chosen.error();
            }
            auto still = run.in_window("main", dock_tabs_script(""));
            EXPECT_TRUE(still) << still.error();
        }

        auto back = run.in_window(popup, drag_tab_out_script(page.panel));
        ASSERT_TRUE(back) << back.error();
        auto returned =
            run.in_window("main", drop_tab_in_script(back->at("data"), page.panel), 90s);
        ASSERT_TRUE(returned) << returned.error();
        EXPECT_EQ(returned->at("layoutKey"), page.key);
        auto kept = run.in_window(popup, dock_tabs_script("Watchlist"));
        EXPECT_TRUE(kept) << kept.error();
    }
}

}  // namespace
}  // namespace ozmira_milestone_test
