// The README's CTP day across a sign-out, as a person follows it, with the bundled CTP stand-in
// playing the README's broker: trader one adds the README's CTP adapter (under a connection id of
// the run's own, since another program on the machine may run a worker for the README's),
// connects it, acknowledges the day's statement, buys at 7810 (filled at once, its fill and its
// position on screen) and rests a buy at 7700; then adds the README's VKM adapter too, its
// simulator on a port of its own, and rests a buy at 4990 there. Logged out from Main's user
// menu, trader two signs in to a profile of their own: the Orders, Trade Fills and Positions tabs
// hold nothing of trader one's, in the page and in the back end's snapshots. Logged out again and
// in as trader one, who presses Connect again: the broker reports the day as a front keeps it, so
// the resting buy shows Working and the filled one Filled, the fill and the position come back, the
// statement needs no second acknowledgement, and the resting buy is cancelled from the Orders tab.
// No error notice on the whole road. And trader one's day read again after a sign-out and a sign-in
// is the day as it was, each order's status, Order Ref and amendment and the fill, each without a
// time of its own (the broker's records carry none), the next order numbered after the day's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// The connections' ids: the README's with the test process's id, which no other program's
// workers hold.
std::string connection_id() {
    return "ctp1-" + std::to_string(::getpid());
}

std::string vkm_connection_id() {
    return "vkm1-" + std::to_string(::getpid());
}

// The README's CTP adapter added and connected, or (without `add`) only connected.
std::string connect_script(bool add) {
    return adapter_card_script("    const ctp = " + page_json_text(connection_id()) + R"(
    await openCard()
    if ()" + (add ? "true" : "false") +
                               R"() await addCtp(ctp)
    return { status: await connectRow(ctp) }
)");
}

// Logs out from Main's user menu, confirms, and waits until Login stands in Main's place: the
// `logins`-th Login window the program built. The browser's tab of the closed Main is sent away
// (when the page is still there), and the new Login's page is opened in a tab of its own, where
// the next sign-in runs; what went wrong, or empty.
std::string sign_out(MilestoneRun& run, std::size_t logins) {
    // The page goes with its window: the script may never answer.
    auto asked = run.in_window("main", R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const find = async (selector) => {
            for (let tries = 0; tries < 400; tries++) {
                const found = document.querySelector(selector)
                if (found && found.offsetParent !== null) return found
                await sleep(25)
            }
            throw new Error(selector + ' never showed')
        }
        ;(await find('[data-test="user-menu"]')).click()
        ;(await find('[data-test="logout"]')).click()
        ;(await find('.el-message-box .el-button--primary')).click()
        return {}
    })",
                               30s);
    auto& shell = run.app().shell();
    if (!ozmira_desktop_test::eventually(
            [&] {
                return shell.has_window("login") && !shell.has_window("main") &&
                       run.windows_built("login") >= logins;
            },
            120s))
        return "Login never took Main's place" +
               (asked ? std::string() : " (the logout: " + asked.error() + ")");
    (void)run.in_window("main", "async () => { location.replace('about:blank'); return {} }", 5s);
    if (auto opened = run.attach_window("login"); !opened.empty()) return opened;
    auto bridged = in_window_eventually(run, "login", R"(async () => {
        if (!window.__OZMIRA_SHELL__) throw new Error('the shell bridge is not there yet')
        return {}
    })",
                                        5s, 60s);
    return bridged ? "" : "the new Login's page never came up: " + bridged.error();
}

// The Orders, Trade Fills and Positions tabs once each is drawn, and what the back end's
// snapshots hold: the rows each grid shows ("orders", "fills", "positions") and the records
// each snapshot holds ("heldOrders", "heldFills", "heldPositions"), read once the page has had
// time to load and draw them.
const std::string kTradeTabs = road_step(R"(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
    const shown = {}
    for (const [title, panel, name] of [['Orders', 'orders-panel', 'orders'],
                                        ['Trade Fills', 'trade-fills-panel', 'fills'],
                                        ['Positions', 'positions-panel', 'positions']]) {
        let grid
        for (let tries = 0; tries < 600 && !grid; tries++) {
            const tab = [...document.querySelectorAll('.dv-tab')].find(
                (t) => t.textContent.replace('×', '').trim() === title)
            const root = document.querySelector(`[data-test="${panel}"] .ag-root`)
            // A tab behind another keeps its panel in the page, drawn at no size.
            if (root?.getBoundingClientRect().width > 0) grid = root
            else if (tab) {
                tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                tab.click()
            }
            await sleep(50)
        }
        if (!grid) throw new Error('the ' + title + ' grid was never drawn')
        // Rows the page loaded or was pushed show within moments of the grid.
        await sleep(2000)
        shown[name] = String(grid.querySelectorAll('.ag-row[row-id]').length)
    }
    const invoke = (name) => window.__OZMIRA_SHELL__.invoke(name, {}).then((r) => r.result)
    const orders = await invoke('order_snapshot')
    const fills = await invoke('trade_fill_snapshot')
    const positions = await invoke('trader_position_snapshot')
    return {
        ...shown,
        heldOrders: JSON.stringify(orders.orders).slice(0, 1500),
        heldFills: JSON.stringify(fills.fills).slice(0, 1500),
        heldPositions: JSON.stringify(positions.positions).slice(0, 1500),
    }
})");

// Trader one signs in, connects the CTP stand-in and acknowledges its statement; a buy at 7810
// fills at once (`fill_prices`: the prices of its fill's rows) and one at 7700 rests. Returns ""
// or the step that failed.
std::string ctp_day_with_a_fill_and_a_resting_buy(MilestoneRun& run, std::string& fill_prices) {
    const std::string label = "CTP stand-in (" + connection_id() + ") · 100001";
    if (auto signed_in = sign_in_to_main(run, "trader one"); !signed_in.empty()) return signed_in;
    const std::string fills = fills_rows_matching_script("^(7799|780[0-3])$");
    for (const auto& [script, limit] :
         std::initializer_list<std::pair<std::string, std::chrono::seconds>>{
             {connect_script(true), 240s},
             {settlement_confirm_script(label), 180s},
             {dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s},
             {ticket_order_script("100001", "SHFE\\ag\\202606", "7810"), 120s},
             {fills, 120s},
             {ticket_order_script("100001", "SHFE\\ag\\202606", "7700"), 120s},
             {order_row_script("SHFE\\ag\\202606", "Working", "7700"), 120s}}) {
        auto done = run.in_window("main", script, limit);
        if (!done) return done.error();
        if (script == fills) fill_prices = done->at("prices");
    }
    return "";
}

TEST(SignOutRoad, AnotherProfileSeesNoneOfTheOrdersAndTheSameOneFindsTheDayAsTheBrokerKeepsIt) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    ASSERT_EQ(vkm.start_with(try_it_on_a_free_port(OZMIRA_VKM_TRY_IT_SCENARIO)), "");
    ASSERT_EQ(run.attach_page(), "");

    const std::string label = "CTP stand-in (" + connection_id() + ") · 100001";

    // Trader one's day: the statement acknowledged, a buy filled and one resting.
    std::string fill_prices;
    ASSERT_EQ(ctp_day_with_a_fill_and_a_resting_buy(run, fill_prices), "");
    ASSERT_TRUE(run.in_window("main", position_row_script("1"), 120s));
    // And on VKM, its simulator playing the README's back end: a buy below its price rests.
    auto vkm_on =
        run.in_window("main",
                      adapter_card_script("    const vkm = " + page_json_text(vkm_connection_id()) +
                                          R"(
    await openCard()
    await addVkmSim(vkm, )" + std::to_string(vkm.port()) +
                                          R"()
    return { status: await connectRow(vkm) }
)"),
                      240s);
    ASSERT_TRUE(vkm_on) << vkm_on.error();
    auto vkm_ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(vkm_ticket) << vkm_ticket.error();
    auto vkm_resting =
        run.in_window("main", ticket_order_script("A1", "SHFE\\ag\\202606", "4990"), 120s);
    ASSERT_TRUE(vkm_resting) << vkm_resting.error();
    auto vkm_rested =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "4990"), 120s);
    ASSERT_TRUE(vkm_rested) << vkm_rested.error();
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();

    // Trader two's profile holds nothing of trader one's.
    ASSERT_EQ(sign_out(run, 2), "");
    ASSERT_EQ(sign_in_to_main(run, "trader two"), "");
    auto shown =
        run.in_window("main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 60s);
    ASSERT_TRUE(shown) << shown.error();
    auto other = run.in_window("main", kTradeTabs, 120s);
    ASSERT_TRUE(other) << other.error();
    for (const char* shown : {"orders", "fills", "positions"})
        EXPECT_EQ(other->at(shown), "0") << shown;
    EXPECT_EQ(other->at("heldOrders"), "[]");
    EXPECT_EQ(other->at("heldFills"), "[]");
    EXPECT_EQ(other->at("heldPositions"), "[]");
    auto still_quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(still_quiet) << still_quiet.error();

    // Trader one again: the broker reports the day it kept once the adapter is connected again.
    ASSERT_EQ(sign_out(run, 3), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
    auto again = run.in_window("main", connect_script(false), 240s);
    ASSERT_TRUE(again) << again.error();
    auto dashboard =
        run.in_window("main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 60s);
    ASSERT_TRUE(dashboard) << dashboard.error();
    auto working =
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "7700"), 120s);
    ASSERT_TRUE(working) << working.error();
    auto done = run.in_window("main", order_row_script("SHFE\\ag\\202606", "Filled", ""), 120s);
    ASSERT_TRUE(done) << done.error();
    auto fill_again = run.in_window("main", fills_rows_script(fill_prices), 120s);
    ASSERT_TRUE(fill_again) << fill_again.error();
    auto position = run.in_window("main", position_row_script("1"), 120s);
    ASSERT_TRUE(position) << position.error();
    EXPECT_EQ(position->at("product"), "ag");
    // The day's statement was acknowledged once: the account trades without asking again.
    auto ready = run.in_window("main",
                               settlement_script(R"(
        ;(await entry('Settlement Statements')).click()
        const select = await found('the account choice', () =>
            one('[data-test="settlement-account-select"]:not(.is-disabled) .el-select__wrapper:not(.is-disabled)'))
        select.click()
        ;(await found('the account', () => [...document.querySelectorAll('.el-select-dropdown__item')]
            .find((o) => o.textContent.trim() === )" +
                                                 page_json_text(label) +
                                                 R"( && o.offsetParent !== null))).click()
        // Read once the page has the account's answer: ready, or waiting for an acknowledgement.
        const readiness = await found('the readiness', () => {
            const text = textOf('[data-test="settlement-readiness"]')
            return (text === 'Account and settlement ready' || text.includes('acknowledgement')) &&
                text
        })
        return { readiness }
    )"),
                               120s);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->at("readiness"), "Account and settlement ready");
    // The resting buy of the earlier session, cancelled from this one.
    auto orders_tab =
        run.in_window("main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 60s);
    ASSERT_TRUE(orders_tab) << orders_tab.error();
    auto cancelled =
        run.in_window("main", cancel_order_row_script("SHFE\\ag\\202606", "Working"), 120s);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->at("after"), "Cancelled");
    auto last_quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(last_quiet) << last_quiet.error();
}

// The Orders grid's rows by price, once each shows its time, Order Ref and Amendment, and the Trade
// Fills grid's by price: what a trader reads of the day before and after a sign-out.
struct DayOnScreen {
    std::map<std::string, std::map<std::string, std::string>> orders;
    std::map<std::string, std::map<std::string, std::string>> fills;
    std::string text;  // both grids' rows, for the failure messages
};

std::string read_day(MilestoneRun& run, DayOnScreen& day) {
    auto orders =
        run.in_window("main",
                      grid_rows_script("Orders", "orders-panel",
                                       {"price", "status", "time", "orderRef", "amendment"}),
                      60s);
    if (!orders) return "the Orders grid: " + orders.error();
    auto fills = run.in_window(
        "main", grid_rows_script("Trade Fills", "trade-fills-panel", {"price", "time", "orderRef"}),
        60s);
    if (!fills) return "the Trade Fills grid: " + fills.error();
    for (auto& row : grid_rows_of(orders->at("rows"))) day.orders[row.at("price")] = row;
    for (auto& row : grid_rows_of(fills->at("rows"))) day.fills[row.at("price")] = row;
    day.text = orders->at("rows") + " / " + fills->at("rows");
    return "";
}

std::uint64_t reference_value(const std::string& text) {
    return text.empty() || text.find_first_not_of("0123456789") != std::string::npos
               ? 0
               : std::stoull(text);
}

// The same trader's CTP day read again after a sign-out and a sign-in: a fill, a buy moved a tick
// by cancel and resubmit (its original cancelled, its replacement resting) keep their statuses,
// their Order Refs and the Amendment column saying which replaced which, and show no time, since
// the broker's order and trade records carry none (never the moment they were read again); and
// the next order is numbered after every order of the day, never again from 1.
TEST(SignOutRoad, TheSameTradersDayReadsTheSameAfterASignInAndItsNextOrderIsNumberedAfterIt) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");

    // A buy at 7810 fills at once; one at 7700 rests and is moved to 7701.
    std::string fill_prices;
    ASSERT_EQ(ctp_day_with_a_fill_and_a_resting_buy(run, fill_prices), "");
    auto amended =
        run.in_window("main", edit_order_row_script("SHFE\\ag\\202606", "Working", "7701"), 120s);
    ASSERT_TRUE(amended) << amended.error();
    ASSERT_TRUE(
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "7701"), 120s));
    auto completed = run.in_window(
        "main", order_amendment_script("SHFE\\ag\\202606", "Amendment accepted"), 120s);
    ASSERT_TRUE(completed) << completed.error();
    DayOnScreen before;
    ASSERT_EQ(read_day(run, before), "");
    ASSERT_EQ(before.orders.size(), 3u) << before.text;
    ASSERT_EQ(before.fills.size(), 1u) << before.text;
    for (const char* price : {"7810", "7700", "7701"})
        ASSERT_TRUE(before.orders.contains(price) &&
                    before.orders[price].at("time").starts_with("20"))
            << price << ": " << before.text;
    EXPECT_TRUE(before.fills.begin()->second.at("time").starts_with("20")) << before.text;
    EXPECT_EQ(before.orders["7700"].at("amendment"),
              "Amendment accepted · Replaced by " + before.orders["7701"].at("orderRef"))
        << before.text;

    // Signed out and in again, the connection connected again: the broker reports the day.
    ASSERT_EQ(sign_out(run, 2), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
    auto again = run.in_window("main", connect_script(false), 240s);
    ASSERT_TRUE(again) << again.error();
    auto dashboard =
        run.in_window("main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 60s);
    ASSERT_TRUE(dashboard) << dashboard.error();
    for (const auto& [status, price] :
         {std::pair{"Working", "7701"}, std::pair{"Cancelled", "7700"}, std::pair{"Filled", ""}}) {
        auto shown =
            run.in_window("main", order_row_script("SHFE\\ag\\202606", status, price), 120s);
        ASSERT_TRUE(shown) << status << " " << price << ": " << shown.error();
    }
    auto fill_again = run.in_window("main", fills_rows_script(fill_prices), 120s);
    ASSERT_TRUE(fill_again) << fill_again.error();
    auto chain_again = run.in_window(
        "main", order_amendment_script("SHFE\\ag\\202606", "Amendment accepted"), 120s);
    ASSERT_TRUE(chain_again) << chain_again.error();
    DayOnScreen after;
    ASSERT_EQ(read_day(run, after), "");
    ASSERT_EQ(after.orders.size(), 3u) << after.text;
    for (const char* price : {"7810", "7700", "7701"}) {
        for (const char* column : {"orderRef", "amendment", "status"})
            EXPECT_EQ(after.orders[price][column], before.orders[price].at(column))
                << price << " " << column << ": " << before.text << " then " << after.text;
        EXPECT_EQ(after.orders[price]["time"], "") << price << ": " << after.text;
    }
    ASSERT_EQ(after.fills.size(), 1u) << after.text;
    auto fill_read_again = before.fills.begin()->second;
    fill_read_again["time"] = "";
    EXPECT_EQ(after.fills.begin()->second, fill_read_again)
        << before.text << " then " << after.text;

    // The next order is numbered after the day's: above each earlier Order Ref.
    auto ticket_again = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket_again) << ticket_again.error();
    auto next =
        run.in_window("main", ticket_order_script("100001", "SHFE\\ag\\202606", "7702"), 120s);
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(
        run.in_window("main", order_row_script("SHFE\\ag\\202606", "Working", "7702"), 120s));
    DayOnScreen later;
    ASSERT_EQ(read_day(run, later), "");
    ASSERT_TRUE(later.orders.contains("7702")) << later.text;
    const std::uint64_t next_ref = reference_value(later.orders["7702"].at("orderRef"));
    for (const char* price : {"7810", "7700", "7701"})
        EXPECT_GT(next_ref, reference_value(before.orders[price].at("orderRef"))) << later.text;
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
