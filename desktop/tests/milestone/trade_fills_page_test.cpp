// The trade fills panel of Main's dashboard in headless Chromium, against the back end in this
// process with the real worker and the VKM simulator: fills the broker pushes become rows, a new
// one sounding the fill tone once, a fill delivered again with a corrected price patches its row
// in place (one row, the new price) and sounds none, the recap of the two fills copies their sums
// and quantity-weighted price as tab-separated text, the latency monitor on Main's Stats page
// shows the five hops of a price, an order update and a fill from the broker, and the retirement of
// the connection's trade records empties the panel.
#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_roads.hpp"
#include "services/trades_services/trade_fill_service.hpp"
#include "services/window_services/window_manager.hpp"

namespace ozmira_milestone_test {
namespace {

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

// Shows Main's Stats page and answers once every stream named shows its five hops and total,
// each stream's six cells comma-separated.
std::string latency_rows_script(const std::vector<std::string>& streams) {
    std::string names;
    for (const auto& stream : streams) names += (names.empty() ? "" : ",") + page_json_text(stream);
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const cells = (stream) => [...document.querySelectorAll(
            `[data-test="latency-monitor"] [data-latency-stream="${stream}"] [data-hop]`)]
            .map((cell) => cell.textContent.trim())
        const streams = [)" +
           names + R"(]
        let last = {}
        for (let tries = 0; tries < 1200; tries++) {
            const entry = [...document.querySelectorAll('.el-menu-item')].find(
                (item) => item.textContent.trim() === 'Stats')
            if (entry && !entry.classList.contains('is-active')) entry.click()
            last = Object.fromEntries(streams.map((stream) => [stream, cells(stream).join(',')]))
            const shown = document.querySelector('[data-test="latency-monitor"]')
            if (shown && streams.every((stream) => /^(-?\d+,){5}-?\d+$/.test(last[stream])))
                return last
            await sleep(50)
        }
        throw new Error('the monitor showed ' + JSON.stringify(last))
    })";
}

// The broker's update of the order of the fills (C-1, bought 2 lots), filled at `price`.
std::string vkm_filled_order_frame(const std::string& price) {
    return R"({"type":"pbOrderInfo","response_code":0,"result":{"user_id":"U1","trader_account":"A1",)"
           R"("exchange_name":"SHFE","contract_name":"ag","contract_date":"202501","order_id":"VKM-1",)"
           R"("client_order_id":"C-1","order_status":2,"order_type":1,"order_side":1,"lots":2,)"
           R"("amount_filled":2,"price_1":")" +
           price + R"(","average_price":")" + price +
           R"(","open_close":0,"hedge_flag":1,"broker_contract_symbol":"",)"
           R"("exchange_update_time":"09:00:01","insert_time":"09:00:00"}})";
}

// The five hops and the total the monitor shows for a stream: each hop a whole number of
// milliseconds, never negative on one machine's clock, and together the total.
void expect_hops_add_up(const std::string& stream, const std::string& cells) {
    SCOPED_TRACE(stream + ": " + cells);
    std::vector<long> values;
    for (std::string_view rest = cells; !rest.empty();) {
        const auto comma = rest.find(',');
        const auto text = rest.substr(0, comma);
        long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        ASSERT_TRUE(ec == std::errc() && end == text.data() + text.size());
        values.push_back(value);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    ASSERT_EQ(values.size(), 6u);
    long sum = 0;
    for (std::size_t hop = 0; hop < 5; ++hop) {
        EXPECT_GE(values[hop], 0) << "hop " << hop;
        sum += values[hop];
    }
    EXPECT_EQ(sum, values[5]);
}

TEST(TradeFillsPanelPage, MainsFillsSoundPatchShowTheirLatencyAndEmptyOnRetirement) {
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

    // Main's Stats page: a price, a fill and its order's update from the broker, each through
    // the worker, the local server, the back end and the page to the monitor.
    auto monitor_open = run.in_window("main", latency_rows_script({}), 40s);
    ASSERT_TRUE(monitor_open) << monitor_open.error();
    vkm.sim.ws_push(
        R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"SHFE-ag-202503",)"
        R"("last":{"p":"6.55","v":1},"timestamp":"1"}})");
    vkm.sim.ws_push(vkm_fill_frame("F-3", "6.7"));
    vkm.sim.ws_push(vkm_filled_order_frame("6.7"));
    auto hops = run.in_window("main", latency_rows_script({"prices", "orders", "fills"}), 60s);
    ASSERT_TRUE(hops) << hops.error();
    for (const char* stream : {"prices", "orders", "fills"})
        expect_hops_add_up(stream, hops->at(stream));

    // The connection's trade records are retired: the panel empties.
    ozmira_halvo::services::trades_services::clear_connection_fills_and_positions(
        run.app(), run.connection_id);
    auto emptied = run.in_window("main", fills_rows_script(""), 60s);
    ASSERT_TRUE(emptied) << emptied.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
