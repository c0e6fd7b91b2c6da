// The Monitor panel as Main's real page reaches it, in headless Chromium, over the whole back end
// in this process with its monitoring task: a rule saved by another caller reaches the panel's
// grid through the pushed snapshot, its editor opened in the page locks once that caller changes
// the rules again, and a pause pressed in the grid is saved and shown; and with two real windows,
// a pause pressed in a monitoring pop-up's grid locks the editor open in Main's; a rules file that
// cannot be loaded is named on the page and left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

// In Main's page: the Monitor entry opened, a rule saved through the command as another window
// would, its row and its editor, a second save elsewhere, the editor's lock, then Pause pressed.
// The actions sit at the grid's right end, drawn only while in view: each wait for one scrolls
// the grid there again, as a redraw after a snapshot may have moved it back.
const std::string kMonitorRoad = monitor_page_script(R"(
    const scroll = (left) => {
        for (const viewport of document.querySelectorAll('[data-test="monitor-panel"] .ag-center-cols-viewport, [data-test="monitor-panel"] .ag-body-horizontal-scroll-viewport'))
            viewport.scrollLeft = left
    }
    const shell = window.__OZMIRA_SHELL__
    const rule = (name, enabled) => ({
        id: 'r-page-1', name, enabled,
        left: { kind: 'market_data', contract_id: 'CME\\ES\\202612', field: 'last_price' },
        comparison: 'gte', right: { kind: 'constant', value: 5000 }, staleAfterSeconds: 60,
        additionalConditions: [], matchMode: 'all', conditionJoins: [] })
    const elsewhere = async (saved) => {
        const now = (await shell.invoke('monitor_snapshot', {})).result
        return (await shell.invoke('mutate_monitor',
            { expectedRevision: now.configRevision, mutation: { kind: 'save', rule: saved } })).result
    }
    ;(await found('.el-menu-item', (e) => e.textContent.trim() === 'Monitor')).click()
    await found('[data-test="monitor-add-rule"]', (e) => !e.disabled)
    await elsewhere(rule('Breakout', true))
    const nameCell = () => [...document.querySelectorAll('[data-test="monitor-panel"] .ag-cell[col-id="name"]')]
        .find((c) => c.textContent.trim() === 'Breakout')
    await found('[data-test="monitor-panel"] .ag-cell[col-id="name"]', (c) => c.textContent.trim() === 'Breakout')
    const row = nameCell().closest('.ag-row').getAttribute('row-index')
    const cellOf = (col) => document.querySelector(
        '[data-test="monitor-panel"] .ag-row[row-index="' + row + '"] .ag-cell[col-id="' + col + '"]')
    ;(await found('[data-test="monitor-action-edit"]', () => true, true)).click()
    const save = await found('[data-test="monitor-editor-save"]')
    const before = { conflict: String(document.querySelector('[data-test="monitor-editor-conflict"]') !== null),
                     saveOff: String(save.disabled) }
    await elsewhere(rule('Breakout', true))
    await found('[data-test="monitor-editor-conflict"]')
    const locked = String(document.querySelector('[data-test="monitor-editor-save"]').disabled)
    ;(await found('[data-test="monitor-editor-cancel"]')).click()
    ;(await found('[data-test="monitor-action-pause"]', (e) => !e.disabled, true)).click()
    await found('[data-test="monitor-action-resume"]', () => true, true)
    for (let i = 0; i < 600 && cellOf('status')?.textContent.trim() !== 'Paused'; i++) {
        scroll((i % 15) * 200)
        await sleep(50)
    }
    // The pause's own answer may come after the pushed snapshot that shows it; the toolbar is
    // busy until then.
    const add = await found('[data-test="monitor-add-rule"]', (e) => !e.disabled)
    return { addEnabled: String(!add.disabled), conflictBefore: before.conflict,
             locked, status: cellOf('status')?.textContent.trim() ?? '',
             summary: document.querySelector('[data-test="monitor-summary"]').textContent.trim() }
)");

std::string monitor_page_file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MonitorPage, ARuleSavedElsewhereShowsLocksTheOpenEditorAndPausesFromTheGrid) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader five"), "");

    auto seen = run.in_window("main", kMonitorRoad, 120s);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(*seen,
              (std::map<std::string, std::string>{{"addEnabled", "true"},
                                                  {"conflictBefore", "false"},
                                                  {"locked", "true"},
                                                  {"status", "Paused"},
                                                  {"summary", "1 rules · 0 active alerts"}}));
    const auto rules = run.data_folder().parent_path().parent_path() / "config" /
                       "com.ozmira.halvo" / "trader five" / "monitor-rules.json";
    const auto text = monitor_page_file_text(rules);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"("enabled"\s*:\s*false)")))
        << rules << ": " << text;
}

// Main's part of the two-window road: the Monitor entry opened, a rule saved as a window would,
// a monitoring pop-up for its contract opened as the row menus open one, and the rule's editor
// opened in Main's grid. Answers once the editor shows, unlocked.
const std::string kMainEditorOpen = monitor_page_script(R"(
    const shell = window.__OZMIRA_SHELL__
    ;(await found('.el-menu-item', (e) => e.textContent.trim() === 'Monitor')).click()
    await found('[data-test="monitor-add-rule"]', (e) => !e.disabled)
    const now = (await shell.invoke('monitor_snapshot', {})).result
    await shell.invoke('mutate_monitor', { expectedRevision: now.configRevision, mutation: { kind: 'save', rule: {
        id: 'r-two-windows', name: 'Two windows', enabled: true,
        left: { kind: 'market_data', contract_id: 'CME\\ES\\202612', field: 'last_price' },
        comparison: 'gte', right: { kind: 'constant', value: 5000 }, staleAfterSeconds: 60,
        additionalConditions: [], matchMode: 'all', conditionJoins: [] } } })
    await found('[data-test="monitor-panel"] .ag-cell[col-id="name"]', (c) => c.textContent.trim() === 'Two windows')
    await shell.invoke('open_window', { request: {
        label: 'monitor-two-windows', title: 'Add price monitor · CME\\ES\\202612',
        url: '/monitoring?contract=' + encodeURIComponent('CME\\ES\\202612'), width: 960, height: 700,
        x: null, y: null, isMaximized: null, isMinimized: null, parentWindow: 'main',
        dockviewLayouts: null, dockviewPanels: null, panelStateMap: null, windowShellLayout: null,
        persistWorkspace: false } })
    ;(await found('[data-test="monitor-action-edit"]', () => true, true)).click()
    const save = await found('[data-test="monitor-editor-save"]')
    return { conflict: String(document.querySelector('[data-test="monitor-editor-conflict"]') !== null),
             saveOff: String(save.disabled) }
)");

// The pop-up's part: its panel shows the rule of its contract, and Pause is pressed in its grid.
const std::string kPopUpPauses = monitor_page_script(R"(
    await found('[data-test="monitor-panel"] .ag-cell[col-id="name"]', (c) => c.textContent.trim() === 'Two windows')
    ;(await found('[data-test="monitor-action-pause"]', (e) => !e.disabled, true)).click()
    await found('[data-test="monitor-action-resume"]', () => true, true)
    return { paused: 'true' }
)");

// Main again: the editor opened before the pop-up's change locks, and stays locked.
constexpr const char* kMainEditorLocked = R"(async () => {
    for (let i = 0; i < 600 && !document.querySelector('[data-test="monitor-editor-conflict"]'); i++)
        await new Promise((r) => setTimeout(r, 50))
    return { conflict: String(document.querySelector('[data-test="monitor-editor-conflict"]') !== null),
             saveOff: String(document.querySelector('[data-test="monitor-editor-save"]')?.disabled) }
})";

TEST(MonitorPage, APauseInAPopUpLocksTheEditorOpenInMain) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader six"), "");

    auto opened = run.in_window("main", kMainEditorOpen, 120s);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->at("conflict"), "false");
    EXPECT_EQ(opened->at("saveOff"), "false") << "the editor opens on the current rules";

    ASSERT_EQ(run.attach_window("monitor-two-windows"), "");
    auto paused = run.in_window("monitor-two-windows", kPopUpPauses, 120s);
    ASSERT_TRUE(paused) << paused.error();

    auto locked = run.in_window("main", kMainEditorLocked, 60s);
    ASSERT_TRUE(locked) << locked.error();
    EXPECT_EQ(locked->at("conflict"), "true");
    EXPECT_EQ(locked->at("saveOff"), "true") << "no save over the pop-up's change";
}

// Main's Monitor entry over a rules file the program cannot load: the warning, with why and which
// file, and no rule can be added.
const std::string kUnreadableRules = monitor_page_script(R"(
    ;(await found('.el-menu-item', (e) => e.textContent.trim() === 'Monitor')).click()
    const notice = await found('[data-test="monitor-unavailable"] .el-alert__description')
    return { notice: notice.textContent.trim(),
             addOff: String(document.querySelector('[data-test="monitor-add-rule"]').disabled) }
)");

TEST(MonitorPage, ARulesFileItCannotLoadIsNamedOnThePageAndKeptAsItWas) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    const auto rules = run.data_folder().parent_path().parent_path() / "config" /
                       "com.ozmira.halvo" / "trader seven" / "monitor-rules.json";
    const std::string damaged = R"([{"id":"r1","name":)";
    std::filesystem::create_directories(rules.parent_path());
    std::ofstream(rules) << damaged;
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader seven"), "");

    auto seen = run.in_window("main", kUnreadableRules, 120s);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(seen->at("notice"),
              "Monitoring storage is unavailable. The last confirmed rules remain active. Restart "
              "Halvo and check the monitoring rules file before editing again. An interrupted "
              "save may still be on disk; verify the rules after restarting. Monitoring rules "
              "file: " +
                  rules.string());
    EXPECT_EQ(seen->at("addOff"), "true");
    EXPECT_EQ(monitor_page_file_text(rules), damaged);
}

}  // namespace
}  // namespace ozmira_milestone_test
