// The README's road with the bundled VKM simulator, as a person follows it: the simulator program
// started with tools/sim/vkm/try_it.json (on its port 18443), a sign-in from the Login page, Add
// Adapter in Main's Adapter Management with the README's values, Connect, and an order from the
// Dashboard's Order Entry ticket (account A1, SHFE\ag\202606, Limit, Day, price 5000, Buy). The
// simulator fills it, and Main shows the fill in Trade Fills and the position in Positions.
#include <gtest/gtest.h>

#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// The README's order in the ticket: account A1, the instrument typed, Limit and Day as they come,
// price 5000, Buy as it comes; Buy pressed and the order confirmed. Answers the ticket's choices
// as they were sent and the caption of the button pressed.
std::string readme_order_script() {
    return order_ticket_script(R"(
    const account = await until('account A1 offered', () => {
        panel.querySelector('[data-test="order-account"] .el-select__wrapper').click()
        return [...document.querySelectorAll('.el-select-dropdown__item')].find(
            (item) => item.textContent.trim() === 'A1' && item.offsetParent !== null)
    })
    account.click()
    await sleep(500)
    type('order-instrument', 'SHFE\\ag\\202606')
    type('order-price', '5000')
    const side = [...panel.querySelectorAll('[data-test="order-side"] label')].find(
        (label) => label.textContent.trim() === 'Buy')
    side.click()
    const submit = panel.querySelector('[data-test="order-submit"]')
    await until('the Buy button enabled: ' + (panel.querySelector('[data-test="order-problem"]')?.textContent ?? ''),
        () => !submit.disabled)
    const choices = { type: shown('order-type'), tif: shown('order-tif'), caption: submit.textContent.trim() }
    submit.click()
    const confirm = await until('the confirmation', () =>
        document.querySelector('.el-message-box__btns .el-button--primary'))
    confirm.click()
    return choices
)");
}

// Brings Main's "Positions" tab forward and answers its first row once the grid shows one whose
// buys are `buys`: the product and the buys as shown.
std::string position_row_script(const std::string& buys) {
    return R"(async () => {
        let last = ''
        let product
        let bought
        for (let tries = 0; tries < 600; tries++) {
            const tab = [...document.querySelectorAll('.dv-tab')].find(
                (t) => t.textContent.replace('×', '').trim() === 'Positions')
            // A tab behind another keeps its panel in the page, drawn at no size.
            const shown = document.querySelector('[data-test="positions-panel"]')?.getBoundingClientRect().width > 0
            if (tab && !shown) {
                tab.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                tab.click()
            }
            const panel = document.querySelector('[data-test="positions-panel"]')
            // The grid draws only the columns in view: it is scrolled until each has been seen.
            const cell = (col) => panel?.querySelector(`.ag-row[row-index="0"] .ag-cell[col-id="${col}"]`)?.textContent.trim()
            product ??= cell('product')
            bought ??= cell('buys')
            for (const viewport of panel?.querySelectorAll('.ag-grid-viewport') ?? [])
                viewport.scrollLeft = (viewport.scrollLeft + 100) % 2000
            last = String(product) + ' ' + String(bought)
            if (product && bought === )" +
           page_json_text(buys) + R"() return { product, buys: bought }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('the positions grid showed ' + last + ': ' + document.body.innerText.slice(0, 600))
    })";
}

// The fills grid's contract column, brought into view.
constexpr const char* kFillContract = R"(async () => {
    const panel = document.querySelector('[data-test="trade-fills-panel"]')
    for (let tries = 0; tries < 200; tries++) {
        for (const viewport of panel.querySelectorAll('.ag-grid-viewport, .ag-center-cols-viewport, .ag-body-horizontal-scroll-viewport, .ag-header-viewport'))
            viewport.scrollLeft = 0
        const contract = panel.querySelector('.ag-row[row-index] .ag-cell[col-id="contract"]')?.textContent.trim()
        if (contract) return { contract }
        await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error('no contract cell: ' + panel.innerText.slice(0, 600))
})";

TEST(ReadmeVkmRoad, AnOrderFromTheTicketIsFilledAndMainShowsItsFillAndPosition) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    // The simulator exactly as the README starts it.
    VkmSimProcess sim;
    ASSERT_EQ(sim.start(OZMIRA_VKM_TRY_IT_SCENARIO), "");
    ASSERT_EQ(sim.port(), 18443);
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");

    // Adapter Management, Add Adapter with the README's values, Save; the row selected and
    // connected: "Loaded" and "Connected".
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
            if (status.includes('Loaded') && status.includes('Connected')) return { status }
            await sleep(50)
        }
        throw new Error('never connected: ' + notices() + ' ' +
            row('vkm1')?.querySelector('[data-test="cell-status"]')?.textContent)
    )"),
                                   180s);
    ASSERT_TRUE(connected) << connected.error();

    // The Dashboard's Order Entry ticket: the README's order, sent and confirmed.
    auto ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    auto sent = run.in_window("main", readme_order_script(), 120s);
    EXPECT_EQ(sent->at("type"), "Limit");
    EXPECT_EQ(sent->at("tif"), "day");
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
}

}  // namespace
}  // namespace ozmira_milestone_test
