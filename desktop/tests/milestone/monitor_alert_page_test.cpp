// A price monitor firing on a simulated broker's price, as the trader meets it in headless
// Chromium over the whole back end in this process: the CQG simulator program started with the
// README's scenario (on a port of its own) prices its contract at 5000, the real worker carries
// the monitoring task's subscription, and a rule on that price fires. Main sounds the alarm and
// shows the alert's notification; a monitoring pop-up of the contract marks the rule as
// triggered and stays silent; the alert history in Main lists the alert, and acknowledging it
// there marks it, stops the alarm and closes the notification. The Dashboard's Watchlist row of the
// contract flashes, with its bell marked, while the alert is active, and its "Reset alert" ends it.
#include <gtest/gtest.h>

#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_roads.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"

namespace ozmira_milestone_test {
namespace {

// Main: plays counted from now on, the Monitor entry opened, the rule saved as a window saves it,
// then the pop-up opened as the row menus open one; answers the notification once it shows.
const std::string kMainAlerted = monitor_page_script(R"(
    window.__monitorPlays = 0
    const play = HTMLMediaElement.prototype.play
    HTMLMediaElement.prototype.play = function () {
        window.__monitorPlays += 1
        return play.call(this)
    }
    const shell = window.__OZMIRA_SHELL__
    ;(await found('.el-menu-item', (e) => e.textContent.trim() === 'Monitor')).click()
    await found('[data-test="monitor-add-rule"]', (e) => !e.disabled)
    const now = (await shell.invoke('monitor_snapshot', {})).result
    await shell.invoke('mutate_monitor', { expectedRevision: now.configRevision, mutation: { kind: 'save', rule: {
        id: 'r-at-5000', name: 'At 5000', enabled: true,
        left: { kind: 'market_data', contract_id: 'CME\\ES\\202703', field: 'last_price' },
        comparison: 'gte', right: { kind: 'constant', value: 5000 }, staleAfterSeconds: 3600,
        additionalConditions: [], matchMode: 'all', conditionJoins: [] } } })
    const notice = await found('.monitor-alert-notification')
    // The sound counts as fetched once its response has ended.
    for (let i = 0; i < 600 && (window.__monitorPlays === 0 || !played()); i++) await sleep(50)
    await shell.invoke('open_window', { request: {
        label: 'monitor-alert-popup', title: 'Edit price monitors · CME\\ES\\202703',
        url: '/monitoring?contract=' + encodeURIComponent('CME\\ES\\202703'), width: 960, height: 700,
        x: null, y: null, isMaximized: null, isMinimized: null, parentWindow: 'main',
        dockviewLayouts: null, dockviewPanels: null, panelStateMap: null, windowShellLayout: null,
        persistWorkspace: false } })
    return { title: notice.querySelector('.el-notification__title')?.textContent.trim() ?? '',
             lines: [...notice.querySelectorAll('.monitor-notice-line')].map((l) => l.textContent.trim()).join(' | '),
             button: notice.querySelector('[data-test="monitor-notice-reset"]')?.textContent.trim() ?? '',
             plays: String(window.__monitorPlays > 0), sound: String(played()),
             refused: String(document.querySelector('[data-test="monitor-alarm-refused"]') !== null) }
)");

// The pop-up: its rule's status reads triggered (the grid draws only the columns in view, so it
// is scrolled until the status is drawn) and its summary the active alert, with no notification
// and no sound of its own.
const std::string kPopUpMarks = monitor_page_script(R"(
    const name = await found('[data-test="monitor-panel"] .ag-cell[col-id="name"]', (c) => c.textContent.trim() === 'At 5000')
    const index = name.closest('.ag-row').getAttribute('row-index')
    const status = () => [...document.querySelectorAll('[data-test="monitor-panel"] .ag-row[row-index="' + index + '"] .ag-cell[col-id="status"]')][0]
    for (let i = 0; i < 600 && !status()?.classList.contains('monitor-status-triggered'); i++) {
        for (const viewport of document.querySelectorAll('[data-test="monitor-panel"] .ag-center-cols-viewport, [data-test="monitor-panel"] .ag-body-horizontal-scroll-viewport'))
            viewport.scrollLeft = (viewport.scrollLeft + 200) % 3000
        await sleep(50)
    }
    await sleep(500)
    return { triggered: String(Boolean(status()?.classList.contains('monitor-status-triggered'))),
             status: status()?.textContent.trim() ?? '',
             summary: document.querySelector('[data-test="monitor-summary"]')?.textContent.trim() ?? '',
             notices: String(document.querySelectorAll('.monitor-alert-notification, [data-test="monitor-alarm-refused"]').length),
             sound: String(played()) }
)");

// Main again: the alert history lists the alert; Acknowledge pressed there marks it, and the
// notification closes with the alarm.
const std::string kMainAcknowledges = monitor_page_script(R"(
    const pauses = { count: 0 }
    const pause = HTMLMediaElement.prototype.pause
    HTMLMediaElement.prototype.pause = function () {
        pauses.count += 1
        return pause.call(this)
    }
    ;(await found('[data-test="monitor-panel"] .el-tabs__item', (t) => t.textContent.trim() === 'Alert history')).click()
    const name = await found('[data-test="monitor-history"] .ag-cell[col-id="name"]', (c) => c.textContent.trim() === 'At 5000')
    const index = name.closest('.ag-row').getAttribute('row-index')
    const actions = () => document.querySelector(
        '[data-test="monitor-history"] .ag-row[row-index="' + index + '"] .ag-cell[col-id="actions"]')
    // The grid draws only the columns in view: it is scrolled on until the actions are drawn.
    const sweep = () => {
        for (const viewport of document.querySelectorAll('[data-test="monitor-history"] .ag-center-cols-viewport, [data-test="monitor-history"] .ag-body-horizontal-scroll-viewport'))
            viewport.scrollLeft += 200
    }
    let acknowledge = null
    for (let i = 0; i < 1200 && !acknowledge; i++) {
        acknowledge = actions()?.querySelector('[data-test="monitor-action-acknowledge"]') ?? null
        if (!acknowledge) {
            sweep()
            await sleep(50)
        }
    }
    if (!acknowledge) throw new Error('no Acknowledge drawn: ' + document.querySelector('[data-test="monitor-history"]')?.innerText)
    acknowledge.click()
    for (let i = 0; i < 1200 && actions()?.textContent.trim() !== 'Acknowledged'; i++) {
        sweep()
        await sleep(50)
    }
    for (let i = 0; i < 600 && document.querySelector('.monitor-alert-notification'); i++) await sleep(50)
    return { state: actions()?.textContent.trim() ?? '',
             notices: String(document.querySelectorAll('.monitor-alert-notification').length),
             stopped: String(pauses.count > 0),
             summary: document.querySelector('[data-test="monitor-summary"]')?.textContent.trim() ?? '' }
)");

// The CQG connection to `sim` as a connect leaves it (its runtime and its data listeners, through
// which its prices come in), then Main's page; what went wrong, or empty.
std::string connect_and_open_main(MilestoneRun& run, SimProcess& sim) {
    auto connected = run.sign_in_and_connect_cqg(sim.port());
    if (!connected) return "the connect: " + connected.error().error_msg;
    auto listening = run.app().runtime().block_on(
        ozmira_halvo::services::broker_connection_services::start_connection_listeners(
            run.app(), *connected, run.session_identity, run.adapter_revision));
    if (!listening) return "the listener task: " + listening.error().detail;
    if (!*listening)
        return "the listeners: " + ozmira_shared::error::to_debug_string(listening->error());
    return open_main_page(run);
}

// Main, once alerted: the notification's button pressed; answers once the notification has
// closed, whether the alarm was paused and the summary.
const std::string kMainResets = monitor_page_script(R"(
    const pauses = { count: 0 }
    const pause = HTMLMediaElement.prototype.pause
    HTMLMediaElement.prototype.pause = function () {
        pauses.count += 1
        return pause.call(this)
    }
    ;(await found('.monitor-alert-notification [data-test="monitor-notice-reset"]', (b) => !b.disabled)).click()
    for (let i = 0; i < 600 && document.querySelector('.monitor-alert-notification'); i++) await sleep(50)
    for (let i = 0; i < 600 && !document.querySelector('[data-test="monitor-summary"]')?.textContent.includes('0 active'); i++) await sleep(50)
    return { notices: String(document.querySelectorAll('.monitor-alert-notification').length),
             stopped: String(pauses.count > 0),
             summary: document.querySelector('[data-test="monitor-summary"]')?.textContent.trim() ?? '' }
)");

// Main, once alerted: two more rules on the same price saved one after the other, each raising an
// alert of its own; answers with the notifications on screen once the last has shown and the
// replaced ones had time to leave.
const std::string kMainThreeInARow = monitor_page_script(R"(
    const shell = window.__OZMIRA_SHELL__
    const onScreen = () => [...document.querySelectorAll('.monitor-alert-notification')]
        .filter((n) => n.isConnected && getComputedStyle(n).display !== 'none')
        .map((n) => n.querySelector('.el-notification__title')?.textContent.trim() ?? '')
    for (const [id, name, value] of [['r-at-4000', 'At 4000', 4000], ['r-at-3000', 'At 3000', 3000]]) {
        const now = (await shell.invoke('monitor_snapshot', {})).result
        await shell.invoke('mutate_monitor', { expectedRevision: now.configRevision, mutation: { kind: 'save', rule: {
            id, name, enabled: true,
            left: { kind: 'market_data', contract_id: 'CME\\ES\\202703', field: 'last_price' },
            comparison: 'gte', right: { kind: 'constant', value }, staleAfterSeconds: 3600,
            additionalConditions: [], matchMode: 'all', conditionJoins: [] } } })
        for (let i = 0; i < 1200 && !onScreen().includes('Monitor: ' + name); i++) await sleep(50)
    }
    await sleep(1500)
    return { shown: onScreen().join(' | ') }
)");

// Main: the Monitor entry opened, the rule saved as a window saves it; answers once its alert's
// notification shows.
const std::string kAlertNoticed = monitor_page_script(R"(
    const shell = window.__OZMIRA_SHELL__
    ;(await found('.el-menu-item', (e) => e.textContent.trim() === 'Monitor')).click()
    await found('[data-test="monitor-add-rule"]', (e) => !e.disabled)
    const now = (await shell.invoke('monitor_snapshot', {})).result
    await shell.invoke('mutate_monitor', { expectedRevision: now.configRevision, mutation: { kind: 'save', rule: {
        id: 'r-at-5000', name: 'At 5000', enabled: true,
        left: { kind: 'market_data', contract_id: 'CME\\ES\\202703', field: 'last_price' },
        comparison: 'gte', right: { kind: 'constant', value: 5000 }, staleAfterSeconds: 3600,
        additionalConditions: [], matchMode: 'all', conditionJoins: [] } } })
    await found('.monitor-alert-notification')
    return {}
)");

// Main, with the alerted contract in the Watchlist: answers once its row flashes, with its bell's
// tooltip and whether the row's cells are animated.
const std::string kWatchlistFlashes = monitor_page_script(R"(
    const rows = () => [...document.querySelectorAll('[data-test="watchlist-panel"] .ag-row')]
        .filter((r) => r.getAttribute('row-id') === 'CME\\ES\\202703')
    for (let i = 0; i < 600 && !rows().some((r) => r.classList.contains('monitor-alert-row')); i++) await sleep(50)
    const row = rows().find((r) => r.classList.contains('monitor-alert-row'))
    if (!row) throw new Error('the row is not marked: ' + rows().map((r) => r.className).join(' | '))
    const bell = await found('[data-test="watchlist-panel"] [data-test="monitor-mark-value"]',
        (b) => b.classList.contains('monitor-mark--warning'))
    return { bell: bell.title,
             animated: String(getComputedStyle(row.querySelector('.ag-cell')).animationName === 'monitor-alert-fade') }
)");

// Main: "Reset alert" chosen in the Watchlist row's menu; answers once the row no longer flashes,
// with the notifications left and the summary of the Monitor page.
const std::string kWatchlistResets = monitor_page_script(R"(
    const parts = () => [...document.querySelectorAll('[data-test="watchlist-panel"] .ag-row')]
        .filter((r) => r.getAttribute('row-id') === 'CME\\ES\\202703')
    const row = () => parts()[0]
    const cell = parts().map((r) => r.querySelector('.ag-cell[col-id="symbol"]')).find(Boolean)
    const box = cell.getBoundingClientRect()
    cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,
        clientX: box.left + 5, clientY: box.top + 5, button: 2 }))
    ;(await found('[data-test="grid-row-action-monitor-reset-alert"]', (e) => e.getAttribute('aria-disabled') !== 'true')).click()
    for (let i = 0; i < 600 && row()?.classList.contains('monitor-alert-row'); i++) await sleep(50)
    for (let i = 0; i < 600 && document.querySelector('.monitor-alert-notification'); i++) await sleep(50)
    return { flashing: String(row()?.classList.contains('monitor-alert-row')),
             bell: document.querySelector('[data-test="watchlist-panel"] [data-test="monitor-mark-value"]')?.title ?? '',
             notices: String(document.querySelectorAll('.monitor-alert-notification').length) }
)");

TEST(MonitorAlertPage, AnAlertOnTheBrokersPriceSoundsInMainOnlyAndIsAcknowledgedInItsHistory) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    SimProcess sim(OZMIRA_CQG_SIM_PROGRAM);
    ASSERT_EQ(sim.start_with(try_it_on_a_free_port(OZMIRA_CQG_TRY_IT)), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(connect_and_open_main(run, sim), "");

    auto alerted = in_window_eventually(run, "main", kMainAlerted, 90s, 150s);
    ASSERT_TRUE(alerted) << alerted.error();
    EXPECT_EQ(alerted->at("title"), "Monitor: At 5000");
    EXPECT_NE(alerted->at("lines").find("5000"), std::string::npos) << alerted->at("lines");
    EXPECT_EQ(alerted->at("button"), "Reset alert");
    EXPECT_EQ(alerted->at("refused"), "false") << "the browser may play sound in this run";
    EXPECT_EQ(alerted->at("plays"), "true") << "Main sounds the alarm";
    EXPECT_EQ(alerted->at("sound"), "true") << "and fetched the sound for it";

    ASSERT_EQ(run.attach_window("monitor-alert-popup"), "");
    auto marks = run.in_window("monitor-alert-popup", kPopUpMarks, 90s);
    ASSERT_TRUE(marks) << marks.error();
    EXPECT_EQ(marks->at("triggered"), "true") << marks->at("status");
    EXPECT_EQ(marks->at("status"), "Condition met");
    EXPECT_EQ(marks->at("summary"), "1 rules · 1 active alerts");
    EXPECT_EQ(marks->at("notices"), "0") << "notifications are Main's alone";
    EXPECT_EQ(marks->at("sound"), "false") << "the pop-up plays nothing";

    auto acknowledged = run.in_window("main", kMainAcknowledges, 90s);
    ASSERT_TRUE(acknowledged) << acknowledged.error();
    EXPECT_EQ(acknowledged->at("state"), "Acknowledged");
    EXPECT_EQ(acknowledged->at("notices"), "0");
    EXPECT_EQ(acknowledged->at("stopped"), "true") << "the alarm stops with the last active alert";
    EXPECT_EQ(acknowledged->at("summary"), "1 rules · 0 active alerts");
}

TEST(MonitorAlertPage, TheNotificationsResetStopsTheAlertAndTheAlarm) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    SimProcess sim(OZMIRA_CQG_SIM_PROGRAM);
    ASSERT_EQ(sim.start_with(try_it_on_a_free_port(OZMIRA_CQG_TRY_IT)), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(connect_and_open_main(run, sim), "");
    auto alerted = in_window_eventually(run, "main", kMainAlerted, 90s, 150s);
    ASSERT_TRUE(alerted) << alerted.error();
    ASSERT_EQ(alerted->at("plays"), "true");

    // Three alerts raised in a row leave one notification, the newest's.
    auto three = run.in_window("main", kMainThreeInARow, 120s);
    ASSERT_TRUE(three) << three.error();
    EXPECT_EQ(three->at("shown"), "Monitor: At 3000");

    // Its reset stops every alert of its contract.
    auto reset = run.in_window("main", kMainResets, 90s);
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(reset->at("notices"), "0") << "its alerts left the active list";
    EXPECT_EQ(reset->at("stopped"), "true");
    EXPECT_EQ(reset->at("summary"), "3 rules · 0 active alerts");
}

TEST(MonitorAlertPage, TheWatchlistRowOfTheContractFlashesWhileItsAlertIsActiveUntilItsReset) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    SimProcess sim(OZMIRA_CQG_SIM_PROGRAM);
    ASSERT_EQ(sim.start_with(try_it_on_a_free_port(OZMIRA_CQG_TRY_IT)), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(connect_and_open_main(run, sim), "");
    auto alerted = in_window_eventually(run, "main", kAlertNoticed, 90s, 150s);
    ASSERT_TRUE(alerted) << alerted.error();
    auto watched = run.in_window("main", watchlist_row_script("CME\\ES\\202703"), 120s);
    ASSERT_TRUE(watched) << watched.error();
    auto flashing = run.in_window("main", kWatchlistFlashes, 60s);
    ASSERT_TRUE(flashing) << flashing.error();
    EXPECT_EQ(flashing->at("bell"), "Value monitors: 1 enabled · Condition met");
    EXPECT_EQ(flashing->at("animated"), "true");

    auto reset = run.in_window("main", kWatchlistResets, 90s);
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(reset->at("flashing"), "false");
    EXPECT_EQ(reset->at("bell"), "Value monitors: 1 enabled")
        << "the rule stays, its alert is over";
    EXPECT_EQ(reset->at("notices"), "0") << "the notification goes with its alert";
}

}  // namespace
}  // namespace ozmira_milestone_test
