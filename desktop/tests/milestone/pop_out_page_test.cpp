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

#include "dock_drag_page.hpp"
#include "milestone_run.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

std::string new_popup(MilestoneRun& run) {
    for (int tries = 0; tries < 600; ++tries) {
        for (const auto& label : run.app().shell().window_labels())
            if (label.rfind("popup-", 0) == 0) return label;
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// The pop-up's page: its tab `title` dragged out as a user starts the drag, answering the drag's
// data ("data", the JSON text of type to text).
std::string drag_out_script(const std::string& title) {
    return std::string("async () => {") + ozmira_desktop_test::kDockDragScript + R"(
        const title = )" +
           page_json_text(title) + R"(
        const tab = [...document.querySelectorAll('.dv-tab')]
            .find((element) => element.textContent.trim() === title)
        if (!tab) throw new Error('no tab ' + title)
        const data = dragTab(tab)
        if (Object.keys(data).length === 0) throw new Error('the drag of ' + title + ' carries nothing')
        return { data: JSON.stringify(data) }
    })";
}

// Main's page: the drag `data` (as `drag_out_script` answered it) dropped in the middle of the
// first group of the dock view shown, answering its tabs once it shows `title` and has no move
// under way ("tabs").
std::string drop_in_main_script(const std::string& data, const std::string& title) {
    return std::string("async () => {") + ozmira_desktop_test::kDockDragScript + R"(
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const title = )" +
           page_json_text(title) + R"(
        const shown = (element) => element.getBoundingClientRect().width > 0
        const view = [...document.querySelectorAll('[data-test="dock-view"]')].find(shown)
        const content = view && [...view.querySelectorAll('.dv-content-container')].find(shown)
        if (!content) throw new Error('Main shows no dock group')
        if (!dropOnGroup(content, JSON.parse()" +
           page_json_text(data) + R"()))
            throw new Error('Main did not take the drag')
        const tabs = () => [...view.querySelectorAll('.dv-tab')].map((t) => t.textContent.trim())
        for (let i = 0; i < 1200; i++) {
            const notice = document.querySelector('[data-transfer-message]')
            if (notice) throw new Error('Main says ' + notice.dataset.transferMessage)
            if (tabs().includes(title) && !view.querySelector('[data-test="dock-view-moving"]'))
                return { tabs: tabs().join(', ') }
            await sleep(50)
        }
        throw new Error(title + ' never arrived: ' + tabs().join(', '))
    })";
}

// The pop-up's page once its tabs read `tabs`.
std::string popup_tabs_script(const std::string& tabs) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const tabs = () => [...document.querySelectorAll('.dv-tab')].map((t) => t.textContent.trim())
        for (let i = 0; i < 1200; i++) {
            if (tabs().join(', ') === )" +
           page_json_text(tabs) + R"() return {}
            await sleep(50)
        }
        throw new Error('the pop-up holds ' + tabs().join(', '))
    })";
}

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
                const titles = [...group.querySelectorAll('.dv-tab')].map((t) => t.textContent.trim())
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
    const auto label = new_popup(run);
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
            const tabs = [...document.querySelectorAll('.dv-tab')].map((t) => t.textContent.trim())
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
        auto dragged = run.in_window(label, drag_out_script(title));
        ASSERT_TRUE(dragged) << dragged.error();
        auto dropped = run.in_window("main", drop_in_main_script(dragged->at("data"), title), 90s);
        ASSERT_TRUE(dropped) << dropped.error();
        if (!left.empty()) {
            std::string rest;
            for (const auto& other : left) rest += (rest.empty() ? "" : ", ") + other;
            auto kept = run.in_window(label, popup_tabs_script(rest));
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
