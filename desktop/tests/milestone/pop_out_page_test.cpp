// A group popped out of Main in the headless shell, whose new window's page runs only once a
// person opens the address the shell prints for it: the move waits for that page, Main saying so
// meanwhile, and the panels arrive in the new window when it is opened seconds later.
#include <gtest/gtest.h>

#include <string>
#include <thread>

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

TEST(PopOutPage, TheMovedPagesWaitForTheNewWindowsPageOpenedSecondsLater) {
    MilestoneRun run;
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
                button.click()
                return { titles: titles.join(', ') }
            }
            await sleep(50)
        }
        throw new Error('no pop-out')
    })",
                                 60s);
    ASSERT_TRUE(clicked) << clicked.error();
    const auto label = new_popup(run);
    ASSERT_NE(label, "") << "no popup window was built";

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
}

}  // namespace
}  // namespace ozmira_milestone_test
