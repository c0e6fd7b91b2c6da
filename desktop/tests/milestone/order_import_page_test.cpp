// The order import of Main's Orders panel in headless Chromium, against the back end in this
// process with the real worker and the VKM simulator: a CSV file of five orders, one of them for
// an account the window does not offer, picked in the import dialog. The dialog names the bad
// row's reason and sends the other four; the broker receives each, an order alert is armed for
// each, and the audit trail holds each one's sent entry and the bad row's rejection.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_audit_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace orders_state = ozmira_halvo::state::orders_state;
namespace orders_dtos = ozmira_halvo::dtos::orders_dtos;

// Four orders of account A1 and, in the file's fourth row, one of X9, which no connection serves.
const char* const kOrdersCsv =
    "trader_account,contract,order_side,order_type,lots,remaining_lots,price1\n"
    "A1,SHFE\\ag\\202606,buy,limit,2,,4990\n"
    "A1,SHFE\\ag\\202606,sell,limit,3,1,5010\n"
    "X9,SHFE\\ag\\202606,buy,limit,1,,4980\n"
    "A1,SHFE\\ag\\202606,buy,market,1,,\n"
    "A1,SHFE\\ag\\202606,sell,limit,1,,5020\n";

// Opens the import from the shown Orders panel, picks the file as the file chooser hands it to
// the page, answers each row's status once the rows are checked, then sends, confirms where the
// page asks, and answers each row's status once none is still waiting or being sent.
std::string import_script() {
    return R"(async () => {
        const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
        const until = async (what, find) => {
            for (let tries = 0; tries < 1200; tries++) {
                const found = find()
                if (found) return found
                await sleep(50)
            }
            throw new Error('never found ' + what + ': ' + document.body.innerText.slice(0, 1500))
        }
        const shownPanel = () => [...document.querySelectorAll('[data-test="orders-panel"]')]
            .find((p) => p.getBoundingClientRect().width > 0)
        const panel = await until('the shown orders panel', shownPanel)
        panel.querySelector('[data-test="orders-import"]').click()
        const dialog = await until('the import dialog', () => document.querySelector('[data-test="order-import"]'))
        const input = dialog.querySelector('input[data-test="order-import-file"]')
        const picked = new DataTransfer()
        picked.items.add(new File([)" +
           page_json_text(kOrdersCsv) + R"(], 'orders.csv', { type: 'text/csv' }))
        input.files = picked.files
        input.dispatchEvent(new Event('change', { bubbles: true }))
        const statuses = () => [...dialog.querySelectorAll('tr[data-test^="order-import-row-"]')]
            .map((row) => row.getAttribute('data-test').slice('order-import-row-'.length) + '=' +
                row.querySelector('[data-test="order-import-status"]').textContent.trim())
        await until('the checked rows', () => statuses().length === 5)
        const checked = statuses().join('|')
        const notice = [...dialog.querySelectorAll('[data-test="order-import-notice"]')]
            .map((n) => n.textContent.trim()).join('|')
        const send = dialog.ownerDocument.querySelector('[data-test="order-import-send"]')
        const caption = send.textContent.trim()
        const answered = new Set(document.querySelectorAll('.el-message-box__btns .el-button--primary'))
        send.click()
        const done = () => statuses().every((s) => !s.endsWith('=Ready') && !s.endsWith('=Sending…'))
        await until('the sent batch', () => {
            const confirm = [...document.querySelectorAll('.el-message-box__btns .el-button--primary')]
                .find((b) => !answered.has(b))
            if (confirm) { answered.add(confirm); confirm.click() }
            return done()
        })
        return { checked, notice, caption, sent: statuses().join('|') }
    })";
}

// The trail's entries of the import, once it holds `count` of them in a status other than
// "pending".
std::vector<orders_dtos::OrderAuditEventInput> import_outcomes(MilestoneRun& run,
                                                               std::size_t count) {
    const auto audit = run.app().state<orders_state::OrderAuditState>();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        std::vector<orders_dtos::OrderAuditEventInput> outcomes;
        for (const auto& event : audit->events())
            if (event.input.entry_point == "orders_import" && event.input.status != "pending")
                outcomes.push_back(event.input);
        if (outcomes.size() >= count || std::chrono::steady_clock::now() > deadline)
            return outcomes;
        std::this_thread::sleep_for(50ms);
    }
}

TEST(OrderImportPage, AFileOfFiveRowsSendsFourOrdersAndTheTrailHoldsAllFive) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    ASSERT_EQ(open_main_page(run), "");
    auto orders = in_window_eventually(
        run, "main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 20s, 60s);
    ASSERT_TRUE(orders) << orders.error();

    auto imported = run.in_window("main", import_script(), 120s);
    ASSERT_TRUE(imported) << imported.error();
    auto shown = *imported;
    // The bad row is named with its reason before anything is sent; the others wait to go.
    EXPECT_EQ(shown["checked"],
              "2=Ready|3=Ready|4=The account is not available, or more than one connection "
              "serves it|5=Ready|6=Ready");
    EXPECT_EQ(shown["notice"], "These accounts are not available: X9.");
    EXPECT_EQ(shown["caption"], "Send Orders (4)");
    EXPECT_EQ(shown["sent"],
              "2=Sent|3=Sent|4=The account is not available, or more than one connection "
              "serves it|5=Sent|6=Sent");

    // Five entries: each sent order's outcome and the rejected row.
    const auto outcomes = import_outcomes(run, 5);
    ASSERT_EQ(outcomes.size(), 5u);
    std::vector<std::string> sent_ids;
    for (const auto& entry : outcomes) {
        if (entry.status == "rejected") {
            EXPECT_EQ(entry.request_channel, "frontend_import_validation");
            EXPECT_EQ(entry.error_key, "OI0001.unavailableAccount");
            EXPECT_EQ(entry.account, "X9");
            EXPECT_EQ(entry.correlation_id, "import-rejected:SHFE\\ag\\202606");
            continue;
        }
        EXPECT_EQ(entry.status, "sent");
        EXPECT_EQ(entry.request_channel, "frontend_command");
        EXPECT_TRUE(entry.mode.has_value() && !entry.mode->empty());
        ASSERT_TRUE(entry.client_order_id.has_value());
        sent_ids.push_back(*entry.client_order_id);
    }
    ASSERT_EQ(sent_ids.size(), 4u);
    // One batch: the user, "|import|", the batch's id, "|" and each row's number.
    std::set<std::string> rows;
    const auto batch = sent_ids.front().substr(0, sent_ids.front().rfind('|'));
    for (const auto& id : sent_ids) {
        EXPECT_NE(id.find("|import|"), std::string::npos) << id;
        EXPECT_EQ(id.substr(0, id.rfind('|')), batch) << id;
        rows.insert(id.substr(id.rfind('|') + 1));
    }
    EXPECT_EQ(rows, (std::set<std::string>{"2", "3", "5", "6"}));

    // The broker receives each order, and each has its alert armed.
    for (const auto& id : sent_ids)
        EXPECT_TRUE(vkm.frame("user:trade_order:outright:add", id, 30s)) << id;
    const auto alerts = run.app().state<orders_state::OrderAlertState>()->snapshot();
    for (const auto& id : sent_ids)
        EXPECT_TRUE(std::ranges::any_of(alerts.alerts, [&](const auto& held) {
            return held.alert.client_order_id == id;
        })) << id;
}

}  // namespace
}  // namespace ozmira_milestone_test
