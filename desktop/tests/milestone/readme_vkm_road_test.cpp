// The README's road with the bundled VKM simulator, as a person follows it: the simulator program
// started with tools/sim/vkm/try_it.json (on its port 18443), a sign-in from the Login page, Add
// Adapter in Main's Adapter Management with the README's values, Connect, SHFE\ag\202606 added to
// the Dashboard's Watchlist and quoted at the simulator's price with its status, its book in the
// Market Depth ladder, the row removed and added again quoted at once, and an order from the
// Order Entry ticket (account A1, SHFE\ag\202606, Limit, Day, price 5000, Buy). The simulator
// fills it, and Main shows the fill in Trade Fills and the position in Positions; an order for an
// instrument the simulator does not list is refused.
// Then the README's amendment and spread order: a buy at 4990 rests until Edit in the Orders panel
// moves it to 5000, where it fills; a spread order on the scenario's strategy contract AGSPR, sent
// from the ticket's Strategy mode, is paused, resumed and cancelled from the Orders panel, each
// state shown in its row. Then the README's strategy contract: vkm1's products loaded, a contract
// created in the editor window the Spreader Builder opens (the simulator's product and contract
// offered, every box of the leg labelled, the window drawn with the component library), edited
// and deleted, each change shown in the Spreader Builder's list. A buy at 4980 rests; the program
// started again over the same files, signed in and connected again, shows the day's orders in
// Orders as they were, it working at the time it was sent and the filled and cancelled ones ended
// with nothing left, the day's two fills in Trade Fills and the position they make in Positions,
// as the simulator, still running, tells the new connection.
// Then the README's Options Payoff: the simulator's call struck at 5000 chosen in the panel's
// instrument list, its price moving, and a straddle built from the presets at the price of the
// future it is on, with its two break-evens, the chart's Current line at the future's price and its
// whole curve on the chart. No error notice on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// The page's own entries of the audit trail ("action:status"), each request's pending entry
// followed by its outcome, the requests in the order they were sent; the actions of the order
// alerts armed (oldest first) and the back end's operations with their broker stage
// ("action:stage", in journal order), once every request has its outcome and every operation its
// broker's. A request's outcome may be written after the next request's pending entry (the
// spread order's answer after its pause was pressed in the Orders panel), so the entries are
// paired by request rather than read in the trail's order; an outcome written before its pending
// entry, or without one, is listed on its own at the end.
constexpr const char* kSentTrail = R"(async () => {
    let last = ''
    for (let tries = 0; tries < 200; tries++) {
        const trail = await window.__OZMIRA_SHELL__.invoke('order_audit_snapshot', { filter: {} })
            .then((r) => r.result ?? r)
        const events = trail.events.filter((e) => e.source === 'frontend').sort((a, b) => a.seq - b.seq)
        const alerts = await window.__OZMIRA_SHELL__.invoke('order_alert_snapshot', {})
        const armed = (alerts.result ?? alerts).alerts
            .sort((a, b) => a.alert.createdAtMs - b.alert.createdAtMs || a.seq - b.seq)
            .map((a) => a.alert.action)
        // An outcome entry's id is its request's pending entry's id and ":" and the outcome.
        const paired = new Set()
        const audit = []
        let answered = true
        for (const pending of events.filter((e) => e.status === 'pending')) {
            paired.add(pending)
            audit.push(pending.action + ':pending')
            const outcome = events.find((e) => !paired.has(e) && e.seq > pending.seq &&
                e.auditId === pending.auditId + ':' + e.status)
            if (outcome === undefined) answered = false
            else {
                paired.add(outcome)
                audit.push(outcome.action + ':' + outcome.status)
            }
        }
        for (const alone of events.filter((e) => !paired.has(e))) audit.push(alone.action + ':' + alone.status)
        // The back end's operations as they stand, in the order they were journaled.
        const ended = new Map()
        for (const e of trail.events.filter((e) => e.source === 'backend' && e.operation))
            ended.set(e.operation.operation_id, e.action + ':' + e.operation.progress.provider)
        const operations = [...ended.values()]
        last = audit.join(' ') + ' | alerts ' + armed.join(' ') + ' | operations ' + operations.join(' ')
        if (answered && audit.length >= 14 && operations.length >= 7 && operations.every((o) => !o.endsWith(':pending')))
            return { audit: audit.join(' '), alerts: armed.join(' '), operations: operations.join(' ') }
        await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error('the trail never held the requests: ' + last)
})";

// Options Payoff from Main's sidebar, as the README walks it: SHFE and then ag_o opened by their
// arrows in the instrument list, and the call 202606C5000 chosen ("offered": the contracts listed
// under ag_o); its price strip ("name") once it shows a price ("firstLast") and again once that
// price has moved ("movedLast"); the Straddle preset; the legs as the legs table shows them
// ("legs": type, side, strike, quantity and premium of each, sorted), the break-evens as the
// summary ("breakEven") and the chart ("labels") show them, and whether the chart's axes hold the
// whole curve ("axes") once the price has moved on. The body of a waiting step.
constexpr const char* kOptionsPayoffRoad = R"(
    const visible = (el) => el && el.getBoundingClientRect().width > 0 && el
    const listed = () => [...document.querySelectorAll('.el-tree .el-select-dropdown__item')]
        .map((item) => item.textContent.trim()).join(', ')
    const seen = () => (document.querySelector('[data-test="options-payoff-panel"]')?.innerText ??
        document.body.innerText).slice(0, 1500) + ' (the list: ' + listed() + ')'
    const panel = await until('Options Payoff', () => {
        const shown = [...document.querySelectorAll('[data-test="options-payoff-panel"]')].find(visible)
        if (shown) return shown
        ;[...document.querySelectorAll('.el-menu-item')].find(
            (item) => item.textContent.trim() === 'Options Payoff')?.click()
    })
    const text = (test) => panel.querySelector(`[data-test="${test}"]`)?.textContent.trim() ?? ''
    // A node of the list by its label, and its own row (label and arrow).
    const node = (label) => [...document.querySelectorAll('.el-tree-node')].find((n) =>
        visible(n) && n.querySelector(':scope > .el-tree-node__content .el-select-dropdown__item')
            ?.textContent.trim() === label)
    const own = (n, part) => n.querySelector(':scope > .el-tree-node__content ' + part)
    const open = async (label) => {
        const branch = await until(label + ' in the list', () => node(label))
        if (!branch.classList.contains('is-expanded')) own(branch, '.el-tree-node__expand-icon').click()
    }
    panel.querySelector('[data-test="payoff-instrument"] .el-select__wrapper').click()
    await open('SHFE')
    await open('ag_o')
    const contract = await until('202606C5000 in the list', () => node('202606C5000'))
    const offered = [...contract.parentElement.querySelectorAll(':scope > .el-tree-node')]
        .map((n) => own(n, '.el-select-dropdown__item').textContent.trim()).join(' ')
    own(contract, '.el-select-dropdown__item').click()
    const name = await until('the contract in the price strip', () =>
        panel.querySelector('.payoff-price-bar__name')?.textContent.trim())
    const firstLast = await until('its price', () =>
        /\d/.test(text('payoff-price-last')) && text('payoff-price-last'))
    const movedLast = await until('its price moving from ' + firstLast, () => {
        const now = text('payoff-price-last')
        return /\d/.test(now) && now !== firstLast && now
    })
    ;(await until('the presets offered', () => {
        const button = panel.querySelector('[data-test="payoff-presets-button"]')
        return button && !button.disabled && button
    })).click()
    const straddle = await until('Straddle', () =>
        [...document.querySelectorAll('[data-preset="straddle"]')].find(visible))
    // Chosen well after a move of the option's price, a little before the next (they come every
    // half second), as many a hand's choice falls.
    const menuLast = text('payoff-price-last')
    await until('the price moving on from ' + menuLast, () => text('payoff-price-last') !== menuLast)
    await sleep(300)
    straddle.click()
    // A leg's row is drawn once per column container: its cells gathered by row index.
    const legs = await until('the legs', () => {
        const rows = new Map()
        for (const cell of panel.querySelectorAll('.ag-row[row-index] .ag-cell[col-id]')) {
            const index = cell.closest('.ag-row').getAttribute('row-index')
            rows.set(index, { ...rows.get(index), [cell.getAttribute('col-id')]: cell.textContent.trim() })
        }
        const shown = [...rows.values()].map((r) =>
            [r.type, r.side, r.strike, r.quantity, r.premium].join(' '))
        return shown.length === 2 && shown.every((r) => /\$\d/.test(r)) && shown.sort().join(', ')
    })
    const breakEven = await until('the break-evens', () =>
        text('payoff-break-even').includes(',') && text('payoff-break-even'))
    const labels = () => [...panel.querySelectorAll(
        '[data-test="payoff-chart"][data-state="ready"] .annotation-text')]
        .map((a) => a.textContent).join(', ')
    await until('the chart with its break-evens', () => labels().includes('BE2'))
    // The chart's axes once the option's price has moved on and no animation runs:
    // "holds" for each axis whose drawn range holds the whole of what the chart was given to draw
    // (curve and zones), the values filling most of it, else the range and the values' extent.
    const plot = panel.querySelector('[data-test="payoff-chart"] .payoff-chart__plot')
    const straddleLast = text('payoff-price-last')
    await until('the price moving on from ' + straddleLast, () =>
        /\d/.test(text('payoff-price-last')) && text('payoff-price-last') !== straddleLast)
    await until('the chart at rest', () => plot._fullLayout && !plot._transitioning)
    const curve = plot.data.filter((trace) => trace.mode === 'lines')
    const axis = (range, values) => {
        const [low, high] = [Math.min(...values), Math.max(...values)]
        const fits = range[0] <= low && range[1] >= high && high - low >= 0.8 * (range[1] - range[0])
        return fits ? 'holds' : `[${range.join(', ')}] for [${low}, ${high}]`
    }
    const axes = axis(plot._fullLayout.xaxis.range, curve.flatMap((trace) => trace.x)) + ' ' +
        axis(plot._fullLayout.yaxis.range, curve.flatMap((trace) => trace.y))
    return { offered, name, firstLast, movedLast, legs, breakEven, labels: labels(), axes }
)";

TEST(ReadmeVkmRoad, AnOrderFromTheTicketIsFilledAnAmendedOneFillsAndASpreadOrderIsControlled) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    // The program's files, which its restart reads again; the first run ends with the quit. As the
    // program runs it: the editor's window closes itself through the shell.
    ozmira_desktop_test::TempDir home;
    MilestoneOptions options;
    options.home = home.path();
    options.shell_commands = true;
    auto first = std::make_unique<MilestoneRun>(options);
    MilestoneRun& run = *first;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    // The simulator exactly as the README starts it.
    SimProcess sim(OZMIRA_VKM_SIM_PROGRAM);
    ASSERT_EQ(sim.start_on_fixed_port(OZMIRA_VKM_TRY_IT_SCENARIO, 18443), "");
    ASSERT_EQ(sim.port(), 18443);
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");

    // Adapter Management, Add Adapter with the README's values, Save; the row selected and
    // connected: "Loaded" and "Connected", and its products loaded with the Connect: "Ready".
    auto connected = run.in_window("main", adapter_card_script(R"(
        await openCard()
        await addVkm('vkm1', 'VKM simulator', '18443')
        for (let i = 0; i < 600 && document.querySelector('[data-test="create-dialog"] form'); i++)
            await sleep(50)
        if (document.querySelector('[data-test="create-dialog"] form'))
            throw new Error('the dialog stayed open: ' + notices())
        ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === 'vkm1')).click()
        ;(await found('[data-test="connect"]', enabled)).click()
        for (let i = 0; i < 2400; i++) {
            const status = row('vkm1')?.querySelector('[data-test="cell-status"]')?.textContent ?? ''
            if (status.includes('Loaded') && status.includes('Connected'))
                return { status, products: await productsRead('vkm1', 'Ready') }
            await sleep(50)
        }
        throw new Error('never connected: ' + notices() + ' ' +
            row('vkm1')?.querySelector('[data-test="cell-status"]')?.textContent)
    )"),
                                   180s);
    ASSERT_TRUE(connected) << connected.error();

    // The Dashboard's Watchlist: the instrument added and quoted where the simulator trades.
    auto watched = run.in_window("main", watchlist_row_script("SHFE\\ag\\202606"), 120s);
    ASSERT_TRUE(watched) << watched.error();
    EXPECT_EQ(watched->at("bid"), "5000");
    EXPECT_EQ(watched->at("ask"), "5000");
    EXPECT_EQ(watched->at("last"), "5000");
    EXPECT_EQ(watched->at("bidSize"), "10");
    // Its instrument status, shown by the back end's label of its code (0): the contract trading.
    auto status =
        run.in_window("main", watchlist_cell_script("SHFE\\ag\\202606", "status", "Trading"), 120s);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->at("text"), "Trading");
    // Market Depth in Main's sidebar: the contract's book, five levels a side from 5000 out, and
    // the best-price buttons offered.
    auto ladder = run.in_window("main", ladder_levels_script("SHFE\\ag\\202606"), 120s);
    ASSERT_TRUE(ladder) << ladder.error();
    EXPECT_EQ(ladder->at("account"), "A1");
    EXPECT_EQ(ladder->at("bids"), "5000 10, 4999 20, 4998 30, 4997 40, 4996 50");
    EXPECT_EQ(ladder->at("asks"), "5000 10, 5001 20, 5002 30, 5003 40, 5004 50");
    EXPECT_EQ(ladder->at("buyAsk"), "true");
    EXPECT_EQ(ladder->at("sellBid"), "true");
    // The Watchlist's row removed and added again shows the price the window holds at once,
    // though the simulator's quote stands still and sends nothing new.
    auto removed = run.in_window(
        "main", watchlist_row_action_script("SHFE\\ag\\202606", "watchlist-remove"), 60s);
    ASSERT_TRUE(removed) << removed.error();
    auto without = run.in_window("main", watchlist_script(R"(
    await until('the row gone', () => !rowOf('SHFE\\ag\\202606'))
    return {}
)"),
                                 60s);
    ASSERT_TRUE(without) << without.error();
    auto readded = run.in_window("main", watchlist_row_script("SHFE\\ag\\202606"), 30s);
    ASSERT_TRUE(readded) << readded.error();
    EXPECT_EQ(readded->at("bid") + " / " + readded->at("ask"), "5000 / 5000");
    // The Dashboard's Order Entry ticket: the README's order, sent and confirmed.
    auto ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    auto sent = run.in_window("main", ticket_order_script("A1", "SHFE\\ag\\202606", "5000"), 120s);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->at("type"), "Limit");
    EXPECT_EQ(sent->at("tif"), "Day");
    EXPECT_EQ(sent->at("caption"), "Buy");

    // Filled at once at 5000: the fill in Trade Fills, the position in Positions.
    auto fills = run.in_window("main", fills_rows_script("5000"), 120s);
    ASSERT_TRUE(fills) << fills.error();
    EXPECT_EQ(fills->at("rows"), "1");
    auto contract = run.in_window("main", kFillContract, 30s);
    ASSERT_TRUE(contract) << contract.error();
    EXPECT_EQ(contract->at("contract"), "SHFE\\ag\\202606");
    auto position = run.in_window("main", position_row_script("1"), 120s);
    ASSERT_TRUE(position) << position.error();
    EXPECT_EQ(position->at("product"), "ag");

    // The fill and its order with their times, the order with nothing left: the fill at the time
    // of the order's change that filled it, in the same form.
    auto fill_rows =
        run.in_window("main", grid_rows_script("Trade Fills", "trade-fills-panel", {"time"}), 60s);
    ASSERT_TRUE(fill_rows) << fill_rows.error();
    const auto fill_times = grid_rows_of(fill_rows->at("rows"));
    ASSERT_EQ(fill_times.size(), 1u) << fill_rows->at("rows");
    auto order_rows = run.in_window(
        "main", grid_rows_script("Orders", "orders-panel", {"status", "time", "remaining"}), 60s);
    ASSERT_TRUE(order_rows) << order_rows.error();
    const auto orders = grid_rows_of(order_rows->at("rows"));
    ASSERT_EQ(orders.size(), 1u) << order_rows->at("rows");
    EXPECT_EQ(orders[0].at("status"), "Filled");
    EXPECT_NE(orders[0].at("time"), "");
    EXPECT_EQ(fill_times[0].at("time"), orders[0].at("time")) << fill_rows->at("rows");
    EXPECT_EQ(orders[0].at("remaining"), "0");

    // An instrument the back end does not list is refused, and the trader reads the refusal: the
    // back end's own words, and the order operation's result that follows from it.
    ASSERT_TRUE(run.in_window("main", expect_error_notice_script("unknown contract"), 30s));
    ASSERT_TRUE(run.in_window(
        "main", expect_error_notice_script("The broker rejected the order operation"), 30s));
    auto again = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(again) << again.error();
    auto unlisted = run.in_window("main", ticket_order_script("A1", "ag2606", "5000"), 120s);
    ASSERT_TRUE(unlisted) << unlisted.error();
    auto refused = run.in_window("main", take_error_notice_script("unknown contract"), 60s);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_NE(refused->at("notice").find("unknown contract \\ag2606\\"), std::string::npos)
        << refused->at("notice");
    // Nothing filled: still the one fill.
    auto still = run.in_window("main", fills_rows_script("5000"), 60s);
    ASSERT_TRUE(still) << still.error();

    // A buy at 4990 rests; Edit moves it to 5000 in place (no new order), where it fills.
    auto amend_ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(amend_ticket) << amend_ticket.error();
    auto resting =
        run.in_window("main", ticket_order_script("A1", "SHFE\\ag\\202606", "4990"), 120s);
    ASSERT_TRUE(resting) << resting.error();
    auto working =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "4990"), 120s);
    ASSERT_TRUE(working) << working.error();
    auto amended =
        run.in_window("main", edit_order_row_script("SHFE\\ag\\202606", "Working", "5000"), 120s);
    ASSERT_TRUE(amended) << amended.error();
    EXPECT_EQ(amended->at("warned"), "");
    EXPECT_NE(amended->at("confirmation").find("Submit this order amend?"), std::string::npos)
        << amended->at("confirmation");
    auto filled =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Filled", "5000"), 120s);
    ASSERT_TRUE(filled) << filled.error();
    auto both = run.in_window("main", fills_rows_script("5000,5000"), 120s);
    ASSERT_TRUE(both) << both.error();
    // The two buys make one position of two bought.
    auto two_bought = run.in_window("main", position_row_script("2"), 120s);
    ASSERT_TRUE(two_bought) << two_bought.error();
    EXPECT_EQ(two_bought->at("product"), "ag");

    // A spread order on AGSPR from the ticket's Strategy mode, one account for both legs.
    auto spread_ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(spread_ticket) << spread_ticket.error();
    auto spread =
        run.in_window("main", strategy_ticket_script("A1", "STRATEGY\\AGSPR\\202606", "-5"), 120s);
    ASSERT_TRUE(spread) << spread.error();
    EXPECT_NE(spread->at("legs").find("SHFE\\ag\\202606"), std::string::npos) << spread->at("legs");
    EXPECT_NE(spread->at("legs").find("SHFE\\ag\\202612"), std::string::npos) << spread->at("legs");
    EXPECT_NE(spread->at("confirmation").find("Submit this new order?"), std::string::npos)
        << spread->at("confirmation");
    // Paused and resumed without a question, cancelled once confirmed.
    auto paused = run.in_window(
        "main", order_row_action_script("AGSPR", "Working", "pause", false, "Paused"), 120s);
    ASSERT_TRUE(paused) << paused.error();
    auto resumed = run.in_window(
        "main", order_row_action_script("AGSPR", "Paused", "resume", false, "Working"), 120s);
    ASSERT_TRUE(resumed) << resumed.error();
    auto spread_cancelled = run.in_window(
        "main", order_row_action_script("AGSPR", "Working", "cancel", true, "Cancelled"), 120s);
    ASSERT_TRUE(spread_cancelled) << spread_cancelled.error();

    // Every request the page sent is in the audit trail as pending, then sent; an alert was armed
    // for each new order and the amendment (a strategy order's controls arm none).
    auto trail = run.in_window("main", kSentTrail, 60s);
    ASSERT_TRUE(trail) << trail.error();
    EXPECT_EQ(trail->at("audit"),
              "submit:pending submit:sent submit:pending submit:sent submit:pending submit:sent "
              "amend:pending amend:sent submit:pending submit:sent pause:pending pause:sent "
              "resume:pending resume:sent cancel:pending cancel:sent");
    EXPECT_EQ(trail->at("alerts"), "submit submit submit amend submit");
    // The simulator answered each as the broker does: the unlisted contract's order rejected,
    // every other operation accepted.
    EXPECT_EQ(trail->at("operations"),
              "add:accepted add:rejected add:accepted amend:accepted add:accepted "
              "pause:accepted resume:accepted cancel:accepted");

    // The README's strategy contract. vkm1's products loaded in Adapter Management.
    auto loaded = run.in_window("main", adapter_card_script(R"(
        await openCard()
        return { products: await loadProducts('vkm1') }
    )"),
                                180s);
    ASSERT_TRUE(loaded) << loaded.error();
    // The Spreader Builder lists the scenario's contract; New Strategy opens the editor.
    const auto editors = window_labels(run, "strategy-contract-editor-");
    auto builder = run.in_window("main", spreader_step(R"(
        await until('AGSPR listed', () => names() === 'AGSPR')
        await press('spreader-new')
        return { names: names() }
    )"),
                                 120s);
    ASSERT_TRUE(builder) << builder.error();
    const auto creating = window_opened_since(run, "strategy-contract-editor-", editors);
    ASSERT_NE(creating, "") << "New Strategy opened no editor";
    ASSERT_EQ(run.attach_window(creating), "");
    // The simulator's product and, once chosen, its contract are offered; the leg's boxes are
    // labelled and the window is drawn with the component library's styles.
    auto composed = run.in_window(creating, strategy_editor_step(R"(
        const title = editor.querySelector('h2')?.textContent.trim()
        const labels = [...form.querySelectorAll('[data-test="leg-1"] .el-form-item__label')]
            .map((label) => label.textContent.trim()).join(',')
        const wrapper = form.querySelector('[data-test="field-contract_name"]').closest('.el-input__wrapper')
        const styled = String(wrapper !== null && getComputedStyle(wrapper).display === 'flex' &&
            getComputedStyle(form.querySelector('[data-test="strategy-form-submit"]')).paddingLeft !== '0px')
        type('field-contract_name', 'AGONE')
        type('field-contract_date', '202606')
        type('field-price_formula', 'p1')
        type('field-tick_size', '1')
        type('field-max_vol', '10')
        form.querySelector('[data-test="remove-leg"]').click()
        await until('one leg left', () => form.querySelectorAll('.strategy-form-leg').length === 1)
        const products = await choose(1, 'leg-product', 'SHFE\\ag')
        const contracts = await choose(1, 'leg-contract', 'SHFE\\ag\\202606')
        send()
        return { title, labels, styled, products, contracts }
    )"),
                                  120s);
    ASSERT_TRUE(composed) << composed.error();
    EXPECT_EQ(composed->at("title"), "Create Strategy Contract");
    EXPECT_EQ(composed->at("labels"), "Product,Contract,Side,Mode,Target quantities");
    EXPECT_EQ(composed->at("styled"), "true");
    // The future and the options on it, both matching what was typed.
    EXPECT_EQ(composed->at("products"), "SHFE\\ag,SHFE\\ag_o");
    EXPECT_EQ(composed->at("contracts"), "SHFE\\ag\\202606");
    // Created: the window closed itself, the list holds AGONE beside AGSPR.
    auto created = run.in_window("main", spreader_step(R"(
        await until('AGONE listed', () => names() === 'AGONE,AGSPR')
        return { maxVol: await until('the Max Vol of AGONE', () => cellText('AGONE', 'maxVol')) }
    )"),
                                 120s);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->at("maxVol"), "10");
    EXPECT_TRUE(
        ozmira_desktop_test::eventually([&] { return window_labels(run, creating).empty(); }, 60s))
        << "the editor stayed open";

    // Edited: Max Vol 20 from the editor Edit opens on the selected contract.
    const auto before_edit = window_labels(run, "strategy-contract-editor-");
    auto selected = run.in_window("main", spreader_step(R"(
        rowOf('AGONE').querySelector('.ag-cell[col-id="name"]').click()
        await press('spreader-edit')
        return {}
    )"),
                                  60s);
    ASSERT_TRUE(selected) << selected.error();
    const auto editing = window_opened_since(run, "strategy-contract-editor-", before_edit);
    ASSERT_NE(editing, "") << "Edit opened no editor";
    ASSERT_EQ(run.attach_window(editing), "");
    auto edit = run.in_window(editing, strategy_editor_step(R"(
        const name = form.querySelector('[data-test="field-contract_name"]').value
        type('field-max_vol', '20')
        send()
        return { name }
    )"),
                              120s);
    ASSERT_TRUE(edit) << edit.error();
    EXPECT_EQ(edit->at("name"), "AGONE");
    auto edited = run.in_window("main", spreader_step(R"(
        await until('Max Vol 20', () => cellText('AGONE', 'maxVol') === '20')
        return { names: names() }
    )"),
                                120s);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(edited->at("names"), "AGONE,AGSPR");

    // Deleted: ticked, Delete, confirmed; AGSPR is listed alone.
    auto deleted = run.in_window("main", spreader_step(R"(
        await until('Delete offered', () => {
            const box = rowOf('AGONE')?.querySelector('input[type="checkbox"]')
            if (box && !box.checked) box.click()
            return !button('spreader-delete').disabled
        })
        button('spreader-delete').click()
        const confirm = await until('the confirmation', () => [...document.querySelectorAll(
            '[data-test="spreader-delete-ok"]')].find((b) => b.offsetParent !== null))
        confirm.click()
        await until('AGSPR alone', () => names() === 'AGSPR')
        return { names: names() }
    )"),
                                 120s);
    ASSERT_TRUE(deleted) << deleted.error();

    // Options Payoff on the simulator's options, the products still loaded: the call struck at
    // 5000 chosen, its price moving, and a straddle at the price of its future SHFE\ag\202606: a
    // call and a put bought at 5000, the presets' premium of 5 each, breaking even 10 either side.
    auto payoff = run.in_window("main", waiting_step(kOptionsPayoffRoad), 180s);
    ASSERT_TRUE(payoff) << payoff.error();
    EXPECT_EQ(payoff->at("offered"),
              "202606C4800 202606C4900 202606C5000 202606C5100 202606C5200 "
              "202606P4800 202606P4900 202606P5000 202606P5100 202606P5200");
    EXPECT_EQ(payoff->at("name"), "ag_o");
    for (const char* shown : {"firstLast", "movedLast"}) {
        const double price = std::stod(payoff->at(shown));
        EXPECT_GE(price, 179) << shown;
        EXPECT_LE(price, 219) << shown;
    }
    EXPECT_EQ(payoff->at("legs"), "CALL BUY $5000.00 1 $5.00, PUT BUY $5000.00 1 $5.00");
    EXPECT_EQ(payoff->at("breakEven"), "$4990.00, $5010.00");
    for (const char* label : {"Current: $5,000", "BE1: $4,990.00, BE2: $5,010.00"})
        EXPECT_NE(payoff->at("labels").find(label), std::string::npos)
            << label << " in " << payoff->at("labels");
    EXPECT_EQ(payoff->at("axes"), "holds holds");

    // Back in the ticket's Outright mode, a buy at 4980 rests working at the simulator.
    auto last_ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(last_ticket) << last_ticket.error();
    auto outright = run.in_window("main", order_ticket_script(R"(
    const mode = await until('the Outright mode', () =>
        [...panel.querySelectorAll('[data-test="order-mode"] label')].find(
            (label) => label.textContent.trim() === 'Outright'))
    mode.click()
    await until('the instrument field', () => input('order-instrument'))
    return {}
)"),
                                  60s);
    ASSERT_TRUE(outright) << outright.error();
    auto away = run.in_window("main", ticket_order_script("A1", "SHFE\\ag\\202606", "4980"), 120s);
    ASSERT_TRUE(away) << away.error();
    auto rests =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "4980"), 120s);
    ASSERT_TRUE(rests) << rests.error();
    // The day's orders as Orders shows them, in the order of their contract and price: the buy at
    // 4980 working since the time it was sent, the two buys filled at 5000, and the spread order
    // cancelled; of the ended ones nothing is left working.
    using OrderRows = std::vector<std::map<std::string, std::string>>;
    const auto day_orders = [](MilestoneRun& in) {
        OrderRows shown;
        auto rows =
            in.in_window("main",
                         grid_rows_script("Orders", "orders-panel",
                                          {"contract", "status", "price", "remaining", "time"}),
                         60s);
        if (!rows) return OrderRows{{{"error", rows.error()}}};
        for (auto row : grid_rows_of(rows->at("rows"))) {
            // The grid's own row keys, which a program started again draws anew.
            row.erase("id");
            row.erase("index");
            shown.push_back(std::move(row));
        }
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    const OrderRows sent_rows = day_orders(run);
    const auto listed = [](const OrderRows& rows) {
        std::string text;
        for (const auto& row : rows)
            text += row.at("contract") + " " + row.at("status") + " " + row.at("price") +
                    " remaining " + row.at("remaining") + "; ";
        return text;
    };
    ASSERT_EQ(sent_rows.size(), 4u) << ::testing::PrintToString(sent_rows);
    EXPECT_EQ(
        listed(sent_rows),
        "SHFE\\ag\\202606 Working 4980 remaining 1; SHFE\\ag\\202606 Filled 5000 remaining 0; "
        "SHFE\\ag\\202606 Filled 5000 remaining 0; "
        "STRATEGY\\AGSPR\\202606 Cancelled -5 remaining 0; ");
    // The time it was sent, which it keeps.
    const std::string sent_at = sent_rows[0].at("time");
    ASSERT_TRUE(sent_at.starts_with("20")) << ::testing::PrintToString(sent_rows);

    // No error notice on the whole road.
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();

    // The program quits and starts again, the simulator still running: the trader signs in again
    // and connects the adapter again from Adapter Management.
    first.reset();
    MilestoneRun restarted(options);
    ASSERT_EQ(restarted.failure(), "");
    ASSERT_EQ(restarted.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(restarted, "trader one"), "");
    auto reconnected = restarted.in_window("main", adapter_card_script(R"(
        await openCard()
        return { status: await connectRow('vkm1') }
    )"),
                                           180s);
    ASSERT_TRUE(reconnected) << reconnected.error();
    // The day's orders are in Orders as they were: the order still working there at the time it
    // was sent, the filled and the cancelled ones with their statuses, times and nothing left of
    // them; and the day's two fills are in Trade Fills.
    auto dashboard = restarted.in_window(
        "main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 60s);
    ASSERT_TRUE(dashboard) << dashboard.error();
    auto still_working =
        restarted.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "4980"), 120s);
    ASSERT_TRUE(still_working) << still_working.error();
    OrderRows shown;
    EXPECT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            shown = day_orders(restarted);
            return shown == sent_rows;
        },
        120s))
        << "before the quit: " << ::testing::PrintToString(sent_rows)
        << "\nafter the restart: " << ::testing::PrintToString(shown);
    auto day_fills = restarted.in_window("main", fills_rows_script("5000,5000"), 120s);
    ASSERT_TRUE(day_fills) << day_fills.error();
    // And the position they make is in Positions, as the back end gives it to the connection.
    auto day_position = restarted.in_window("main", position_row_script("2"), 120s);
    ASSERT_TRUE(day_position) << day_position.error();
    EXPECT_EQ(day_position->at("product"), "ag");
    auto quiet_again = restarted.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet_again) << quiet_again.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
