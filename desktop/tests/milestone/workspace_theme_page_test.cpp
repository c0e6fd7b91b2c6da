// The theme across a workspace switch, in Main's real page in headless Chromium over the whole back
// end: Main, opened in the light theme and switched to the dark one from its header, goes to a new
// workspace from the workspace dialog and back, its page reloaded each time from the settings it
// was opened with, and shows the dark theme throughout: the page's class and background, the data
// grids' mode, the dock and the header's switch.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

// Main's page, once it is drawn: `sleep`, `until(what, find)` and `look()`, the theme as each part
// of the page shows it.
std::string main_theme_step(const std::string& body) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const until = async (what, find) => {
            for (let tries = 0; tries < 1200; tries++) {
                const found = find()
                if (found) return found
                await sleep(50)
            }
            throw new Error('never ' + what)
        }
        const shownView = () => [...document.querySelectorAll('[data-test="dock-view"]')]
            .find((view) => view.getBoundingClientRect().width > 0 && view.dataset.restored === 'true')
        await until('drawn', () => shownView() && document.querySelector('[data-test="theme-toggle"]'))
        const look = () => {
            const root = document.documentElement
            const dock = shownView().querySelector('[class*="dockview-theme-"]')
            return {
                root: [...root.classList].filter((c) => c === 'light' || c === 'dark').join(' '),
                grids: root.dataset.agThemeMode ?? '',
                background: getComputedStyle(document.body).backgroundColor,
                dock: [...(dock?.classList ?? [])].find((c) => c.startsWith('dockview-theme-')) ?? '',
                toggle: document.querySelector('[data-test="theme-toggle"]').textContent.trim(),
            }
        }
)" + body + "\n    }";
}

// The workspace dialog opened from Main's header, `target` created there unless it is listed, and
// chosen; Switch pressed, the page marked just before, so that its reload can be told.
std::string switch_workspace_script(const std::string& target) {
    return main_theme_step(R"(
        const name = )" + page_json_text(target) +
                           R"(
        const enabled = (el) => el && !el.disabled && !el.classList.contains('is-disabled') && el
        const dialog = () => document.querySelector('[data-test="workspace-dialog"]')
        const listed = () => dialog()?.querySelector('[data-workspace-id="' + name + '"]')
        document.querySelector('[data-test="open-workspace-dialog"]').click()
        await until('the workspace list', () => dialog()?.querySelector('[data-workspace-id]'))
        if (!listed()) {
            const field = dialog().querySelector('input[name="workspace-new-id"]')
            field.value = name
            field.dispatchEvent(new Event('input', { bubbles: true }))
            ;(await until('Create', () => enabled(dialog().querySelector('[data-test="workspace-create"]')))).click()
        }
        ;(await until(name + ' listed', listed)).click()
        window.__beforeSwitch = true
        ;(await until('Switch', () => enabled(document.querySelector('[data-test="workspace-switch"]')))).click()
        return {}
    )");
}

// Main's page reloaded since the switch, once drawn: its look and its session's workspace.
const std::string kReloadedLook = main_theme_step(R"(
        if (window.__beforeSwitch) throw new Error('not reloaded yet')
        return { ...look(), workspace: String(sessionStorage.getItem('ozmira-halvo:active-workspace-id')) }
    )");

TEST(WorkspaceThemePage, MainKeepsTheThemeItSwitchedToAcrossAWorkspaceSwitchAndBack) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader theme"), "");

    auto light = run.in_window("main", main_theme_step("return look()"), 60s);
    ASSERT_TRUE(light) << light.error();
    ASSERT_EQ(light->at("root"), "light");
    auto dark = run.in_window("main", main_theme_step(R"(
        document.querySelector('[data-test="theme-toggle"]').click()
        await until('dark', () => look().root === 'dark' && look().toggle === '☀')
        return look()
    )"),
                              60s);
    ASSERT_TRUE(dark) << dark.error();
    const std::map<std::string, std::string> expected{
        {"root", "dark"},
        {"grids", "dark"},
        {"background", dark->at("background")},
        {"dock", "dockview-theme-dark"},
        {"toggle", "☀"},
    };
    ASSERT_EQ(*dark, expected);
    ASSERT_NE(dark->at("background"), light->at("background"));

    for (const char* target : {"Second", "Classic"}) {
        SCOPED_TRACE(std::string("switched to ") + target);
        auto pressed = run.in_window("main", switch_workspace_script(target), 60s);
        ASSERT_TRUE(pressed) << pressed.error();
        auto reloaded = in_window_eventually(run, "main", kReloadedLook, 30s, 120s);
        ASSERT_TRUE(reloaded) << reloaded.error();
        auto look = *reloaded;
        EXPECT_EQ(look.at("workspace"), target);
        look.erase("workspace");
        EXPECT_EQ(look, expected);
    }
}

}  // namespace
}  // namespace ozmira_milestone_test
