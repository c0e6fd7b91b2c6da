// The trading account panels in headless Chromium, against the back end in this process with the
// real worker and the VKM simulator. The order entry ticket of Main's dashboard: an account that
// two connections serve offers both as routers and sends nothing until one is picked; the order
// then reaches the broker through the picked connection, routed by the ticket's account. The
// accounts panel of a pop-up: it shows the summary's rows and follows the summary's update.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/window_services/window_manager.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace registry_state = ozmira_halvo::state::trading_account_state;

std::string ticket_json(const std::string& text) {
    return ozmira_shared::codec::write_text(text).value_or("\"\"");
}

// Fills the ticket for account A1 and tries to send before and after picking `router`; answers
// the problem shown before the pick, the routers offered and whether the button was enabled.
std::string ticket_script(const std::string& router) {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const until = async (what, find) => {
            for (let tries = 0; tries < 600; tries++) {
                const found = find()
                if (found) return found
                await sleep(50)
            }
            throw new Error('never found ' + what + ': ' + document.body.innerText.slice(0, 1500))
        }
        const panel = await until('the ticket', () => document.querySelector('[data-test="order-entry-panel"]'))
        const field = (test) => panel.querySelector(`input[data-test="${test}"]`) ??
            panel.querySelector(`[data-test="${test}"] input`)
        const type = (test, value) => {
            const input = field(test)
            input.value = value
            input.dispatchEvent(new Event('input', { bubbles: true }))
            input.dispatchEvent(new Event('change', { bubbles: true }))
        }
        const choose = async (test, label) => {
            panel.querySelector(`[data-test="${test}"] .el-select__wrapper`).click()
            const option = await until(label + ' in ' + test, () =>
                [...document.querySelectorAll('.el-select-dropdown__item')].find(
                    (item) => item.textContent.trim() === label && item.offsetParent !== null))
            option.click()
            // The list closes with a transition: it stays in view a moment.
            await sleep(500)
        }
        await until('account A1 offered', () => {
            panel.querySelector('[data-test="order-account"] .el-select__wrapper').click()
            return [...document.querySelectorAll('.el-select-dropdown__item')].find(
                (item) => item.textContent.trim() === 'A1' && item.offsetParent !== null)
        })
        document.body.click()
        await sleep(100)
        type('order-instrument', 'SHFE\\ag\\202606')
        type('order-price', '6.93')
        await choose('order-account', 'A1')
        // The simulated broker's code table maps an explicit open, not the automatic choice.
        await choose('order-open-close', 'open')
        const problem = await until('the router hint', () =>
            panel.querySelector('[data-test="order-problem"]')?.textContent.trim())
        const before = panel.querySelector('[data-test="order-submit"]').disabled
        panel.querySelector('[data-test="order-router"] .el-select__wrapper').click()
        await sleep(200)
        const routers = [...document.querySelectorAll('.el-select-dropdown__item')]
            .filter((item) => item.offsetParent !== null)
            .map((item) => item.textContent.trim())
        document.body.click()
        await sleep(100)
        await choose('order-router', )" +
           ticket_json(router) + R"()
        await until('the send button', () => !panel.querySelector('[data-test="order-submit"]').disabled)
        panel.querySelector('[data-test="order-submit"]').click()
        const confirm = await until('the confirmation', () =>
            document.querySelector('.el-message-box__btns .el-button--primary'))
        confirm.click()
        return { problem, disabledBefore: String(before), routers: routers.join(',') }
    })";
}

TEST(OrderTicketPage, AnAccountOfTwoConnectionsIsSentThroughThePickedRouter) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");
    // A second connection serves A1 too ("a-two" sorts before the VKM connection's id).
    auto registry = run.app().state<registry_state::TradingAccountState>();
    registry->trading_account_replace_all({registry_state::AccountOwnerKey::Source::connection,
                                           registry_state::TessaroKind::cqg, "a-two", "trader"},
                                          {"A1"});

    ASSERT_TRUE(ozmira_halvo::services::window_services::open_app_window(
        run.app(), std::nullopt, "main", "/main", std::nullopt));
    const auto main_url = run.attach_url("main");
    ASSERT_NE(main_url, "");
    (void)run.in_page("async () => { location.assign(" + ticket_json(main_url) + "); return {} }",
                      10s);

    // Main's page comes up with its dashboard, the ticket's tab is brought forward, and the ticket
    // is filled and sent once.
    std::string waiting;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto shown = run.in_window("main", R"(async () => {
                    for (let tries = 0; tries < 200; tries++) {
                        if (document.querySelector('[data-test="order-entry-panel"]')) return {}
                        // The dashboard's group shows another of its tabs first.
                        const tab = [...document.querySelectorAll('.dv-tab')].find(
                            (t) => t.textContent.replace('×', '').trim() === 'Order Entry')
                        tab?.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
                        tab?.click()
                        await new Promise((r) => setTimeout(r, 50))
                    }
                    throw new Error('no ticket yet: ' + location.href + ' ' +
                        document.body.innerText.slice(0, 800) + ' PANELS ' +
                        [...document.querySelectorAll('[data-unknown-panel], .dv-view')].map(
                            (e) => e.getAttribute('data-unknown-panel') ?? e.className).join(','))
                })",
                                       20s);
            if (!shown) waiting = shown.error();
            return shown.has_value();
        },
        60s))
        << waiting;
    auto sent = run.in_window("main", ticket_script(run.connection_id), 120s);
    ASSERT_TRUE(sent) << sent.error();
    auto shown = *sent;
    EXPECT_EQ(shown["problem"], "Select router");
    EXPECT_EQ(shown["disabledBefore"], "true");
    EXPECT_EQ(shown["routers"], "a-two," + run.connection_id);

    // The broker receives the order of the picked connection, for the ticket's account.
    const auto frame = vkm.frame("user:trade_order:outright:add", R"("trader_account":"A1")", 60s);
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->text.find(R"("lots":1)"), std::string::npos) << frame->text;
}

// The accounts column of the pop-up's grid once it shows `count` rows, joined by commas.
std::string accounts_rows_script(int count) {
    return R"(async () => {
        let last = ''
        for (let tries = 0; tries < 600; tries++) {
            const cells = [...document.querySelectorAll(
                '[data-test="accounts-panel"] .ag-cell[col-id="account"]')]
            last = cells.map((c) => c.textContent.trim()).sort().join(',')
            if (cells.length === )" +
           std::to_string(count) + R"() {
                const status = [...document.querySelectorAll(
                    '[data-test="accounts-panel"] .ag-cell[col-id="status"]')]
                return { accounts: last, statuses: String(status.length) }
            }
            await new Promise((r) => setTimeout(r, 50))
        }
        throw new Error('the grid showed ' + last + ': ' + document.body.innerText.slice(0, 800))
    })";
}

TEST(AccountsPanelPage, APopUpsAccountsPanelShowsTheSummaryAndFollowsItsUpdate) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    ASSERT_EQ(run.attach_page(), "");

    // The page opens a pop-up whose one panel is the accounts panel.
    const std::string layout =
        R"({"grid":{"root":{"type":"branch","data":[{"type":"leaf","data":{"views":["acc"],)"
        R"("activeView":"acc","id":"1"},"size":800}],"size":600},"width":800,"height":600,)"
        R"("orientation":"HORIZONTAL"},"panels":{"acc":{"id":"acc","contentComponent":"accounts",)"
        R"("tabComponent":"EditableTab","title":"Accounts"}},"activeGroup":"1"})";
    auto opened = run.in_page(R"(async () => ({ reply: JSON.stringify(
        await window.__OZMIRA_SHELL__.invoke('open_window', { request: {
            label: 'popup-acc-1', title: 'Accounts', url: '/popup?layoutKey=acc',
            width: 800, height: 600, persistWorkspace: true,
            dockviewLayouts: { acc: )" +
                              layout + R"( } } })) }))");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->at("reply"), R"({"result":{"label":"popup-acc-1"}})");

    // The page's tab goes on to the pop-up's page.
    const auto popup_url = run.attach_url("popup-acc-1");
    ASSERT_NE(popup_url, "");
    (void)run.in_page("async () => { location.assign(" + ticket_json(popup_url) + "); return {} }",
                      10s);

    std::map<std::string, std::string> shown;
    std::string waiting;
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            auto rows = run.in_window("popup-acc-1", accounts_rows_script(1), 40s);
            if (rows) shown = *rows;
            if (!rows) waiting = rows.error();
            return rows.has_value();
        },
        120s))
        << waiting;
    EXPECT_EQ(shown["accounts"], "A1");
    EXPECT_EQ(shown["statuses"], "1");

    // The registry gives the connection a second account: the summary's next table has its row.
    auto registry = run.app().state<registry_state::TradingAccountState>();
    registry->trading_account_replace_all(
        {registry_state::AccountOwnerKey::Source::session, registry_state::TessaroKind::vkm,
         run.connection_id, "trader"},
        {"A1", "A2"});
    auto followed = run.in_window("popup-acc-1", accounts_rows_script(2), 60s);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->at("accounts"), "A1,A2");
}

}  // namespace
}  // namespace ozmira_milestone_test
