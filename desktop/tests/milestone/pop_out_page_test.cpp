// A group popped out of Main in the headless shell, whose new window's page runs only once a
// person opens the address the shell prints for it: the move waits for that page, Main saying so
// meanwhile, and the panels arrive in the new window when it is opened seconds later. Dragged back
// into Main one by one, they leave the pop-up, which stays while it holds one and closes itself
// once the last has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "dock_moves.hpp"
#include "milestone_run.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

std::vector<std::string> split_titles(const std::string& joined) {
    std::vector<std::string> titles;
    for (std::size_t at = 0; at <= joined.size();) {
        const auto comma = std::min(joined.find(", ", at), joined.size());
        titles.push_back(joined.substr(at, comma - at));
        at = comma + 2;
    }
    return titles;
}

TEST(PopOutPage,
     TheMovedPagesWaitForTheNewWindowsPageOpenedSecondsLaterWhichClosesOnceTheyAreBack) {
    // As the program runs it: the pages' shell commands pass, so that a pop-up closes itself.
    MilestoneOptions options;
    options.shell_commands = true;
    MilestoneRun run(options);
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader pop"), "");
    auto clicked = run.in_window("main", R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        for (let i = 0; i < 600; i++) {
            const button = document.querySelector('[data-test="dock-pop-out"]')
            if (button) {
                const group = button.closest('.dv-groupview')
                const titles = [...group.querySelectorAll('.dv-tab')].map((t) => t.textContent.replace('×', '').trim())
                const active = group.querySelector('.dv-tab.dv-active-tab .dock-tab-title')?.textContent.trim() ?? ''
                button.click()
                return { titles: titles.join(', '), active }
            }
            await sleep(50)
        }
        throw new Error('no pop-out')
    })",
                                 60s);
    ASSERT_TRUE(clicked) << clicked.error();
    const auto label = new_popup_label(run);
    ASSERT_NE(label, "") << "no popup window was built";
    // Its title bar names the group's active panel, as the group's tab did.
    EXPECT_NE(clicked->at("active"), "");
    EXPECT_EQ(run.app().shell().title(label).value_or("(no window)"), clicked->at("active"));

    // Nobody has opened the new window's address yet: Main says that the pages wait for it.
    auto waiting = run.in_window("main", R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        for (let i = 0; i < 200; i++) {
            const notice = document.querySelector('[data-transfer-message]')
            if (notice) return { message: notice.dataset.transferMessage, text: notice.textContent.trim() }
            await sleep(25)
        }
        throw new Error('Main says nothing')
    })");
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_EQ(waiting->at("message"), "popupWaiting");
    EXPECT_NE(waiting->at("text").find("open it within 15 seconds"), std::string::npos)
        << waiting->at("text");

    // A person opens it some seconds after the pop-out, well within the tickets' time.
    std::this_thread::sleep_for(6s);
    ASSERT_EQ(run.attach_window(label), "");
    auto moved = run.in_window(label, R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        for (let i = 0; i < 1200; i++) {
            const notice = document.querySelector('[data-transfer-message]')
            const tabs = [...document.querySelectorAll('.dv-tab')].map((t) => t.textContent.replace('×', '').trim())
            if (notice && notice.dataset.transferMessage !== 'moving')
                return { notice: notice.dataset.transferMessage, tabs: tabs.join(', ') }
            if (tabs.length > 0 && !document.querySelector('[data-test="dock-view-moving"]'))
                return { notice: '', tabs: tabs.join(', ') }
            await sleep(50)
        }
        throw new Error('nothing moved')
    })",
                               90s);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->at("notice"), "");
    EXPECT_EQ(moved->at("tabs"), clicked->at("titles"));
    // And Main no longer says that it waits.
    auto after = run.in_window("main", R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        for (let i = 0; i < 400; i++) {
            if (!document.querySelector('[data-transfer-message]')) return {}
            await sleep(25)
        }
        throw new Error(document.querySelector('[data-transfer-message]').textContent)
    })");
    EXPECT_TRUE(after) << after.error();

    // Each panel dragged from the pop-up back into Main: the pop-up stays while it holds one, and
    // closes itself once its last one is in Main.
    auto left = split_titles(moved->at("tabs"));
    ASSERT_GE(left.size(), 1u);
    while (!left.empty()) {
        const auto title = left.front();
        SCOPED_TRACE("dragged back: " + title);
        left.erase(left.begin());
        auto dragged = run.in_window(label, drag_tab_out_script(title));
        ASSERT_TRUE(dragged) << dragged.error();
        auto dropped = run.in_window("main", drop_tab_in_script(dragged->at("data"), title), 90s);
        ASSERT_TRUE(dropped) << dropped.error();
        if (!left.empty()) {
            std::string rest;
            for (const auto& other : left) rest += (rest.empty() ? "" : ", ") + other;
            auto kept = run.in_window(label, dock_tabs_script(rest));
            ASSERT_TRUE(kept) << kept.error();
            const auto windows = window_labels(run, "popup-");
            EXPECT_NE(std::find(windows.begin(), windows.end(), label), windows.end())
                << "the pop-up closed while it still held " << rest;
        }
    }
    EXPECT_TRUE(
        ozmira_desktop_test::eventually([&] { return window_labels(run, label).empty(); }, 60s))
        << "the emptied pop-up stayed open";
}

}  // namespace
}  // namespace ozmira_milestone_test
