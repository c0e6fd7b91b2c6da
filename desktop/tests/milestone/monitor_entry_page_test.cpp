// The ways into monitoring from outside the Monitor panel, as a trader takes them in headless
// Chromium over the whole back end in this process: a fill's row in Main's Trade Fills grid offers
// "Add price monitor", which opens a monitoring window on the fill's contract, where a rule is
// added; the row then reads "Edit price monitors" and its contract cell carries the rule's mark,
// whose click opens a monitoring window on that type. And the Settings view's Monitoring card
// saves the alert history retention, which the card then shows from the monitoring snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

constexpr const char* kContract = R"(SHFE\ag\202501)";

// In Main: the fill row's menu opened on its contract cell; answers the price monitor entries it
// offers and the contract cell's marks, and presses the entry `press` ("" for none).
std::string fill_row_menu_script(const std::string& press) {
    return monitor_page_script(R"(
    const press = )" + page_json_text(press) +
                               R"(
    const panel = '[data-test="trade-fills-panel"]'
    const cell = async () => {
        for (const viewport of document.querySelectorAll(panel + ' .ag-center-cols-viewport, ' + panel + ' .ag-body-horizontal-scroll-viewport'))
            viewport.scrollLeft = 0
        return found(panel + ' .ag-row[row-index] .ag-cell[col-id="contract"]')
    }
    ;(await cell()).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }))
    await found('[data-test^="grid-row-action-price-monitor-"]')
    const entries = [...document.querySelectorAll('[data-test^="grid-row-action-price-monitor-"]')]
    const offered = entries.map((e) => e.textContent.trim()).join(' | ')
    const chosen = entries.find((e) => e.textContent.trim() === press)
    if (chosen) chosen.click()
    else document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    const marks = [...(await cell()).querySelectorAll('[data-test^="monitor-mark-"]')]
        .map((b) => b.getAttribute('aria-label')).join(' | ')
    return { offered, marks, pressed: String(chosen !== undefined) }
)");
}

// In the monitoring window: its panel on the window's contract; "Add rule" opens the editor on
// that contract, a name and a threshold are typed, and Save is pressed. Answers the filter and
// the summary before and after.
const std::string kPopUpAddsARule = monitor_page_script(R"(
    const add = await found('[data-test="monitor-add-rule"]', (e) => !e.disabled)
    const filter = document.querySelector('[data-test="monitor-contract-filter"]')?.innerText.trim() ?? ''
    const before = document.querySelector('[data-test="monitor-summary"]')?.textContent.trim() ?? ''
    add.click()
    // Typed again while the dialog, just opened, may still set up its fields.
    const typeInto = async (test, value) => {
        for (let i = 0; i < 100; i++) {
            const field = await found('[data-test="monitor-rule-dialog"] [data-test="' + test + '"]')
            const input = field.tagName === 'INPUT' ? field : field.querySelector('input')
            if (input.value === String(value)) return
            input.focus()
            input.value = String(value)
            input.dispatchEvent(new Event('input', { bubbles: true }))
            input.dispatchEvent(new Event('change', { bubbles: true }))
            input.blur()
            await sleep(100)
        }
    }
    await typeInto('monitor-editor-name', 'Ag above 1000')
    await typeInto('monitor-editor-value', '1000')
    await typeInto('monitor-editor-name', 'Ag above 1000')
    const save = await found('[data-test="monitor-rule-dialog"] [data-test="monitor-editor-save"]')
    for (let i = 0; i < 600 && save.disabled; i++) await sleep(50)
    if (save.disabled)
        throw new Error('Save stays off: ' + [...document.querySelectorAll('[data-test="monitor-rule-dialog"] input')]
            .map((i) => (i.closest('[data-test]')?.getAttribute('data-test') ?? '?') + '=' + i.value).join(', '))
    save.click()
    await found('[data-test="monitor-panel"] .ag-cell[col-id="name"]', (c) => c.textContent.trim() === 'Ag above 1000')
    for (let i = 0; i < 600 && document.querySelector('[data-test="monitor-rule-dialog"]')?.offsetParent; i++) await sleep(50)
    return { filter, before,
             after: document.querySelector('[data-test="monitor-summary"]')?.textContent.trim() ?? '',
             open: String(Boolean(document.querySelector('[data-test="monitor-rule-dialog"]')?.offsetParent)) }
)");

// In Main: the value mark of the fill row's contract cell pressed.
const std::string kPressValueMark = monitor_page_script(R"(
    for (const viewport of document.querySelectorAll('[data-test="trade-fills-panel"] .ag-center-cols-viewport'))
        viewport.scrollLeft = 0
    ;(await found('[data-test="trade-fills-panel"] .ag-cell[col-id="contract"] [data-test="monitor-mark-value"]', (b) => !b.disabled)).click()
    return { pressed: 'true' }
)");

// The monitoring windows the shell has built so far.
std::set<std::string> monitoring_windows(MilestoneRun& run) {
    std::set<std::string> labels;
    for (auto& label : run.app().shell().window_labels())
        if (label.starts_with("monitor-")) labels.insert(label);
    return labels;
}

// The one monitoring window not in `known`, once the shell has built it (empty after 60 s).
std::string new_monitoring_window(MilestoneRun& run, const std::set<std::string>& known) {
    std::string found;
    (void)ozmira_desktop_test::eventually(
        [&] {
            for (const auto& label : monitoring_windows(run))
                if (!known.contains(label)) found = label;
            return !found.empty();
        },
        60s);
    return found;
}

TEST(MonitorEntryPage, AFillsRowOpensAMonitoringWindowOnItsContractAndThenMarksItsRule) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");
    vkm.sim.ws_push(vkm_fill_frame("F-1", "6.5"));
    ASSERT_EQ(open_main_page(run), "");
    auto rows = in_window_eventually(run, "main", fills_rows_script("6.5"), 40s, 120s);
    ASSERT_TRUE(rows) << rows.error();

    auto offered = run.in_window("main", fill_row_menu_script("Add price monitor"), 90s);
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_EQ(offered->at("offered"), "Add price monitor") << "no rule is about the contract yet";
    EXPECT_EQ(offered->at("marks"), "");
    ASSERT_EQ(offered->at("pressed"), "true");

    const auto popup = new_monitoring_window(run, {});
    ASSERT_NE(popup, "") << "the row's entry opened no monitoring window";
    auto& shell = run.app().shell();
    auto title = shell.title(popup);
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, std::string("Add price monitor · ") + kContract);
    auto url = shell.url(popup);
    ASSERT_TRUE(url);
    EXPECT_NE(url->find("/monitoring?contract=SHFE%5Cag%5C202501"), std::string::npos) << *url;
    EXPECT_EQ(url->find("type="), std::string::npos) << *url;

    ASSERT_EQ(run.attach_window(popup), "");
    auto added = run.in_window(popup, kPopUpAddsARule, 90s);
    ASSERT_TRUE(added) << added.error();
    EXPECT_NE(added->at("filter").find(kContract), std::string::npos) << added->at("filter");
    EXPECT_EQ(added->at("before"), "0 rules · 0 active alerts");
    EXPECT_EQ(added->at("after"), "1 rules · 0 active alerts");
    EXPECT_EQ(added->at("open"), "false") << "a saved rule closes its editor";

    // Main's row follows the rule the pop-up saved: its menu edits, its contract cell marks it.
    std::string last;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto menu = run.in_window("main", fill_row_menu_script(""), 60s);
            if (!menu) {
                last = menu.error();
                return false;
            }
            last = menu->at("offered") + " / " + menu->at("marks");
            return menu->at("offered") == "Edit price monitors" &&
                   menu->at("marks") == "Value monitors: 1 enabled";
        },
        120s))
        << last;

    auto pressed = run.in_window("main", kPressValueMark, 60s);
    ASSERT_TRUE(pressed) << pressed.error();
    const auto typed = new_monitoring_window(run, {popup});
    ASSERT_NE(typed, "") << "the mark opened no monitoring window";
    title = shell.title(typed);
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, std::string("Value · ") + kContract);
    url = shell.url(typed);
    ASSERT_TRUE(url);
    EXPECT_NE(url->find("/monitoring?contract=SHFE%5Cag%5C202501&type=value"), std::string::npos)
        << *url;
}

// In Main: the Settings view opened from the menu, its Monitoring card's retention set to `days`
// as a user types and commits it (or "reset": the card's reset pressed); answers what the input
// shows once it shows `expected`, and the snapshot's retention.
std::string retention_script(const std::string& days, const std::string& expected) {
    return monitor_page_script(R"(
    const days = )" + page_json_text(days) +
                               R"(, expected = )" + page_json_text(expected) + R"(
    const card = '[data-test="monitoring-settings-card"]'
    if (!document.querySelector(card))
        (await found('.el-menu-item', (e) => e.textContent.trim() === 'Settings')).click()
    const input = () => document.querySelector(card + ' [data-test="monitoring-retention-input"] input')
    await found(card + ' [data-test="monitoring-retention-input"] input', (e) => !e.disabled && e.value !== '')
    const shownFirst = input().value
    if (days === 'reset') {
        ;(await found(card + ' [data-test="settings-card-reset"]')).click()
    } else {
        const field = input()
        field.focus()
        field.value = days
        field.dispatchEvent(new Event('input', { bubbles: true }))
        field.dispatchEvent(new Event('change', { bubbles: true }))
        field.blur()
    }
    // The input shows what was typed until the save ends; then only the snapshot's value.
    const held = async () => String((await window.__OZMIRA_SHELL__.invoke('monitor_snapshot', {})).result.retentionDays)
    for (let i = 0; i < 600 && await held() !== expected; i++) await sleep(50)
    for (let i = 0; i < 600 && (input()?.disabled || input()?.value !== expected); i++) await sleep(50)
    return { first: shownFirst, shown: input()?.value ?? '', snapshot: await held() }
)");
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MonitorEntryPage, TheSettingsMonitoringCardSavesTheRetentionAndShowsItFromTheSnapshot) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader eight"), "");

    auto raised = run.in_window("main", retention_script("45", "45"), 90s);
    ASSERT_TRUE(raised) << raised.error();
    EXPECT_EQ(raised->at("first"), "30") << "the default before any save";
    EXPECT_EQ(raised->at("shown"), "45");
    EXPECT_EQ(raised->at("snapshot"), "45");
    const auto settings = run.data_folder().parent_path().parent_path() / "config" /
                          "com.ozmira.halvo" / "settings.json";
    EXPECT_TRUE(std::regex_search(file_text(settings),
                                  std::regex(R"("monitor_history_retention_days"\s*:\s*45\b)")))
        << settings << ": " << file_text(settings);

    auto reset = run.in_window("main", retention_script("reset", "30"), 90s);
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(reset->at("first"), "45");
    EXPECT_EQ(reset->at("shown"), "30");
    EXPECT_EQ(reset->at("snapshot"), "30");
}

}  // namespace
}  // namespace ozmira_milestone_test
