// A sidebar page of Main whose only tab the user closed starts again, when it is chosen anew in the
// sidebar, as it starts at start-up: with its panel (from its stored layout, else its default
// panels), in the real program's Main page in headless Chromium. Once chosen again after another
// entry, once chosen again while it is still shown.
#include <gtest/gtest.h>

#include <string>

#include "dock_moves.hpp"
#include "milestone_run.hpp"

namespace ozmira_milestone_test {
namespace {

TEST(MainPageClosedTabPage, APageWhoseOnlyTabWasClosedStartsAgainWithItsPanelWhenChosenAgain) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader closes"), "");

    struct Case {
        const char* entry;
        const char* panel;
        // The entry chosen in between, if any.
        const char* between;
    };
    for (const auto& page : {Case{"Options Payoff", "Options Payoff", "Dashboard"},
                             Case{"Spreader Builder", "Spreader Builder", nullptr}}) {
        SCOPED_TRACE(std::string(page.entry) + (page.between ? " after " : " at once") +
                     (page.between ? page.between : ""));
        auto shown = run.in_window("main", show_main_page_script(page.entry), 60s);
        ASSERT_TRUE(shown) << shown.error();
        auto closed = run.in_window("main", close_tab_script(page.panel));
        ASSERT_TRUE(closed) << closed.error();
        EXPECT_EQ(closed->at("tabs"), "");
        if (page.between) {
            auto other = run.in_window("main", show_main_page_script(page.between), 60s);
            ASSERT_TRUE(other) << other.error();
        }
        auto again = run.in_window("main", show_main_page_script(page.entry), 60s);
        ASSERT_TRUE(again) << again.error();
        auto back = run.in_window("main", dock_tabs_script(page.panel));
        EXPECT_TRUE(back) << back.error();
    }
}

}  // namespace
}  // namespace ozmira_milestone_test
