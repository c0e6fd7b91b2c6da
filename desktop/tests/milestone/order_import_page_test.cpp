// The order import of Main's Orders panel in headless Chromium, against the back end in this
// process with the real worker and the VKM simulator (which lists SHFE\ag\202606), followed as
// the guide "Import Orders From A CSV File" writes it: a CSV file of five orders, one of them for
// an account the window does not offer, picked in the import dialog. The dialog names the bad
// row's reason and sends the other four; the broker receives each, an order alert is armed for
// each, and the audit trail holds each one's sent entry and the bad row's rejection. A second
// file holds what the guide says is not sent (a contract the connection does not list, a control
// character, an apostrophe before a digit, a value past the header, a contract of 100,000
// characters) beside what it reads (an apostrophe before "+"); chosen twice, then sent, it
// records each refused row once, the long contract cut. A pop-up of Orders opened while nothing
// was connected imports for the account of a connection connected after it opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dock_moves.hpp"
#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"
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

// The simulator as this test's broker: it lists the one contract the files trade.
void list_silver(SimulatedVkm& vkm) {
    ASSERT_TRUE(vkm.sim.set_instruments(
        R"([{"contract_multiplier": 15, "exchange_name": "SHFE", "gtc_enabled": true,
             "product_name": "ag", "product_type": 1, "tick_size": 1,
             "underlying_product_name": ""}])",
        R"({"SHFE\\ag": [{"contract_date": "202606", "tick_size": 1}]})"));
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
    list_silver(vkm);
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    ASSERT_EQ(open_main_page(run), "");
    auto orders = in_window_eventually(
        run, "main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 20s, 60s);
    ASSERT_TRUE(orders) << orders.error();

    auto imported = run.in_window("main", import_script(kOrdersCsv, "orders.csv", 5), 120s);
    ASSERT_TRUE(imported) << imported.error();
    auto shown = *imported;
    EXPECT_EQ(shown["file"], "orders.csv");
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

// Rows the guide says are not sent beside rows it reads: an apostrophe before "+" taken off, one
// before a digit kept; a product the connection does not list; a right-to-left override (U+202E)
// in a contract; a value past the header's last column; a contract of 100,000 characters.
const std::string kLongContract(100'000, 'Q');
const std::string kFaultyCsv =
    "trader_account,contract,order_side,order_type,lots,remaining_lots,price1\n"
    "A1,SHFE\\ag\\202606,buy,limit,2,,'+4990\n"
    "X9,SHFE\\ag\\202606,buy,limit,1,,4980\n"
    "A1,SHFE\\zz\\202606,buy,limit,1,,4990\n"
    "A1,\xE2\x80\xAESHFE\\ag\\202606,buy,limit,1,,4990\n"
    "A1,SHFE\\ag\\202606,buy,limit,1,,'7700\n"
    "A1,SHFE\\ag\\202606,sell,limit,1,,5010,stray\n"
    "A1," +
    kLongContract + ",buy,limit,1,,4990\n";

TEST(OrderImportPage, WhatNoBrokerListsIsRefusedBeforeSendingAndEachRefusalIsRecordedOnce) {
    SimulatedVkm vkm;
    list_silver(vkm);
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(connect_and_attach(run, vkm), "");
    ASSERT_EQ(open_main_page(run), "");
    auto orders = in_window_eventually(
        run, "main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 20s, 60s);
    ASSERT_TRUE(orders) << orders.error();

    auto imported =
        run.in_window("main", import_script(kFaultyCsv, "monday.csv", 7, "monday-again.csv"), 180s);
    ASSERT_TRUE(imported) << imported.error();
    auto shown = *imported;
    const std::string unknown = "The contract is not available for trading";
    const std::string refused =
        "2=Ready|3=The account is not available, or more than one connection serves it|4=" +
        unknown +
        "|5=Cannot be sent: check the value of contract|6=Cannot be sent: check the value of "
        "price1|7=Cannot be sent: the row holds a value past the header’s 7 columns (value 8): "
        "remove it or name its column|8=" +
        unknown;
    EXPECT_EQ(shown["file"], "monday.csv");
    EXPECT_EQ(shown["checked"], refused);
    EXPECT_EQ(shown["again"], refused);
    EXPECT_EQ(shown["notice"],
              "These accounts are not available: X9.|These contracts are not "
              "available for trading: SHFE\\zz\\202606, " +
                  kLongContract +
                  ".|3 rows could not be read. Correct them and import the "
                  "file again.");
    EXPECT_EQ(shown["caption"], "Send Orders (1)");
    EXPECT_EQ(shown["sent"], "2=Sent" + refused.substr(std::string("2=Ready").size()));

    // The one order sent at the price read without its apostrophe; the refused rows recorded once
    // each, though the file was chosen twice, the long contract cut.
    const auto outcomes = import_outcomes(run, 7);
    // Each rejection as its row shows it: the contract, the reason, the account and the price.
    using Rejection = std::tuple<std::string, std::string, std::string, std::string>;
    std::vector<Rejection> rejected;
    std::size_t sent = 0;
    for (const auto& entry : outcomes) {
        if (entry.status == "sent") {
            sent += 1;
            EXPECT_EQ(entry.price, 4990);
            ASSERT_TRUE(entry.client_order_id);
            EXPECT_TRUE(vkm.frame("user:trade_order:outright:add", *entry.client_order_id, 30s));
            continue;
        }
        ASSERT_EQ(entry.status, "rejected");
        rejected.emplace_back(entry.symbol.value_or("-"), entry.error_key.value_or("-"),
                              entry.account.value_or("-"),
                              entry.price ? std::to_string(static_cast<int>(*entry.price)) : "-");
    }
    EXPECT_EQ(sent, 1u);
    std::sort(rejected.begin(), rejected.end());
    const std::string ag = "SHFE\\ag\\202606";
    std::vector<Rejection> expected{
        {ag, "OI0001.unavailableAccount", "X9", "4980"},
        {"SHFE\\zz\\202606", "OI0001.unavailableInstrument", "A1", "4990"},
        {"\xE2\x80\xAE" + ag, "OI0001.invalidRows", "A1", "4990"},
        {ag, "OI0001.invalidRows", "A1", "-"},
        {ag, "OI0001.invalidRows", "A1", "5010"},
        {kLongContract.substr(0, 256) + "…", "OI0001.unavailableInstrument", "A1", "4990"},
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rejected, expected);
}

// A pop-up holding Orders (with Positions and Trade Fills, none of which follows the connections)
// opened while no connection was connected: once the trader connects one from Main's Adapter
// Management, the pop-up's import offers its account, as Main's does, with no reload.
TEST(OrderImportPage, APopUpOpenedWhileNothingWasConnectedImportsForTheAccountConnectedAfter) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const RunConnectionIds ids;
    SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    MilestoneOptions options;
    options.shell_commands = true;
    MilestoneRun run(options);
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(vkm.start_with(try_it_on_a_free_port(OZMIRA_VKM_TRY_IT_SCENARIO)), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader import"), "");

    // The VKM adapter added, connected (its products loaded) and disconnected again.
    auto off = run.in_window("main",
                             card_with_ids(ids, R"(
    await openCard()
    await addVkmSim(vkm, )" + std::to_string(vkm.port()) +
                                                    R"()
    await connectRow(vkm)
    await productsRead(vkm, 'Ready')
    return { status: await disconnectRow(vkm) }
)"),
                             180s);
    ASSERT_TRUE(off) << off.error();

    // The Dashboard's group of Orders, Positions and Trade Fills popped out.
    auto dashboard = run.in_window("main", show_main_page_script("Dashboard"), 60s);
    ASSERT_TRUE(dashboard) << dashboard.error();
    auto pressed = run.in_window("main", pop_out_group_script("Orders, Positions, Trade Fills"));
    ASSERT_TRUE(pressed) << pressed.error();
    const auto popup = new_popup_label(run);
    ASSERT_NE(popup, "") << "no popup window was built";
    ASSERT_EQ(run.attach_window(popup), "");
    auto arrived = run.in_window(popup, dock_tabs_script("Orders, Positions, Trade Fills"), 90s);
    ASSERT_TRUE(arrived) << arrived.error();
    auto quiet = run.in_window("main", no_move_message_script(), 90s);
    ASSERT_TRUE(quiet) << quiet.error();

    // Connected again from Main.
    auto on = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    return { status: await connectRow(vkm), products: await productsRead(vkm, 'Ready') }
)"),
                            180s);
    ASSERT_TRUE(on) << on.error();

    const std::string csv =
        "trader_account,contract,order_side,order_type,lots,price1\n"
        "A1,SHFE\\ag\\202606,buy,limit,1,4990\n"
        "A1,SHFE\\ag\\202606,buy,limit,2,4980\n";
    auto imported =
        run.in_window(popup, import_script(csv, "popup.csv", 2, "", /*until_ready=*/true), 180s);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->at("checked"), "2=Ready|3=Ready") << imported->at("notice");
    EXPECT_EQ(imported->at("notice"), "");
    EXPECT_EQ(imported->at("caption"), "Send Orders (2)");
    EXPECT_EQ(imported->at("sent"), "2=Sent|3=Sent");
    const auto outcomes = import_outcomes(run, 2);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& entry : outcomes) {
        EXPECT_EQ(entry.status, "sent");
        EXPECT_EQ(entry.account, "A1");
    }
}

// On CTP, the broker the README has the bridge stand-in play (its fixed fronts: run under the
// README roads' lock). Before the day's statement is acknowledged, a row of its account names the
// readiness it waits for, and only an account the window does not offer is listed as not
// available. Once acknowledged, a product its catalogue does not list and a price off the
// contract's tick, zero or negative are refused before the batch is confirmed (a price in the
// worker's own words, naming the price and the tick its catalogue gives), and the contract it
// lists goes.
TEST(OrderImportPage, OnCtpTheRowsWaitForTheStatementThenGoOrAreRefusedByTheirContractAndPrice) {
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.sign_in_and_connect_ctp(/*acknowledge=*/false), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(open_main_page(run), "");
    auto orders = in_window_eventually(
        run, "main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 20s, 60s);
    ASSERT_TRUE(orders) << orders.error();

    const std::string waiting_csv =
        "trader_account,contract,order_side,order_type,lots,price1\n"
        "100001,SHFE\\ag\\202606,buy,limit,1,7790\n"
        "A9,SHFE\\ag\\202606,buy,limit,1,7790\n";
    auto waited = run.in_window("main", import_script(waiting_csv, "waiting.csv", 2), 120s);
    ASSERT_TRUE(waited) << waited.error();
    const std::string held =
        "2=Trading: settlement acknowledgement required|3=The account is not available, or more "
        "than one connection serves it";
    EXPECT_EQ(waited->at("checked"), held);
    EXPECT_EQ(waited->at("notice"), "These accounts are not available: A9.");
    EXPECT_EQ(waited->at("sent"), held);

    ASSERT_EQ(run.acknowledge_ctp_statement(), "");
    // A buy at 7790, below every bid of the scenario, rests at the broker; SHFE\ag's tick is 1.
    const std::string csv =
        "trader_account,contract,order_side,order_type,lots,price1\n"
        "100001,SHFE\\zz\\202606,buy,limit,1,7790\n"
        "100001,SHFE\\ag\\202606,buy,limit,1,7790\n"
        "100001,SHFE\\ag\\202606,buy,limit,1,7790.5\n"
        "100001,SHFE\\ag\\202606,buy,limit,1,0\n"
        "100001,SHFE\\ag\\202606,buy,limit,1,-5\n";
    auto imported = run.in_window("main", import_script(csv, "ctp.csv", 5), 120s);
    ASSERT_TRUE(imported) << imported.error();
    auto shown = *imported;
    const std::string refused =
        "|4=Cannot be sent: The price 7790.5 is not a whole number of ticks of 1. Enter a price on "
        "a tick.|5=Cannot be sent: The price 0 is not above zero. Enter a price of one tick of 1 "
        "or more.|6=Cannot be sent: The price -5 is not above zero. Enter a price of one tick of 1 "
        "or more.";
    EXPECT_EQ(shown["checked"], "2=The contract is not available for trading|3=Ready" + refused);
    EXPECT_EQ(shown["notice"],
              "These contracts are not available for trading: SHFE\\zz\\202606.|3 rows break a "
              "rule of the Order Entry ticket; each row says which. Correct them and import the "
              "file again.");
    EXPECT_EQ(shown["sent"], "2=The contract is not available for trading|3=Sent" + refused);
}

}  // namespace
}  // namespace ozmira_milestone_test
