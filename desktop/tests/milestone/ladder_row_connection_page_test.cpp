// A Market Depth pop-up trades through the connection whose book it shows. The VKM and CQG
// simulators with their try_it scenarios, both serving an account A1, the adapters added and
// connected from Main's Adapter Management (their products loaded), the Watchlist holding
// CME\ES\202703 (CQG's) and SHFE\ag\202606 (VKM's), and Main following link group A. The pop-up
// opened from ES's row shows CQG's book with CQG's account and router ("Auto linked"), though
// VKM's serves an account of the same name, and a click on its Bid at 4999.00 reaches the CQG
// simulator, which fills it. A click on the ag row in Main turns the linked pop-up to ag:
// its router is VKM's then.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

TEST(LadderRowConnection, APopUpTradesThroughTheConnectionWhoseBookItShows) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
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
        "main", add_and_connect_script(ids, {"vkm", "cqg"}, vkm.port(), cqg.port()), 300s);
    ASSERT_TRUE(connected) << connected.error();

    auto es = run.in_window("main", watchlist_row_script("CME\\ES\\202703"), 120s);
    ASSERT_TRUE(es) << es.error();
    EXPECT_EQ(es->at("bid") + " / " + es->at("ask"), "4999.75 / 5000.25");
    auto ag = run.in_window("main", watchlist_row_script("SHFE\\ag\\202606"), 120s);
    ASSERT_TRUE(ag) << ag.error();
    EXPECT_EQ(ag->at("bid") + " / " + ag->at("ask"), "5000 / 5000");

    // Main in Group A, the ES row clicked, and a Market Depth pop-up opened from its menu: the
    // pop-up starts in the opener's group.
    auto grouped = run.in_window("main", kMainInLinkGroupA, 60s);
    ASSERT_TRUE(grouped) << grouped.error();
    EXPECT_EQ(grouped->at("shown"), "Group A");
    ASSERT_TRUE(run.in_window("main", watchlist_row_click_script("CME\\ES\\202703"), 60s));
    const auto known = window_labels(run, "market-depth-");
    auto depth = run.in_window(
        "main", watchlist_row_action_script("CME\\ES\\202703", "watchlist-market-depth"), 60s);
    ASSERT_TRUE(depth) << depth.error();
    const auto popup = window_opened_since(run, "market-depth-", known);
    ASSERT_NE(popup, "");
    ASSERT_EQ(run.attach_window(popup), "");

    // CQG's account and router: A1 is VKM's too, but ES is CQG's.
    auto routed = run.in_window(popup, ladder_route_script("CME\\ES\\202703", ids.cqg), 60s);
    ASSERT_TRUE(routed) << routed.error();
    EXPECT_EQ(routed->at("account"), "A1");
    EXPECT_EQ(routed->at("router"), ids.cqg);
    EXPECT_EQ(routed->at("note"), "Auto linked");

    // A buy at 4999.00 from its Bid reaches the CQG simulator, which fills the first order its
    // try_it scenario takes.
    auto placed = run.in_window(popup, ladder_bid_script(4999), 60s);
    ASSERT_TRUE(placed) << placed.error();
    auto order =
        run.in_window("main", answered_order_script("CME\\ES\\202703", 4999, "filled"), 90s);
    ASSERT_TRUE(order) << order.error();
    EXPECT_EQ(order->at("connection"), ids.cqg);
    EXPECT_EQ(order->at("account"), "A1");
    EXPECT_EQ(order->at("status"), "filled");

    // The ag row clicked in Main: the linked pop-up follows it, through VKM's connection.
    ASSERT_TRUE(run.in_window("main", watchlist_row_click_script("SHFE\\ag\\202606"), 60s));
    auto followed = run.in_window(popup, ladder_route_script("SHFE\\ag\\202606", ids.vkm), 60s);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->at("account"), "A1");
    EXPECT_EQ(followed->at("router"), ids.vkm);
    EXPECT_EQ(followed->at("note"), "Auto linked");

    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
