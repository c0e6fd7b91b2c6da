// The README's road with the bundled CQG simulator, as a person follows it: the simulator program
// started with tools/sim/cqg/try_it.json (on its port 18444), a sign-in from the Login page, Add
// Adapter in Main's Adapter Management with the README's values, Connect (its products loaded),
// CME\ES\202703 added to the Dashboard's Watchlist with the simulator's price and its status, its
// book in the Market Depth ladder, and two orders from the Order Entry ticket (account A1,
// CME\ES\202703, Limit, Day, Buy): the ticket shows the simulator's price, the first order at 5000
// fills at that average price and Main shows the fill in Trade Fills, dated by the day it traded
// on; the second at 4990 rests, and the trader cancels it from the Orders panel. Then the README's
// restart: a buy at 4980 rests; the program started again over the same files, signed in and
// connected again (its products loaded with the Connect), shows it working in Orders at the time
// it was sent, beside the day's filled and cancelled orders, each under the client order id it was
// placed with, and the day's fill in Trade Fills on its trading day, as the simulator, still
// running, tells the new connection. Past the README:
// the working buy amended to 4981, a Disconnect and Connect of the adapter, and each order is still
// its one row, under its own client order id and contract, and the amended one is cancelled; a buy
// at 4980 sent then rests, as every order after the simulator's first does whatever the logon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

// Today's UTC calendar date as the Trade Fills grid shows a trade date.
std::string utc_day_text() {
    using namespace std::chrono;
    const year_month_day day{floor<days>(system_clock::now())};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

TEST(ReadmeCqgRoad, AnOrderFromTheTicketIsFilledAndARestingOneIsCancelledFromTheOrdersPanel) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    // The program's files, which its restart reads again; the first run ends with the quit.
    ozmira_desktop_test::TempDir home;
    MilestoneOptions options;
    options.home = home.path();
    auto first = std::make_unique<MilestoneRun>(options);
    MilestoneRun& run = *first;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    // The simulator exactly as the README starts it.
    SimProcess sim(OZMIRA_CQG_SIM_PROGRAM);
    ASSERT_EQ(sim.start_on_fixed_port(OZMIRA_CQG_TRY_IT, 18444), "");
    ASSERT_EQ(sim.port(), 18444);
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");

    // Adapter Management, Add Adapter with the README's values, Save; the row selected and
    // connected, its products loading with the Connect.
    auto connected = run.in_window("main", adapter_card_script(R"(
        await openCard()
        await addCqg({ id: 'cqg1', name: 'CQG simulator', username: 'trader', password: 's3cret',
                       host: 'ws://127.0.0.1', port: '18444' })
        if (document.querySelector('[data-test="create-dialog"] form'))
            throw new Error('the dialog stayed open: ' + notices())
        const status = await connectRow('cqg1')
        return { status, products: await productsRead('cqg1', 'Ready') }
    )"),
                                   180s);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_NE(connected->at("status").find("Connected"), std::string::npos)
        << connected->at("status");

    // The Dashboard's Watchlist: the instrument added, with the simulator's price.
    auto watched = run.in_window("main", watchlist_row_script("CME\\ES\\202703"), 120s);
    ASSERT_TRUE(watched) << watched.error();
    EXPECT_EQ(watched->at("bid"), "4999.75");
    EXPECT_EQ(watched->at("ask"), "5000.25");
    EXPECT_EQ(watched->at("last"), "5000");
    // Its instrument status: the contract trading.
    auto status =
        run.in_window("main", watchlist_cell_script("CME\\ES\\202703", "status", "0"), 120s);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->at("text"), "0");
    // Market Depth in Main's sidebar: the contract's book, five levels a side out from the best
    // bid and ask, and the best-price buttons offered.
    auto ladder = run.in_window("main", ladder_levels_script("CME\\ES\\202703"), 120s);
    ASSERT_TRUE(ladder) << ladder.error();
    EXPECT_EQ(ladder->at("account"), "A1");
    EXPECT_EQ(ladder->at("bids"), "4999.75 5, 4999.50 10, 4999.25 15, 4999.00 20, 4998.75 25");
    EXPECT_EQ(ladder->at("asks"), "5000.25 5, 5000.50 10, 5000.75 15, 5001.00 20, 5001.25 25");
    EXPECT_EQ(ladder->at("buyAsk"), "true");
    EXPECT_EQ(ladder->at("sellBid"), "true");
    // The Dashboard's Order Entry ticket: the README's first order, priced at the market.
    auto ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    // The fill is dated by the day it trades on, whichever side of midnight the order goes out.
    const std::string day_sent = utc_day_text();
    auto sent =
        run.in_window("main", ticket_order_script("A1", "CME\\ES\\202703", "5000", true), 120s);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->at("type"), "Limit");
    EXPECT_EQ(sent->at("tif"), "Day");
    EXPECT_EQ(sent->at("caption"), "Buy");
    EXPECT_EQ(sent->at("quote"), "Bid 4999.75 · Ask 5000.25 · Last 5000");

    // Filled at once at its price: the fill in Trade Fills.
    auto fills = run.in_window("main", fills_rows_script("5000"), 120s);
    ASSERT_TRUE(fills) << fills.error();
    EXPECT_EQ(fills->at("rows"), "1");
    auto contract = run.in_window("main", kFillContract, 30s);
    ASSERT_TRUE(contract) << contract.error();
    EXPECT_EQ(contract->at("contract"), "CME\\ES\\202703");
    // The fill at the time CQG stamped it, on the trading day it happened, its order with nothing
    // left.
    const std::vector<std::string> fill_columns{"time", "tradeDate"};
    auto fill_rows = run.in_window(
        "main", grid_rows_script("Trade Fills", "trade-fills-panel", fill_columns), 60s);
    ASSERT_TRUE(fill_rows) << fill_rows.error();
    const std::string day_read = utc_day_text();
    const auto filled = grid_rows_of(fill_rows->at("rows"));
    ASSERT_EQ(filled.size(), 1u) << fill_rows->at("rows");
    EXPECT_TRUE(filled[0].at("time").starts_with("20")) << fill_rows->at("rows");
    const std::string trade_date = filled[0].at("tradeDate");
    EXPECT_TRUE(trade_date == day_sent || trade_date == day_read)
        << fill_rows->at("rows") << " sent on " << day_sent << ", read on " << day_read;
    const std::vector<std::string> order_columns{"status", "time", "remaining"};
    auto order_rows =
        run.in_window("main", grid_rows_script("Orders", "orders-panel", order_columns), 60s);
    ASSERT_TRUE(order_rows) << order_rows.error();
    const auto orders = grid_rows_of(order_rows->at("rows"));
    ASSERT_EQ(orders.size(), 1u) << order_rows->at("rows");
    EXPECT_EQ(orders[0].at("status"), "Filled");
    EXPECT_TRUE(orders[0].at("time").starts_with("20")) << order_rows->at("rows");
    EXPECT_EQ(orders[0].at("remaining"), "0");

    // The second order rests; the trader cancels it from the Orders panel.
    auto again = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(again) << again.error();
    auto resting =
        run.in_window("main", ticket_order_script("A1", "CME\\ES\\202703", "4990"), 120s);
    ASSERT_TRUE(resting) << resting.error();
    // Working with its whole lot remaining.
    bool working_seen = false;
    for (int tries = 0; tries < 600 && !working_seen; ++tries) {
        auto working =
            run.in_window("main", grid_rows_script("Orders", "orders-panel", order_columns), 60s);
        ASSERT_TRUE(working) << working.error();
        const auto rows = grid_rows_of(working->at("rows"));
        const auto found = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
            return row.at("status") == "Working";
        });
        if (found == rows.end()) continue;
        EXPECT_EQ(found->at("remaining"), "1") << working->at("rows");
        working_seen = true;
    }
    EXPECT_TRUE(working_seen);
    auto cancelled =
        run.in_window("main", cancel_order_row_script("CME\\ES\\202703", "Working"), 120s);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->at("after"), "Cancelled");
    // Still one fill: the cancelled order traded nothing.
    auto still = run.in_window("main", fills_rows_script("5000"), 60s);
    ASSERT_TRUE(still) << still.error();
    // The filled order at its average price (read once no order is to be cancelled any more: the
    // grid is scrolled across to that column).
    auto averaged = run.in_window(
        "main", grid_rows_script("Orders", "orders-panel", {"status", "averagePrice"}), 60s);
    ASSERT_TRUE(averaged) << averaged.error();
    const auto settled = grid_rows_of(averaged->at("rows"));
    const auto filled_order = std::find_if(settled.begin(), settled.end(), [](const auto& row) {
        return row.at("status") == "Filled";
    });
    ASSERT_NE(filled_order, settled.end()) << averaged->at("rows");
    EXPECT_EQ(filled_order->at("averagePrice"), "5000") << averaged->at("rows");

    // An instrument CQG does not know is refused, and the trader reads the refusal.
    ASSERT_TRUE(run.in_window("main", expect_error_notice_script("OR2104"), 30s));
    auto unknown = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(unknown) << unknown.error();
    auto unlisted = run.in_window("main", ticket_order_script("A1", "ag2606", "5000"), 120s);
    ASSERT_TRUE(unlisted) << unlisted.error();
    auto refused = run.in_window("main", take_error_notice_script("OR2104"), 60s);
    ASSERT_TRUE(refused) << refused.error();
    // The session knows no contract of that symbol: the order is refused before it is sent.
    EXPECT_NE(refused->at("notice").find("\\ag2606\\"), std::string::npos) << refused->at("notice");

    // Back in the Order Entry tab, a buy at 4980 rests working at the simulator.
    auto last_ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(last_ticket) << last_ticket.error();
    auto away = run.in_window("main", ticket_order_script("A1", "CME\\ES\\202703", "4980"), 120s);
    ASSERT_TRUE(away) << away.error();
    auto rests =
        run.in_window("main", order_row_script("CME\\ES\\202703", "Working", "4980"), 120s);
    ASSERT_TRUE(rests) << rests.error();
    // The day's orders as they stand, each at the time it was sent.
    // Each under the client order id it was placed with, which a re-read keeps.
    const std::vector<std::string> day_columns{"status", "price", "time", "clientOrderId"};
    const auto rows_by_status = [](const std::string& rows) {
        std::map<std::string, std::map<std::string, std::string>> by_status;
        for (auto row : grid_rows_of(rows)) {
            row.erase("id");
            by_status[row.at("status")] = std::move(row);
        }
        return by_status;
    };
    auto day_rows =
        run.in_window("main", grid_rows_script("Orders", "orders-panel", day_columns), 60s);
    ASSERT_TRUE(day_rows) << day_rows.error();
    const auto day = rows_by_status(day_rows->at("rows"));
    ASSERT_EQ(day.size(), 3u) << day_rows->at("rows");
    ASSERT_TRUE(day.contains("Working") && day.contains("Filled") && day.contains("Cancelled"))
        << day_rows->at("rows");
    EXPECT_EQ(day.at("Working").at("price"), "4980");

    // No error notice on the whole road.
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();

    // The program quits and starts again, the simulator still running: the trader signs in again,
    // connects the adapter again from Adapter Management (its products load with the Connect).
    first.reset();
    MilestoneRun restarted(options);
    ASSERT_EQ(restarted.failure(), "");
    ASSERT_EQ(restarted.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(restarted, "trader one"), "");
    auto reconnected = restarted.in_window("main", adapter_card_script(R"(
        await openCard()
        const status = await connectRow('cqg1')
        return { status }
    )"),
                                           180s);
    ASSERT_TRUE(reconnected) << reconnected.error();
    // The buy still working, at the time it was sent, beside the day's filled and cancelled
    // orders; the day's fill in Trade Fills.
    auto dashboard = restarted.in_window(
        "main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 60s);
    ASSERT_TRUE(dashboard) << dashboard.error();
    auto still_working =
        restarted.in_window("main", order_row_script("CME\\ES\\202703", "Working", "4980"), 120s);
    ASSERT_TRUE(still_working) << still_working.error();
    auto again_rows =
        restarted.in_window("main", grid_rows_script("Orders", "orders-panel", day_columns), 60s);
    ASSERT_TRUE(again_rows) << again_rows.error();
    EXPECT_EQ(rows_by_status(again_rows->at("rows")), day) << again_rows->at("rows");
    EXPECT_EQ(grid_rows_of(again_rows->at("rows")).size(), 3u) << again_rows->at("rows");
    auto day_fill = restarted.in_window("main", fills_rows_script("5000"), 120s);
    ASSERT_TRUE(day_fill) << day_fill.error();
    // Told again, the fill keeps its trading day.
    auto day_fill_rows = restarted.in_window(
        "main", grid_rows_script("Trade Fills", "trade-fills-panel", fill_columns), 60s);
    ASSERT_TRUE(day_fill_rows) << day_fill_rows.error();
    const auto told_again = grid_rows_of(day_fill_rows->at("rows"));
    ASSERT_EQ(told_again.size(), 1u) << day_fill_rows->at("rows");
    EXPECT_EQ(told_again[0].at("tradeDate"), trade_date) << day_fill_rows->at("rows");
    auto quiet_again = restarted.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet_again) << quiet_again.error();

    // The working buy amended a tick up, then the adapter disconnected and connected again: the
    // simulator tells the new session each order as it stands, the amended one under its modify's
    // client order id and the cancelled one under its cancel's. Each is still the one row it was,
    // under its own client order id and contract, and the amended order is cancelled from it.
    auto amended = restarted.in_window(
        "main", edit_order_row_script("CME\\ES\\202703", "Working", "4981"), 120s);
    ASSERT_TRUE(amended) << amended.error();
    auto moved =
        restarted.in_window("main", order_row_script("CME\\ES\\202703", "Working", "4981"), 120s);
    ASSERT_TRUE(moved) << moved.error();
    const std::vector<std::string> row_columns{"status", "price", "clientOrderId", "contract"};
    auto before_rows =
        restarted.in_window("main", grid_rows_script("Orders", "orders-panel", row_columns), 60s);
    ASSERT_TRUE(before_rows) << before_rows.error();
    auto rows_before = rows_by_status(before_rows->at("rows"));
    ASSERT_EQ(rows_before.size(), 3u) << before_rows->at("rows");
    ASSERT_TRUE(rows_before.contains("Working")) << before_rows->at("rows");
    EXPECT_EQ(rows_before.at("Working").at("clientOrderId"), day.at("Working").at("clientOrderId"));
    auto off = restarted.in_window("main", adapter_card_script(R"(
        await openCard()
        ;(await found('[data-test="cell-connection-id"]', (c) => c.textContent === 'cqg1')).click()
        ;(await found('[data-test="disconnect"]', enabled)).click()
        for (let i = 0; i < 1200; i++) {
            const status = row('cqg1')?.querySelector('[data-test="cell-status"]')?.textContent ?? ''
            if (status.includes('Disconnected')) return { status }
            await sleep(50)
        }
        throw new Error('cqg1 never disconnected: ' + notices())
    )"),
                                   120s);
    ASSERT_TRUE(off) << off.error();
    auto on = restarted.in_window("main", adapter_card_script(R"(
        await openCard()
        return { status: await connectRow('cqg1') }
    )"),
                                  180s);
    ASSERT_TRUE(on) << on.error();
    auto orders_again = restarted.in_window(
        "main", dashboard_tab_script("Orders", R"([data-test="orders-panel"])"), 60s);
    ASSERT_TRUE(orders_again) << orders_again.error();
    auto cancelled_again = restarted.in_window(
        "main", cancel_order_row_once_routed_script("CME\\ES\\202703", "Working", "4981"), 180s);
    ASSERT_TRUE(cancelled_again) << cancelled_again.error();
    auto after_rows =
        restarted.in_window("main", grid_rows_script("Orders", "orders-panel", row_columns), 60s);
    ASSERT_TRUE(after_rows) << after_rows.error();
    const auto shown = grid_rows_of(after_rows->at("rows"));
    EXPECT_EQ(shown.size(), 3u) << after_rows->at("rows");
    std::map<std::string, std::map<std::string, std::string>> by_id;
    for (auto row : shown) {
        row.erase("id");
        EXPECT_EQ(row.at("contract"), "CME\\ES\\202703") << after_rows->at("rows");
        by_id[row.at("clientOrderId")] = std::move(row);
    }
    for (const auto& [status, row] : rows_before) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(by_id.contains(row.at("clientOrderId"))) << after_rows->at("rows");
        EXPECT_EQ(by_id.at(row.at("clientOrderId")).at("status"),
                  status == "Working" ? "Cancelled" : status);
        EXPECT_EQ(by_id.at(row.at("clientOrderId")).at("price"), row.at("price"));
    }

    // The simulator's play went on across the restart and the Connect: a buy under the market
    // sent on this logon rests, and the day has still its one fill.
    auto ticket_again = restarted.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket_again) << ticket_again.error();
    auto after_logon =
        restarted.in_window("main", ticket_order_script("A1", "CME\\ES\\202703", "4980"), 120s);
    ASSERT_TRUE(after_logon) << after_logon.error();
    auto rests_again =
        restarted.in_window("main", order_row_script("CME\\ES\\202703", "Working", "4980"), 120s);
    ASSERT_TRUE(rests_again) << rests_again.error();
    auto fills_at_last = restarted.in_window(
        "main", grid_rows_script("Trade Fills", "trade-fills-panel", fill_columns), 60s);
    ASSERT_TRUE(fills_at_last) << fills_at_last.error();
    EXPECT_EQ(grid_rows_of(fills_at_last->at("rows")).size(), 1u) << fills_at_last->at("rows");

    auto quiet_at_last = restarted.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet_at_last) << quiet_at_last.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
