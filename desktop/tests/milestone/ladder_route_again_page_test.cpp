// The depth ladder trades through the connection whose book it shows while connections come and
// go. The README's three brokers (the VKM and CQG simulators with their try_it scenarios on ports
// of their own, the program with the CTP stand-in's), added and connected from Main's Adapter
// Management under connection ids of the run's own, each Connect loading its products, and the
// stand-in's statement acknowledged. A Market Depth pop-up opened from the Watchlist's
// SHFE\ag\202606 row trades through VKM, which lists ag before the stand-in; VKM disconnected, the
// stand-in prices ag and the pop-up is the stand-in's; VKM connected again (its products loaded
// with the Connect), the pop-up is VKM's again, and a Bid click reaches the VKM simulator. Then
// Main's Market Depth, typed SHFE\rb\202605 (the stand-in's), SHFE\ag\202606 (VKM's again) and
// CME\ES\202703 (CQG's) in turn: each time that connection's account and router, and a Bid click
// reaches that broker, which answers it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

TEST(LadderRouteAgain, EachClickReachesTheBrokerWhoseBookItShowsAsConnectionsComeAndGo) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    const RunConnectionIds ids;
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    ASSERT_EQ(vkm.start_with(try_it_on_a_free_port(OZMIRA_VKM_TRY_IT_SCENARIO)), "");
    SimProcess cqg(OZMIRA_CQG_SIM_PROGRAM);
    ASSERT_EQ(cqg.start_with(try_it_on_a_free_port(OZMIRA_CQG_TRY_IT)), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
    auto connected = run.in_window(
        "main", add_and_connect_script(ids, {"vkm", "cqg", "ctp"}, vkm.port(), cqg.port()), 300s);
    ASSERT_TRUE(connected) << connected.error();
    auto acknowledged = run.in_window(
        "main", settlement_confirm_script("CTP stand-in (" + ids.ctp + ") · 100001"), 180s);
    ASSERT_TRUE(acknowledged) << acknowledged.error();
    EXPECT_EQ(acknowledged->at("ready"), "Account and settlement ready");

    // The pop-up of the ag row: VKM's, which lists ag before the stand-in.
    auto ag = run.in_window("main", watchlist_row_script("SHFE\\ag\\202606"), 120s);
    ASSERT_TRUE(ag) << ag.error();
    EXPECT_EQ(ag->at("bid") + " / " + ag->at("ask"), "5000 / 5000");
    const auto known = window_labels(run, "market-depth-");
    auto depth = run.in_window(
        "main", watchlist_row_action_script("SHFE\\ag\\202606", "watchlist-market-depth"), 60s);
    ASSERT_TRUE(depth) << depth.error();
    const auto popup = window_opened_since(run, "market-depth-", known);
    ASSERT_NE(popup, "");
    ASSERT_EQ(run.attach_window(popup), "");
    auto vkm_route = run.in_window(popup, ladder_route_script("SHFE\\ag\\202606", ids.vkm), 60s);
    ASSERT_TRUE(vkm_route) << vkm_route.error();
    EXPECT_EQ(vkm_route->at("account") + " " + vkm_route->at("router"), "A1 " + ids.vkm);

    // VKM disconnected: the stand-in prices ag, and the pop-up trades it there.
    auto off = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    await disconnectRow(vkm)
    return { products: await productsRead(vkm, 'Not loaded') }
)"),
                             120s);
    ASSERT_TRUE(off) << off.error();
    auto ctp_route = run.in_window(popup, ladder_route_script("SHFE\\ag\\202606", ids.ctp), 60s);
    ASSERT_TRUE(ctp_route) << ctp_route.error();
    EXPECT_EQ(ctp_route->at("account") + " " + ctp_route->at("router"), "100001 " + ids.ctp);

    // Connected again, its products loaded with the Connect: VKM's again, and its Bid at 4999,
    // below VKM's market, rests at the VKM simulator.
    auto on = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    await connectRow(vkm)
    return { products: await productsRead(vkm, 'Ready') }
)"),
                            120s);
    ASSERT_TRUE(on) << on.error();
    auto back = run.in_window(popup, ladder_route_script("SHFE\\ag\\202606", ids.vkm), 60s);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->at("account") + " " + back->at("router"), "A1 " + ids.vkm);
    EXPECT_EQ(back->at("note"), "Auto linked");
    auto placed = run.in_window(popup, ladder_bid_script(4999), 60s);
    ASSERT_TRUE(placed) << placed.error();
    auto order = run.in_window("main", answered_order_script("SHFE\\ag\\202606", 4999), 90s);
    ASSERT_TRUE(order) << order.error();
    EXPECT_EQ(order->at("connection"), ids.vkm);
    EXPECT_EQ(order->at("account"), "A1");
    EXPECT_EQ(order->at("status"), "working");

    // Then Main's ladder, each instrument typed in turn: its connection's account and router, and
    // a buy from its Bid column below the market, which rests at the stand-in (its book moves
    // about 3200) and at VKM, and fills at once at CQG (the first order its scenario takes).
    struct Typed {
        std::string instrument;
        std::string router;
        std::string account;
        double bid;
        std::string status;
    };
    for (const auto& typed : {Typed{"SHFE\\rb\\202605", ids.ctp, "100001", 3190, "working"},
                              Typed{"SHFE\\ag\\202606", ids.vkm, "A1", 4998, "working"},
                              Typed{"CME\\ES\\202703", ids.cqg, "A1", 4999, "filled"}}) {
        SCOPED_TRACE(typed.instrument);
        auto shown = run.in_window("main", ladder_levels_script(typed.instrument), 120s);
        ASSERT_TRUE(shown) << shown.error();
        auto routed =
            run.in_window("main", ladder_route_script(typed.instrument, typed.router), 60s);
        ASSERT_TRUE(routed) << routed.error();
        EXPECT_EQ(routed->at("router"), typed.router);
        EXPECT_EQ(routed->at("account"), typed.account);
        EXPECT_EQ(routed->at("note"), "Auto linked");
        auto placed = run.in_window("main", ladder_bid_script(typed.bid), 60s);
        ASSERT_TRUE(placed) << placed.error();
        auto order = run.in_window(
            "main", answered_order_script(typed.instrument, typed.bid, typed.status), 90s);
        ASSERT_TRUE(order) << order.error();
        EXPECT_EQ(order->at("connection"), typed.router);
        EXPECT_EQ(order->at("account"), typed.account);
        EXPECT_EQ(order->at("status"), typed.status);
    }

    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
