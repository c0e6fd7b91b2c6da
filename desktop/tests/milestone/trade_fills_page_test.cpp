// The trade fills panel of Main's dashboard in headless Chromium, against the back end in this
// process with the real worker and the VKM simulator: fills the broker pushes become rows, a new
// one sounding the fill tone once, a fill delivered again with a corrected price patches its row
// in place (one row, the new price) and sounds none, the recap of the two fills copies their sums
// and quantity-weighted price as tab-separated text, the latency monitor on Main's Stats page
// shows the hops of a price, a depth update, an order update and a fill from the broker with their
// totals (the render hop where a store drew the update before the monitor), a fill, its order's
// update and the account's positions that the broker pushed while the page's channel was down show
// once it is up again, fills at the time texts of the three brokers show in one local form, the
// latest first, and the retirement of the connection's trade records empties the panel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "api/marketdata_api/marketdata_dom_price_api.hpp"
#include "latency_page.hpp"
#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_roads.hpp"
#include "services/trades_services/trade_fill_service.hpp"
#include "services/window_services/window_manager.hpp"
#include "sim_market_stream.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace mda = ozmira_halvo::api::marketdata_api;
namespace dto = ozmira_halvo::dtos::marketdata_dtos;

// The page keeps the kind of every trade activity tone it starts, as its audio elements say.
const char* const kHearTones = R"(async () => {
    window.__tones = []
    document.addEventListener('play', (event) =>
        window.__tones.push(event.target.dataset?.tradeActivitySound ?? '?'), true)
    return {}
})";

// The tones heard so far, once there are `count` (and a moment for a late one), comma-separated.
std::string tones_script(int count) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        for (let tries = 0; tries < 600 && window.__tones.length < )" +
           std::to_string(count) + R"(; tries++) await sleep(50)
        await sleep(300)
        return { tones: window.__tones.join(',') }
    })";
}

// The broker's update of an order of account A1 (bought 2 lots; C-1, the order of the fills, by
// default), filled at `price`.
std::string vkm_filled_order_frame(const std::string& price, const std::string& client = "C-1",
                                   const std::string& contract_date = "202501") {
    return R"({"type":"pbOrderInfo","response_code":0,"result":{"user_id":"U1","trader_account":"A1",)"
           R"("exchange_name":"SHFE","contract_name":"ag","contract_date":")" +
           contract_date + R"(","order_id":"VKM-)" + client + R"(",)" + R"("client_order_id":")" +
           client +
           R"(","order_status":2,"order_type":1,"order_side":1,"lots":2,)"
           R"("amount_filled":2,"price_1":")" +
           price + R"(","average_price":")" + price +
           R"(","open_close":0,"hedge_flag":1,"broker_contract_symbol":"",)"
           R"("exchange_update_time":"09:00:01","insert_time":"09:00:00"}})";
}

// Account A1's positions as the VKM broker pushes them after a fill: SHFE\ag\202501, `buys` bought
// at 6.6 on average.
std::string vkm_positions_frame(int buys) {
    const std::string lots = std::to_string(buys);
    return R"({"type":"pbTraderAccountPositionPacket","response_code":0,"result":{"TraderAccount":"A1",)"
           R"("TraderAccountPositions":[{"exchange_name":"SHFE","contract_name":"ag",)"
           R"("contract_date":"202501","buys":)" +
           lots +
           R"(,"sells":0,"buy_avg_price":6.6,"sell_avg_price":0,"last_price":"6.8",)"
           R"("un_pl":0,"closed_pl":0,"commission":0,"used_margin":0,"trader_account":"A1",)"
           R"("hedge_flag":1,"trade_day":"20250301","total_closed_pl":0,"settle_used_margin":0,)"
           R"("buy_avg_price_settle":6.6,"sell_avg_price_settle":0,"position_profit":0,)"
           R"("settle_unpl":0,"defer_fee":0,"buy_unpl_ratio":0,"sell_unpl_ratio":0}]}})";
}

// The page's channel dropped and kept down, as a network outage would: a message larger than the
// channel takes makes the back end close the page's connection, and every attach the bridge tries
// meanwhile is refused (its address given a token no window has) until `kChannelBackUp`.
const char* const kChannelDown = R"(async () => {
    const Real = window.WebSocket
    window.__realWebSocket = Real
    window.__refusedAttaches = 0
    window.WebSocket = function (url) {
        window.__refusedAttaches += 1
        return new Real(String(url).replace(/token=[^&]*/, 'token=none'))
    }
    window.__OZMIRA_SHELL__.invoke('list_workspaces', { pad: 'x'.repeat(65 * 1024 * 1024) })
        .catch(() => {})
    for (let tries = 0; tries < 1200 && window.__refusedAttaches < 1; tries++)
        await new Promise((r) => setTimeout(r, 50))
    return { refused: String(window.__refusedAttaches) }
})";
const char* const kChannelBackUp = R"(async () => {
    window.WebSocket = window.__realWebSocket
    return {}
})";

// The instant of a UTC date and time as the grids show it: in this machine's local time (the
// page's too), "YYYY-MM-DD HH:MM:SS.mmm".
std::string local_grid_time(int year, int month, int day, int hour, int minute, int second,
                            int millis) {
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    const std::time_t at = timegm(&utc);
    std::tm local{};
    localtime_r(&at, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", millis);
    return text;
}

TEST(TradeFillsPanelPage,
     MainsFillsSoundPatchShowTheirLatencyCatchUpAfterTheChannelDroppedAndEmptyOnRetirement) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");
    // One fill before any window looks: the panel's snapshot holds it.
    vkm.sim.ws_push(vkm_fill_frame("F-1", "6.5"));

    ASSERT_TRUE(ozmira_halvo::services::window_services::open_app_window(
        run.app(), std::nullopt, "main", "/main", std::nullopt));
    const auto main_url = run.attach_url("main");
    ASSERT_NE(main_url, "");
    (void)run.in_page(
        "async () => { location.assign(" + page_json_text(main_url) + "); return {} }", 10s);
    std::string waiting;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto rows = run.in_window("main", fills_rows_script("6.5"), 40s);
            if (!rows) waiting = rows.error();
            return rows.has_value();
        },
        120s))
        << waiting;

    // Pushed while the panel is shown: a new fill, which sounds the fill tone once ...
    ASSERT_TRUE(run.in_window("main", kHearTones, 20s));
    vkm.sim.ws_push(vkm_fill_frame("F-2", "6.6"));
    auto added = run.in_window("main", fills_rows_script("6.5,6.6"), 60s);
    ASSERT_TRUE(added) << added.error();
    auto tones = run.in_window("main", tones_script(1), 40s);
    ASSERT_TRUE(tones) << tones.error();
    EXPECT_EQ(tones->at("tones"), "fill");
    // ... and, past the tone's one second, the first one again with a corrected price: patched in
    // place, and no tone.
    std::this_thread::sleep_for(1100ms);
    vkm.sim.ws_push(vkm_fill_frame("F-1", "6.45"));
    auto patched = run.in_window("main", fills_rows_script("6.45,6.6"), 60s);
    ASSERT_TRUE(patched) << patched.error();
    tones = run.in_window("main", tones_script(1), 40s);
    ASSERT_TRUE(tones) << tones.error();
    EXPECT_EQ(tones->at("tones"), "fill");

    // Both rows selected and recapped by the first template; the copy is caught in the page.
    auto recap = run.in_window("main", R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const until = async (what, find) => {
            for (let tries = 0; tries < 400; tries++) {
                const found = find()
                if (found) return found
                await sleep(50)
            }
            throw new Error('never found ' + what)
        }
        const copied = []
        Object.defineProperty(navigator, 'clipboard', {
            value: { writeText: async (text) => { copied.push(text) } }, configurable: true })
        const panel = document.querySelector('[data-test="trade-fills-panel"]')
        // The check boxes' column was scrolled out of view for the prices: back to the start.
        const header = await until('the header check box', () => {
            for (const viewport of panel.querySelectorAll('.ag-grid-viewport, .ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport, .ag-header-viewport'))
                viewport.scrollLeft = 0
            return panel.querySelector('.ag-header-select-all input')
        })
        header.click()
        const recap = panel.querySelector('[data-test="trade-fills-recap"]')
        await until('the recap button', () => !recap.disabled)
        recap.click()
        const summary = await until('the summary', () => document.querySelector('[data-test="recap-summary"]')?.textContent.trim())
        document.querySelector('[data-test="recap-copy"]').click()
        await until('the copy', () => copied.length > 0)
        document.querySelector('[data-test="recap-cancel"]').click()
        return { summary, text: copied[0] }
    })",
                               60s);
    ASSERT_TRUE(recap) << recap.error();
    EXPECT_EQ(recap->at("summary"), "2 selected rows");
    // 2 at 6.45 and 2 at 6.6: 4 lots at 6.525, commission 0.5 each.
    EXPECT_EQ(recap->at("text"),
              "Account\tContract\tSide\tQty\tPrice\tCommission\n"
              "A1\tSHFE\\ag\\202501\tbuy\t4\t6.525\t1");

    // Main's Stats page: a price, a depth update, a fill and its order's update from the broker,
    // each through the worker, the local server, the back end and the page to the monitor. The
    // stores that had the order and the fill before the monitor stamped their render; nothing
    // did for the price and the depth.
    auto monitor_open = run.in_window("main", latency_rows_script({}), 40s);
    ASSERT_TRUE(monitor_open) << monitor_open.error();
    const dto::MarketDataSourceIdDto board{dto::MarketDataSourceType::task, "fills-page", "board",
                                           std::nullopt};
    auto depth_generation = mda::md_dom_acquire_source(run.app(), board);
    ASSERT_TRUE(depth_generation) << depth_generation.error().error_msg;
    ASSERT_TRUE(mda::md_dom_reconcile_source(
        run.app(), {board, std::stoull(*depth_generation), 1, {"SHFE\\ag\\202503"}}));
    // The broker serves the depth once the worker has subscribed it.
    ASSERT_TRUE(vkm.frame("user:md_price:subscribe:dom", "202503", 60s));
    vkm.sim.ws_push(
        R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"SHFE-ag-202503",)"
        R"("last":{"p":"6.55","v":1},"timestamp":"1"}})");
    vkm.sim.ws_push(ozmira_sim::vkm::sim_depth_frame("SHFE\\ag\\202503", 1));
    vkm.sim.ws_push(vkm_fill_frame("F-3", "6.7"));
    vkm.sim.ws_push(vkm_filled_order_frame("6.7"));
    const std::map<std::string, std::string> expected{{"prices", "nnnn-nnn"},
                                                      {"depth", "nnnn-nnn"},
                                                      {"orders", "nnnnnnnn"},
                                                      {"fills", "nnnnnnnn"}};
    auto rows = run.in_window("main", latency_rows_script(expected), 90s);
    ASSERT_TRUE(rows) << rows.error();
    for (const auto& [stream, pattern] : expected) expect_latency_row(stream, rows->at(stream));

    // The page's channel drops while Positions shows (empty) and Trade Fills holds three fills;
    // meanwhile an order fills at the broker: its update, the fill and the account's positions
    // reach the back end only. Once the channel is up, the page shows them all.
    auto positions_shown = run.in_window(
        "main", dashboard_tab_script("Positions", R"([data-test="positions-panel"])"), 60s);
    ASSERT_TRUE(positions_shown) << positions_shown.error();
    auto down = run.in_window("main", kChannelDown, 90s);
    ASSERT_TRUE(down) << down.error();
    ASSERT_NE(down->at("refused"), "0");
    namespace trades_state = ozmira_halvo::state::trades_state;
    const auto fills_state = run.app().state<trades_state::TradeFillState>();
    const auto positions_state = run.app().state<trades_state::TraderPositionState>();
    const auto fills_before = trades_state::trade_fill_state_snapshot(*fills_state).last_seq;
    vkm.sim.ws_push(vkm_filled_order_frame("6.8", "C-2", "202503"));
    vkm.sim.ws_push(vkm_fill_frame("F-4", "6.8"));
    vkm.sim.ws_push(vkm_positions_frame(8));
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            return trades_state::trade_fill_state_snapshot(*fills_state).last_seq > fills_before &&
                   !trades_state::trader_positions_snapshot(*positions_state).positions.empty();
        },
        60s));
    ASSERT_TRUE(run.in_window("main", kChannelBackUp, 30s));
    auto caught_up = run.in_window("main", fills_rows_script("6.45,6.6,6.7,6.8"), 90s);
    ASSERT_TRUE(caught_up) << caught_up.error();
    auto position = run.in_window("main", position_row_script("8"), 90s);
    ASSERT_TRUE(position) << position.error();
    EXPECT_EQ(position->at("product"), "ag");
    auto order = run.in_window("main", order_row_script("SHFE\\ag\\202503", "Filled", ""), 90s);
    ASSERT_TRUE(order) << order.error();

    // Fills at the time texts each broker's worker passes on (CTP's at +08:00, VKM's raw UTC,
    // CQG's in UTC), pushed in no time order: every one in the one local form and the latest
    // first, before the four at a time of day alone, which names no instant and shows as written.
    vkm.sim.ws_push(vkm_fill_frame("F-5", "6.91", "2027-01-04T06:48:02.995+08:00"));
    vkm.sim.ws_push(vkm_fill_frame("F-6", "6.92", "2027-01-03T22:47:40.123456"));
    vkm.sim.ws_push(vkm_fill_frame("F-7", "6.93", "2027-01-03T22:47:55.946Z"));
    auto all_seven =
        run.in_window("main", fills_rows_script("6.45,6.6,6.7,6.8,6.91,6.92,6.93"), 90s);
    ASSERT_TRUE(all_seven) << all_seven.error();
    auto timed = run.in_window(
        "main", grid_rows_script("Trade Fills", "trade-fills-panel", {"time", "price"}), 60s);
    ASSERT_TRUE(timed) << timed.error();
    std::map<int, std::map<std::string, std::string>> in_order;
    for (auto& row : grid_rows_of(timed->at("rows"))) in_order[std::stoi(row.at("index"))] = row;
    std::string latest;
    std::multiset<std::string> untimed;
    for (const auto& [index, row] : in_order) {
        const std::string cells = row.at("price") + " " + row.at("time");
        if (index < 3) latest += (latest.empty() ? "" : " | ") + cells;
        if (index >= 3) untimed.insert(cells);
    }
    EXPECT_EQ(latest, "6.91 " + local_grid_time(2027, 1, 3, 22, 48, 2, 995) + " | 6.93 " +
                          local_grid_time(2027, 1, 3, 22, 47, 55, 946) + " | 6.92 " +
                          local_grid_time(2027, 1, 3, 22, 47, 40, 123))
        << timed->at("rows");
    EXPECT_EQ(untimed, (std::multiset<std::string>{"6.45 09:00:00", "6.6 09:00:00", "6.7 09:00:00",
                                                   "6.8 09:00:00"}))
        << timed->at("rows");

    // The connection's trade records are retired: the panel empties.
    ozmira_halvo::services::trades_services::clear_connection_fills_and_positions(
        run.app(), run.connection_id);
    auto emptied = run.in_window("main", fills_rows_script(""), 60s);
    ASSERT_TRUE(emptied) << emptied.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
