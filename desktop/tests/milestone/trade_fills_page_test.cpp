// The trade fills panel of Main's dashboard in headless Chromium, against the back end in this
// process with the real worker and the VKM simulator: fills the broker pushes become rows, a fill
// delivered again with a corrected price patches its row in place (one row, the new price), the
// recap of the two fills copies their sums and quantity-weighted price as tab-separated text, and
// the retirement of the connection's trade records empties the panel.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "page_roads.hpp"
#include "services/trades_services/trade_fill_service.hpp"
#include "services/window_services/window_manager.hpp"

namespace ozmira_milestone_test {
namespace {

TEST(TradeFillsPanelPage, MainsFillsShowPushedFillsPatchARedeliveryAndEmptyOnRetirement) {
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

    // Pushed while the panel is shown: a new fill and the first one again with a corrected price.
    vkm.sim.ws_push(vkm_fill_frame("F-2", "6.6"));
    vkm.sim.ws_push(vkm_fill_frame("F-1", "6.45"));
    auto patched = run.in_window("main", fills_rows_script("6.45,6.6"), 60s);
    ASSERT_TRUE(patched) << patched.error();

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

    // The connection's trade records are retired: the panel empties.
    ozmira_halvo::services::trades_services::clear_connection_fills_and_positions(
        run.app(), run.connection_id);
    auto emptied = run.in_window("main", fills_rows_script(""), 60s);
    ASSERT_TRUE(emptied) << emptied.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
