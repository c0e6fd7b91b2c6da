// The README's road with the bundled VKM simulator, as a person follows it: the simulator program
// started with tools/sim/vkm/try_it.json (on its port 18443), a sign-in from the Login page, Add
// Adapter in Main's Adapter Management with the README's values, Connect, SHFE\ag\202606 added to
// the Dashboard's Watchlist and quoted at the simulator's price, and an order from the Order Entry
// ticket (account A1, SHFE\ag\202606, Limit, Day, price 5000, Buy). The simulator fills it, and
// Main shows the fill in Trade Fills and the position in Positions; an order for an instrument the
// simulator does not list is refused. No error notice on the way.
#include <gtest/gtest.h>

#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

TEST(ReadmeVkmRoad, AnOrderFromTheTicketIsFilledAndMainShowsItsFillAndPosition) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    // The simulator exactly as the README starts it.
    SimProcess sim(OZMIRA_VKM_SIM_PROGRAM);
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

    // The Dashboard's Watchlist: the instrument added and quoted where the simulator trades.
    auto watched = run.in_window("main", watchlist_row_script("SHFE\\ag\\202606"), 120s);
    ASSERT_TRUE(watched) << watched.error();
    EXPECT_EQ(watched->at("bid"), "5000");
    EXPECT_EQ(watched->at("ask"), "5000");
    EXPECT_EQ(watched->at("last"), "5000");
    EXPECT_EQ(watched->at("bidSize"), "10");
    // The Dashboard's Order Entry ticket: the README's order, sent and confirmed.
    auto ticket = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(ticket) << ticket.error();
    auto sent = run.in_window("main", ticket_order_script("A1", "SHFE\\ag\\202606", "5000"), 120s);
    ASSERT_TRUE(sent) << sent.error();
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

    // The fill and its order with their times, the order with nothing left.
    auto fill_rows =
        run.in_window("main", grid_rows_script("Trade Fills", "trade-fills-panel", {"time"}), 60s);
    ASSERT_TRUE(fill_rows) << fill_rows.error();
    for (const auto& row : grid_rows_of(fill_rows->at("rows")))
        EXPECT_NE(row.at("time"), "") << fill_rows->at("rows");
    auto order_rows = run.in_window(
        "main", grid_rows_script("Orders", "orders-panel", {"status", "time", "remaining"}), 60s);
    ASSERT_TRUE(order_rows) << order_rows.error();
    const auto orders = grid_rows_of(order_rows->at("rows"));
    ASSERT_EQ(orders.size(), 1u) << order_rows->at("rows");
    EXPECT_EQ(orders[0].at("status"), "filled");
    EXPECT_NE(orders[0].at("time"), "");
    EXPECT_EQ(orders[0].at("remaining"), "0");

    // An instrument the back end does not list is refused, and the trader reads the refusal: the
    // back end's own words, and the order operation's result that follows from it.
    ASSERT_TRUE(run.in_window("main", expect_error_notice_script("unknown contract"), 30s));
    ASSERT_TRUE(run.in_window(
        "main", expect_error_notice_script("The broker rejected the order operation"), 30s));
    auto again = run.in_window(
        "main", dashboard_tab_script("Order Entry", R"([data-test="order-entry-panel"])"), 60s);
    ASSERT_TRUE(again) << again.error();
    auto unlisted = run.in_window("main", ticket_order_script("A1", "ag2606", "5000"), 120s);
    ASSERT_TRUE(unlisted) << unlisted.error();
    auto refused = run.in_window("main", take_error_notice_script("unknown contract"), 60s);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_NE(refused->at("notice").find("unknown contract \\ag2606\\"), std::string::npos)
        << refused->at("notice");
    // Nothing filled: still the one fill.
    auto still = run.in_window("main", fills_rows_script("5000"), 60s);
    ASSERT_TRUE(still) << still.error();
    // No error notice on the whole road.
    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
