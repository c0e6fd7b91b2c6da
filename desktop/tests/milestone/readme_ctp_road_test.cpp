// The README's road with the bundled CTP stand-in, as a person follows it: the program started
// with OZMIRA_CTP_STAND_IN_SCENARIO naming tools/sim/ctp_bridge/try_it.json, a sign-in from the
// Login page, Add Adapter in Main's Adapter Management with the README's values (CTP, the SimNow
// broker, the two fronts on 127.0.0.1, user 100001, the notice accepted), Connect (its row
// saying which stage the connect is in, its Products column then Ready), the settlement
// statement read on the Settlement Statements page, ticked and acknowledged, SHFE\ag\202606
// added to the Dashboard's Watchlist with its bid and ask moving and its Market Depth window
// opened from the row's menu, the Order Entry ticket showing the moving price, a buy above the
// ask filled at once with its fill, its order and its position on screen with their times and
// the position's Last and P/L following the price and the ticket's price still moving, a buy
// below the bid resting, amended from the Orders panel by cancel and resubmit (the edit and its
// confirmation warning that a new order is made, the dialog naming the order by the Order Ref its
// row shows) to the new order working at the new price (every order keeping its own time, both
// rows of the chain saying which order replaced which, by the Order Ref each row shows), and
// cancelled from the Orders panel; then the Market Depth ladder of the same contract showing its
// book, a click on a level above the ask filled at once, and a click below the bid resting as a
// badge, moved a tick by the badge (by cancel and resubmit) and then cancelled from the badge;
// and an order for an instrument the broker does not list refused. Before the acknowledgement the
// ticket says so and sends nothing; no error notice on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// Add Adapter with the README's CTP values, Save, then Connect on the new row.
constexpr const char* kAddAndConnect = R"(
    await openCard()
    await addCtp()
    // The connect reads the account, its statement, the instruments and the orders, one query a
    // second as a front allows: its row says which stage it is in meanwhile.
    ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === 'ctp1')).click()
    ;(await found('[data-test="connect"]', enabled)).click()
    let stage = ''
    for (let i = 0; i < 1200; i++) {
        const cell = row('ctp1')?.querySelector('[data-test="cell-status"]')
        stage = cell?.querySelector('[data-test="cell-stage"]')?.textContent.trim() || stage
        if (cell?.textContent.includes('Connected') && !cell.textContent.includes('Disconnected'))
            return { status: cell.textContent, stage }
        await sleep(50)
    }
    throw new Error('never connected: ' + notices())
)";

// The connected CTP row's Products column, which its Connect loaded: Ready, with no notice.
constexpr const char* kProductsLoaded = R"(
    await openCard()
    return { products: await productsRead('ctp1', 'Ready'), notices: notices() }
)";

// The ticket's quote of the instrument for the account, read twice a few ticks apart.
constexpr const char* kTicketQuotes = R"(
    const account = await until('account 100001 offered', () => {
        panel.querySelector('[data-test="order-account"] .el-select__wrapper').click()
        return [...document.querySelectorAll('.el-select-dropdown__item')].find(
            (item) => item.textContent.trim() === '100001' && item.offsetParent !== null)
    })
    account.click()
    await sleep(500)
    type('order-instrument', 'SHFE\\ag\\202606')
    const quote = () => panel.querySelector('[data-test="order-quote"]')?.textContent
        .replace(/\s+/g, ' ').trim()
    const first = await until('the price of SHFE\\ag\\202606', () =>
        panel.querySelector('[data-test="order-quote-last"]')?.textContent.trim().match(/\d/) &&
        quote())
    const moved = await until('the price moving from ' + first, () => quote() !== first && quote())
    // Every quote seen: the bid within the scenario's path, the ask one tick above it.
    const sides = (text) => text.match(/Bid ([\d.]+) · Ask ([\d.]+)/)?.slice(1).map(Number)
    const books = [first, moved].map(sides)
    const within = books.every((b) => b && b[0] >= 7798 && b[0] <= 7802 && b[1] === b[0] + 1)
    return { first, moved, within: String(within) }
)";

// The ladder of the README's contract for its one account: the inside market read twice a few
// ticks apart, the router and the connection's hint as shown.
constexpr const char* kLadderBook = R"(
    const account = await until('the account chosen', () => {
        const shown = panel.querySelector('[data-test="ladder-account"] .el-select__placeholder')
        return shown && !shown.classList.contains('is-transparent') && shown.textContent.trim()
    })
    // The component library puts a field's own attributes on its input.
    const field = panel.querySelector('input[data-test="ladder-instrument"]') ??
        panel.querySelector('[data-test="ladder-instrument"] input')
    field.focus()
    field.value = 'SHFE\\ag\\202606'
    field.dispatchEvent(new Event('input', { bubbles: true }))
    field.blur()
    const inside = () => {
        const rows = [...panel.querySelectorAll('[data-test="ladder"] .ag-row')]
        const text = (r, column) => r.querySelector(`.ag-cell[col-id="${column}"]`)?.textContent.trim() ?? ''
        const priced = (column) => rows.filter((r) => text(r, column) !== '')
            .map((r) => Number(text(r, 'price')))
        const bids = priced('bid')
        const asks = priced('ask')
        return bids.length === 0 || asks.length === 0 ? undefined :
            { bid: Math.max(...bids), ask: Math.min(...asks), levels: bids.length + asks.length }
    }
    const first = await until('the book of SHFE\\ag\\202606', inside)
    const moved = await until('the book moving', () => {
        const now = inside()
        return now && now.bid !== first.bid && now
    })
    const within = [first, moved].every((b) => b.bid >= 7798 && b.bid <= 7802 &&
        b.ask === b.bid + 1 && b.levels === 10)
    return {
        account,
        router: panel.querySelector('[data-test="order-router-auto"]')?.textContent.trim() ?? '',
        guidance: panel.querySelector('[data-test="ladder-guidance"]')?.textContent.trim() ?? '',
        first: JSON.stringify(first), moved: JSON.stringify(moved), within: String(within),
    }
)";

// The ladder of a Market Depth pop-up: its instrument and its best bid.
constexpr const char* kPopUpLadder = R"(
    const field = panel.querySelector('input[data-test="ladder-instrument"]') ??
        panel.querySelector('[data-test="ladder-instrument"] input')
    const bid = await until('the book', () => [...panel.querySelectorAll('[data-test="ladder"] .ag-row')]
        .filter((r) => r.querySelector('.ag-cell[col-id="bid"]')?.textContent.trim())
        .map((r) => Number(r.querySelector('.ag-cell[col-id="price"]').textContent))
        .sort((a, b) => b - a)[0])
    return { instrument: field.value, bid: String(bid), within: String(bid >= 7798 && bid <= 7802) }
)";

// A click on the Bid cell of the row 7810, above every ask, confirmed.
constexpr const char* kLadderBuyAbove = R"(
    const bid = await until('the row 7810', () => cell('7810', 'bid'))
    const message = await confirmed(() => bid.click())
    return { message }
)";

// A click on the Bid cell of the row 7790, below every bid, confirmed; its badge there, moved a
// tick up by its ▲ (a cancel and a new order on CTP, which the confirmation says), the new order's
// badge at 7791, and every set of badges the ladder showed meanwhile; once the move has ended,
// cancelled from the badge.
constexpr const char* kLadderRestCancel = R"(
    const bid = await until('the row 7790', () => cell('7790', 'bid'))
    await confirmed(() => bid.click())
    const resting = await until('a badge at 7790', () => badges().length === 1 &&
        badges()[0].startsWith('7790 ') && badges()[0])
    const up = await until('the badge\'s move up', () =>
        row('7790').querySelector('[data-test="badge-up"]:not([disabled])'))
    const moving = await confirmed(() => up.click())
    const shown = []
    const moved = await until('a badge at 7791', () => {
        const now = badges().join(', ')
        if (shown[shown.length - 1] !== now) shown.push(now)
        return badges().length === 1 && badges()[0].startsWith('7791 ') && badges()[0]
    })
    // The move's chain ends once the program has read the new order back from the broker; until
    // then a cancel of it is refused as one whose amendment is unresolved.
    for (let tries = 0; ; tries++) {
        const held = await window.__OZMIRA_SHELL__.invoke('order_snapshot', {})
        const open = held.result.orders.filter((o) =>
            ['validating', 'cancelling', 'submitting', 'unknown'].includes(o.amendment?.phase))
        if (open.length === 0) break
        if (tries === 600) throw new Error('the move never ended: ' + JSON.stringify(open).slice(0, 1500))
        await sleep(50)
    }
    const cancel = await until('the badge\'s cancel', () =>
        row('7791').querySelector('[data-test="badge-cancel"]:not([disabled])'))
    const message = await confirmed(() => cancel.click())
    await until('no badge', () => badges().length === 0)
    return { resting, moving, moved, shown: shown.join(' | '), message }
)";

// Before the day's statement is acknowledged: the ticket filled in as the README's order, its
// problem line and whether Buy is enabled, once the ticket has read the account's readiness.
constexpr const char* kTicketBeforeAcknowledgement = R"(
    const account = await until('account 100001 offered', () => {
        panel.querySelector('[data-test="order-account"] .el-select__wrapper').click()
        return [...document.querySelectorAll('.el-select-dropdown__item')].find(
            (item) => item.textContent.trim() === '100001' && item.offsetParent !== null)
    })
    account.click()
    await sleep(500)
    type('order-instrument', 'SHFE\\ag\\202606')
    type('order-price', '7810')
    // The account session is read once a second: at first the ticket may still be reconciling.
    const problem = await until('the settlement in the ticket: ' +
        panel.querySelector('[data-test="order-problem"]')?.textContent.trim(), () => {
        const text = panel.querySelector('[data-test="order-problem"]')?.textContent.trim()
        return text?.includes('settlement') && text
    })
    return { problem, disabled: String(panel.querySelector('[data-test="order-submit"]').disabled) }
)";

// Before the acknowledgement, the Market Depth ladder of the README's contract for its one account:
// its problem line once it has read the account's readiness, whether a click on the Bid cell of
// the row 7810 asked for a confirmation (an order on its way), and whether Buy Ask is enabled.
constexpr const char* kLadderBeforeAcknowledgement = R"(
    await until('the account chosen', () => {
        const shown = panel.querySelector('[data-test="ladder-account"] .el-select__placeholder')
        return shown && !shown.classList.contains('is-transparent') && shown.textContent.trim()
    })
    const field = panel.querySelector('input[data-test="ladder-instrument"]') ??
        panel.querySelector('[data-test="ladder-instrument"] input')
    field.focus()
    field.value = 'SHFE\\ag\\202606'
    field.dispatchEvent(new Event('input', { bubbles: true }))
    field.blur()
    const problem = await until('the settlement in the ladder', () => {
        const text = panel.querySelector('[data-test="ladder-problem"]')?.textContent.trim()
        return text?.includes('settlement') && text
    })
    const bid = await until('the row 7810', () => cell('7810', 'bid'))
    const answered = new Set(document.querySelectorAll('.el-message-box'))
    bid.click()
    await sleep(1000)
    const asked = [...document.querySelectorAll('.el-message-box')].some((b) => !answered.has(b))
    return {
        problem, asked: String(asked),
        buyAsk: String(panel.querySelector('[data-test="ladder-buy-ask"]').disabled),
    }
)";

// The position row of SHFE\ag\202606 read twice, the second time once its Last has moved.
std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> moving_position(
    MilestoneRun& run) {
    const std::vector<std::string> columns{"product", "buys", "lastPrice", "unpl"};
    std::map<std::string, std::string> first;
    // The price moves every half second, the position is marked once a second.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto read =
            run.in_window("main", grid_rows_script("Positions", "positions-panel", columns), 60s);
        if (!read) {
            ADD_FAILURE() << read.error();
            break;
        }
        const auto rows = grid_rows_of(read->at("rows"));
        if (rows.size() != 1) {
            ADD_FAILURE() << read->at("rows");
            break;
        }
        if (rows[0].at("lastPrice").empty()) continue;
        if (first.empty())
            first = rows[0];
        else if (rows[0].at("lastPrice") != first.at("lastPrice"))
            return {first, rows[0]};
        std::this_thread::sleep_for(100ms);
    }
    return {first, {}};
}

TEST(ReadmeCtpRoad, ASettlementIsConfirmedAndAnOrderFromTheTicketFillsAndARestingOneIsCancelled) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    // The program exactly as the README starts it: the stand-in plays the scenario's broker.
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");

    auto connected = run.in_window("main", adapter_card_script(kAddAndConnect), 180s);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_NE(connected->at("status").find("Connected"), std::string::npos)
        << connected->at("status");
    EXPECT_EQ(connected->at("stage"), "Stage 2 of 2: connecting saved broker connections... ctp1");

    auto products = run.in_window("main", adapter_card_script(kProductsLoaded), 60s);
    ASSERT_TRUE(products) << products.error();
    EXPECT_EQ(products->at("products"), "Ready");
    EXPECT_EQ(products->at("notices"), "");

    // Before the acknowledgement the ticket says what the account waits for and sends nothing.
    auto before = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(before) << before.error();
    auto waiting = run.in_window("main", order_ticket_script(kTicketBeforeAcknowledgement), 120s);
    ASSERT_TRUE(waiting) << waiting.error();
    EXPECT_EQ(waiting->at("problem"), "Trading: settlement acknowledgement required");
    EXPECT_EQ(waiting->at("disabled"), "true");
    // So does the Market Depth ladder: a click on a level asks for nothing and sends nothing.
    auto ladder_waiting = run.in_window("main", ladder_script(kLadderBeforeAcknowledgement), 120s);
    ASSERT_TRUE(ladder_waiting) << ladder_waiting.error();
    EXPECT_EQ(ladder_waiting->at("problem"), "Trading: settlement acknowledgement required");
    EXPECT_EQ(ladder_waiting->at("asked"), "false");
    EXPECT_EQ(ladder_waiting->at("buyAsk"), "true");

    // The statement as the scenario writes it, its Chinese text read from code page 936.
    auto confirmed =
        run.in_window("main", settlement_confirm_script("CTP stand-in (ctp1) · 100001"), 180s);
    ASSERT_TRUE(confirmed) << confirmed.error();
    EXPECT_NE(confirmed->at("statement").find("交易结算单(盯市) Settlement Statement (MTM)"),
              std::string::npos)
        << confirmed->at("statement");
    EXPECT_NE(confirmed->at("statement").find("客户名称 Client Name: 模拟交易员"),
              std::string::npos);
    EXPECT_EQ(confirmed->at("readiness"), "Trading: settlement acknowledgement required");
    EXPECT_EQ(confirmed->at("ready"), "Account and settlement ready");
    EXPECT_EQ(confirmed->at("day"), "2026-12-29");

    // The Dashboard's Watchlist: the instrument added, its bid and ask moving on the scenario's
    // path, the ask one tick above the bid at every reading.
    auto watched = run.in_window("main", watchlist_row_script("SHFE\\ag\\202606", true), 120s);
    ASSERT_TRUE(watched) << watched.error();
    for (const auto& [bid, ask] : {std::pair{watched->at("firstBid"), watched->at("firstAsk")},
                                   std::pair{watched->at("bid"), watched->at("ask")}}) {
        EXPECT_TRUE(std::stod(bid) >= 7798 && std::stod(bid) <= 7802) << bid;
        EXPECT_EQ(std::stod(ask), std::stod(bid) + 1) << bid << " / " << ask;
    }

    // Its Market Depth from the row's menu: one pop-up of the ladder's size, on the contract.
    const auto known = window_labels(run, "market-depth-");
    auto depth = run.in_window(
        "main", watchlist_row_action_script("SHFE\\ag\\202606", "watchlist-market-depth"), 60s);
    ASSERT_TRUE(depth) << depth.error();
    EXPECT_EQ(depth->at("label"), "Market Depth");
    std::string popup;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            const auto now = window_labels(run, "market-depth-");
            if (now.size() != known.size() + 1) return false;
            for (const auto& label : now)
                if (std::find(known.begin(), known.end(), label) == known.end()) popup = label;
            return true;
        },
        60s));
    auto& shell = run.app().shell();
    EXPECT_EQ(shell.title(popup).value_or(""), "Market Depth - SHFE\\ag\\202606");
    EXPECT_TRUE(shell.url(popup).value_or("").ends_with("/popup?layoutKey=market-depth"))
        << shell.url(popup).value_or("");
    const auto geometry = shell.geometry(popup);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 420);
    EXPECT_EQ(geometry->height, 820);
    ASSERT_EQ(run.attach_window(popup), "");
    auto shown = run.in_window(popup, kMarketDepthPopUp, 60s);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->at("tab"), "Market Depth - SHFE\\ag\\202606");
    EXPECT_EQ(shown->at("panel"), "dompanel") << shown->at("text");
    EXPECT_EQ(shown->at("built"), "true");
    // It is the ladder of the row's contract, with the contract's book.
    auto ladder_shown = run.in_window(popup, ladder_script(kPopUpLadder), 60s);
    ASSERT_TRUE(ladder_shown) << ladder_shown.error();
    EXPECT_EQ(ladder_shown->at("instrument"), "SHFE\\ag\\202606");
    EXPECT_EQ(ladder_shown->at("within"), "true") << ladder_shown->at("bid");

    // The ticket shows the instrument's price, and the price moves.
    auto ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    auto quotes = run.in_window("main", order_ticket_script(kTicketQuotes), 120s);
    ASSERT_TRUE(quotes) << quotes.error();
    EXPECT_EQ(quotes->at("within"), "true")
        << quotes->at("first") << " then " << quotes->at("moved");

    // A buy at 7810, above every ask of the scenario, fills at once and whole at the ask.
    auto sent =
        run.in_window("main", ticket_order_script("100001", "SHFE\\ag\\202606", "7810"), 120s);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->at("type"), "Limit");
    EXPECT_EQ(sent->at("tif"), "Day");
    EXPECT_EQ(sent->at("caption"), "Buy");
    auto fills = run.in_window("main", fills_rows_matching_script("^(7799|780[0-3])$"), 120s);
    ASSERT_TRUE(fills) << fills.error();
    EXPECT_EQ(fills->at("rows"), "1");
    auto contract = run.in_window("main", kFillContract, 30s);
    ASSERT_TRUE(contract) << contract.error();
    EXPECT_EQ(contract->at("contract"), "SHFE\\ag\\202606");
    auto position = run.in_window("main", position_row_script("1"), 120s);
    ASSERT_TRUE(position) << position.error();
    EXPECT_EQ(position->at("product"), "ag");

    // The fill and its order with their times; the position follows the market: its Last moves,
    // and its P/L is the lot's 15 units marked from the fill's price to it.
    auto fill_rows = run.in_window(
        "main", grid_rows_script("Trade Fills", "trade-fills-panel", {"time", "price"}), 60s);
    ASSERT_TRUE(fill_rows) << fill_rows.error();
    const auto filled = grid_rows_of(fill_rows->at("rows"));
    ASSERT_EQ(filled.size(), 1u) << fill_rows->at("rows");
    EXPECT_TRUE(filled[0].at("time").starts_with("20")) << fill_rows->at("rows");
    auto order_rows = run.in_window(
        "main", grid_rows_script("Orders", "orders-panel", {"status", "time", "remaining"}), 60s);
    ASSERT_TRUE(order_rows) << order_rows.error();
    const auto orders = grid_rows_of(order_rows->at("rows"));
    ASSERT_EQ(orders.size(), 1u) << order_rows->at("rows");
    EXPECT_EQ(orders[0].at("status"), "Filled");
    EXPECT_TRUE(orders[0].at("time").starts_with("20")) << order_rows->at("rows");
    EXPECT_EQ(orders[0].at("remaining"), "0");
    const auto [marked, moved] = moving_position(run);
    if (moved.empty()) {
        auto ticket_quote = run.in_window("main", R"(async () => {
            const seen = new Set()
            for (let i = 0; i < 50; i++) {
                seen.add(document.querySelector('[data-test="order-quote"]')?.textContent ?? 'no quote')
                await new Promise((r) => setTimeout(r, 100))
            }
            const held = await window.__OZMIRA_SHELL__.invoke('trader_position_snapshot', {})
                .then((r) => JSON.stringify(r).slice(0, 700), (e) => 'refused ' + String(e))
            return { quote: [...seen].join(' / ') + '; the back end holds ' + held }
        })");
        FAIL() << "Last never moved from \"" << (marked.empty() ? "" : marked.at("lastPrice"))
               << "\"; the ticket shows "
               << (ticket_quote ? ticket_quote->at("quote") : ticket_quote.error());
    }
    for (const auto& row : {marked, moved}) {
        const double expected =
            (std::stod(row.at("lastPrice")) - std::stod(filled[0].at("price"))) * 15;
        EXPECT_NEAR(std::stod(row.at("unpl")), expected, 0.005) << row.at("lastPrice");
    }

    auto again = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(again) << again.error();
    // The fill's refresh renewed the worker's account store and its positions are published
    // again at every mark: the ticket's price still moves.
    auto requoted = run.in_window("main", order_ticket_script(kTicketQuotes), 120s);
    ASSERT_TRUE(requoted) << requoted.error();
    EXPECT_EQ(requoted->at("within"), "true")
        << requoted->at("first") << " then " << requoted->at("moved");

    // A buy at 7700, below every bid, rests; the trader cancels it from the Orders panel.
    auto resting =
        run.in_window("main", ticket_order_script("100001", "SHFE\\ag\\202606", "7700"), 120s);
    ASSERT_TRUE(resting) << resting.error();
    // The times before the edit, once the resting order is on screen.
    auto rested =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "7700"), 120s);
    ASSERT_TRUE(rested) << rested.error();
    auto before_edit = run.in_window(
        "main", grid_rows_script("Orders", "orders-panel", {"price", "time", "orderRef"}), 60s);
    ASSERT_TRUE(before_edit) << before_edit.error();
    std::map<std::string, std::string> time_before;
    std::map<std::string, std::string> reference_before;
    for (const auto& shown : grid_rows_of(before_edit->at("rows"))) {
        time_before[shown.at("price")] = shown.at("time");
        reference_before[shown.at("price")] = shown.at("orderRef");
    }
    // Edit moves it one tick up: CTP changes no order in place, so the order is cancelled and a
    // new one is submitted at 7701, as the dialog and the confirmation say.
    auto amended =
        run.in_window("main", edit_order_row_script("SHFE\\ag\\202606", "Working", "7701"), 120s);
    ASSERT_TRUE(amended) << amended.error();
    EXPECT_NE(amended->at("warned").find("a new order is submitted at the new price"),
              std::string::npos)
        << amended->at("warned");
    // The dialog names the order as the grid shows it: its contract, side and Order Ref.
    EXPECT_FALSE(reference_before["7700"].empty()) << before_edit->at("rows");
    EXPECT_EQ(amended->at("heading"), "SHFE\\ag\\202606 · Buy · " + reference_before["7700"]);
    EXPECT_NE(amended->at("confirmation").find("Submit this order amend?"), std::string::npos)
        << amended->at("confirmation");
    EXPECT_NE(amended->at("confirmation").find("a new order is submitted at the new price"),
              std::string::npos)
        << amended->at("confirmation");
    auto replaced =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "7701"), 120s);
    ASSERT_TRUE(replaced) << replaced.error();
    // The chain ends once the program has read the new order back from the broker; until then a
    // cancel of the order is refused as one whose amendment is unresolved.
    auto completed = run.in_window(
        "main", order_amendment_script("SHFE\\ag\\202606", "Amendment accepted"), 120s);
    ASSERT_TRUE(completed) << completed.error();
    // Each order keeps its own time: the filled one the time it showed before the edit, none the
    // moment the edit read the broker's orders again; both rows of the chain say which order
    // replaced which, each naming the other by its reference.
    auto chain_rows = run.in_window(
        "main",
        grid_rows_script("Orders", "orders-panel", {"price", "time", "orderRef", "amendment"}),
        60s);
    ASSERT_TRUE(chain_rows) << chain_rows.error();
    std::map<std::string, std::map<std::string, std::string>> by_price;
    for (auto& shown : grid_rows_of(chain_rows->at("rows"))) by_price[shown.at("price")] = shown;
    ASSERT_EQ(by_price.size(), 3u) << chain_rows->at("rows");
    ASSERT_TRUE(by_price.contains("7810") && by_price.contains("7700") && by_price.contains("7701"))
        << chain_rows->at("rows");
    ASSERT_TRUE(time_before.contains("7810")) << before_edit->at("rows");
    EXPECT_EQ(by_price["7810"].at("time"), time_before["7810"]) << chain_rows->at("rows");
    EXPECT_NE(by_price["7700"].at("time"), time_before["7700"]) << "its cancellation is its own";
    EXPECT_EQ(by_price["7810"].at("amendment"), "");
    const auto linked = [](const std::string& text, const std::string& lead) {
        if (!text.starts_with(lead)) return std::string();
        const std::string reference = text.substr(lead.size());
        const bool digits =
            !reference.empty() && std::all_of(reference.begin(), reference.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
        return digits ? reference : std::string();
    };
    const std::string replacement =
        linked(by_price["7700"].at("amendment"), "Amendment accepted · Replaced by ");
    const std::string original =
        linked(by_price["7701"].at("amendment"), "Amendment accepted · Replaces ");
    EXPECT_FALSE(replacement.empty()) << chain_rows->at("rows");
    EXPECT_FALSE(original.empty()) << chain_rows->at("rows");
    EXPECT_NE(replacement, original) << chain_rows->at("rows");
    // Each names the other as its Order Ref column shows it.
    EXPECT_EQ(replacement, by_price["7701"].at("orderRef")) << chain_rows->at("rows");
    EXPECT_EQ(original, by_price["7700"].at("orderRef")) << chain_rows->at("rows");
    auto cancelled =
        run.in_window("main", cancel_order_row_script("SHFE\\ag\\202606", "Working"), 120s);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->at("after"), "Cancelled");
    // Still the one fill: the cancelled order traded nothing.
    auto still = run.in_window("main", fills_rows_script(fills->at("prices")), 60s);
    ASSERT_TRUE(still) << still.error();

    // The Market Depth ladder of the same contract: its book, for the one account, with CTP's hint.
    auto ladder = run.in_window("main", ladder_script(kLadderBook), 120s);
    ASSERT_TRUE(ladder) << ladder.error();
    EXPECT_EQ(ladder->at("account"), "100001");
    EXPECT_EQ(ladder->at("router"), "Auto linked");
    EXPECT_NE(ladder->at("guidance").find("Futures limit/day orders"), std::string::npos)
        << ladder->at("guidance");
    EXPECT_EQ(ladder->at("within"), "true")
        << ladder->at("first") << " then " << ladder->at("moved");

    // A click on a level above the ask places a limit order there, which fills at once at the ask.
    auto above = run.in_window("main", ladder_script(kLadderBuyAbove), 120s);
    ASSERT_TRUE(above) << above.error();
    EXPECT_EQ(above->at("message"), "Submit this new order?");
    auto fills_tab = run.in_window(
        "main", dashboard_tab_script("Trade Fills", R"([data-test="trade-fills-panel"])"), 60s);
    ASSERT_TRUE(fills_tab) << fills_tab.error();
    auto two = run.in_window("main",
                             fills_rows_matching_script("^(7799|780[0-3]),(7799|780[0-3])$"), 120s);
    ASSERT_TRUE(two) << two.error();

    // One below the bid rests as a badge at its level (a working day limit order, which CTP
    // offers to move by cancel and resubmit) and is cancelled from it.
    auto badge = run.in_window("main", ladder_script(kLadderRestCancel), 120s);
    ASSERT_TRUE(badge) << badge.error();
    EXPECT_EQ(badge->at("resting"), "7790 B 1");
    EXPECT_NE(badge->at("moving").find("a new order is submitted at the new price"),
              std::string::npos)
        << badge->at("moving");
    EXPECT_EQ(badge->at("moved"), "7791 B 1");
    // While it was moved the order stayed on the ladder, pending at its old price until the new
    // order came: never no badge, never two.
    EXPECT_EQ(badge->at("shown"), "7790 B 1 | 7791 B 1");
    EXPECT_EQ(badge->at("message"), "Cancel this order?");
    // Still two fills: the cancelled order traded nothing.
    auto after = run.in_window(
        "main", dashboard_tab_script("Trade Fills", R"([data-test="trade-fills-panel"])"), 60s);
    ASSERT_TRUE(after) << after.error();
    auto unchanged = run.in_window("main", fills_rows_script(two->at("prices")), 60s);
    ASSERT_TRUE(unchanged) << unchanged.error();

    // An instrument the broker does not list is refused, and the trader reads the refusal.
    ASSERT_TRUE(
        run.in_window("main", expect_error_notice_script("The CTP order is not valid"), 30s));
    auto unknown = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(unknown) << unknown.error();
    auto unlisted = run.in_window("main", ticket_order_script("100001", "ag2606", "5000"), 120s);
    ASSERT_TRUE(unlisted) << unlisted.error();
    auto refused =
        run.in_window("main", take_error_notice_script("The CTP order is not valid"), 60s);
    ASSERT_TRUE(refused) << refused.error();
    // The session's instruments hold no such contract: the order is refused before it is sent.
    EXPECT_TRUE(refused->at("notice").starts_with("Error CT0001")) << refused->at("notice");
    // No error notice on the whole road.
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
