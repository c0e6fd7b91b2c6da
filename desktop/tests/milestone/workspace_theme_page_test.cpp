// The theme across a workspace switch, in Main's real page in headless Chromium over the whole back
// end: Main, opened in the light theme and switched to the dark one from its header, goes to a new
// workspace from the workspace dialog and back, its page reloaded each time from the settings it
// was opened with, and shows the dark theme throughout: the page's class and background, the data
// grids' mode, the dock and the header's switch. And a workspace's pop-up across switches: closed
// by a switch to another workspace and built again by the switch back, it keeps what the trader
// changes in its panels, with no notice that its page moved away.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dock_moves.hpp"
#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "program_runner.hpp"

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
    )" + workspace_switch_lines() +
                           R"(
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

// In a pop-up: its Orders grid sorted by Contract from the column's header, as a trader sorts it,
// once the back end holds that sort among the window's panel states (the grid's saved view).
std::string sort_and_held_script(const std::string& label) {
    return road_step(R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        // Each panel's saved sort, as the back end holds it.
        const sorts = (held) => Object.values(held ?? {}).map((snapshot) => snapshot.panelState?.ui?.view?.sortModel ?? [])
        const sorted = (held) => sorts(held).some((model) => model.some((s) => s.colId === 'contract' && s.sort === 'asc'))
        let held = null
        for (let tries = 0; tries < 600; tries++) {
            const header = document.querySelector('.ag-header-cell[col-id="contract"] .ag-header-cell-label')
            const shown = document.querySelector('.ag-header-cell[col-id="contract"]')?.getAttribute('aria-sort')
            if (header && shown !== 'ascending') header.click()
            const reply = await window.__OZMIRA_SHELL__.invoke('get_current_window_panel_state', {
                req: { windowLabel: )" +
                     page_json_text(label) + R"( },
            })
            held = reply.result
            if (shown === 'ascending' && sorted(held)) return {}
            await sleep(100)
        }
        throw new Error('the back end holds the sorts ' + JSON.stringify(sorts(held)))
    })");
}

TEST(WorkspaceThemePage, APopUpBuiltAgainBySwitchingBackKeepsWhatItsPanelsChange) {
    // As the program runs it: the pages' shell commands pass, so that a pop-up closes itself.
    MilestoneOptions options;
    options.shell_commands = true;
    MilestoneRun run(options);
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader pop-ups"), "");
    const auto switch_to = [&](const char* target) {
        auto pressed = run.in_window("main", switch_workspace_script(target), 60s);
        ASSERT_TRUE(pressed) << pressed.error();
        auto reloaded = in_window_eventually(run, "main", kReloadedLook, 30s, 120s);
        ASSERT_TRUE(reloaded) << reloaded.error();
        EXPECT_EQ(reloaded->at("workspace"), target);
    };

    // A second workspace, whose Orders page the trader pops out.
    switch_to("Second");
    auto shown = run.in_window("main", road_step(show_main_page_script("Orders")), 60s);
    ASSERT_TRUE(shown) << shown.error();
    auto pressed = run.in_window("main", road_step(pop_out_group_script("Orders")));
    ASSERT_TRUE(pressed) << pressed.error();
    const auto popup = new_popup_label(run);
    ASSERT_NE(popup, "") << "no pop-up was built";
    ASSERT_EQ(run.attach_window(popup), "");
    auto arrived = run.in_window(popup, road_step(dock_tabs_script("Orders")), 90s);
    ASSERT_TRUE(arrived) << arrived.error();
    auto quiet = run.in_window("main", no_move_message_script(), 90s);
    ASSERT_TRUE(quiet) << quiet.error();

    // Back to Classic, which holds no pop-up: it closes. Its page in the browser is let go, so
    // that the page of the window built again is the one reached under its label.
    switch_to("Classic");
    ASSERT_TRUE(
        ozmira_desktop_test::eventually([&] { return window_labels(run, popup).empty(); }, 60s))
        << popup << " stayed open";
    (void)run.in_window(popup, "async () => { location.replace('about:blank'); return {} }", 10s);

    // Second again: its pop-up is built again, and what the trader changes there is kept.
    switch_to("Second");
    ASSERT_TRUE(ozmira_desktop_test::eventually([&] { return run.windows_built(popup) >= 2; }, 60s))
        << popup << " did not come back";
    ASSERT_EQ(run.attach_window(popup), "");
    auto back = run.in_window(popup, road_step(dock_tabs_script("Orders")), 90s);
    ASSERT_TRUE(back) << back.error();
    auto kept = run.in_window(popup, sort_and_held_script(popup), 90s);
    EXPECT_TRUE(kept) << kept.error();
    auto notices = run.in_window(popup, road_notices_script());
    EXPECT_TRUE(notices) << notices.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
