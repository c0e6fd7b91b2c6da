// A broker lost under the program's first connection, whose product another connection lists too.
// The VKM simulator with its try_it scenario (a program of its own, on a port of its own, so that
// it can be killed as a crashed broker is) and the program with the CTP stand-in's, both adapters
// added with the README's values (under connection ids of the run's own), VKM connected first, and
// the stand-in's statement acknowledged. The Watchlist's SHFE\ag\202606 row is VKM's (5000 / 5000),
// and so is Main's Market Depth ladder on it. The simulator killed, the card reads the loss; with
// no click, the row is priced by the stand-in, which lists ag too, as after a Disconnect of VKM,
// and the ladder, left as it was, shows the stand-in's book and trades through the stand-in: a Bid
// click below its market rests there. Nothing keeps VKM's last price or its route.
#include <gtest/gtest.h>

#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

TEST(LostBrokerRoute, ARowAndTheLadderOfALostBrokerGoToTheConnectionThatListsTheirProductToo) {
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
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");
    auto connected = run.in_window("main",
                                   card_with_ids(ids, R"(
    await openCard()
    await addVkm(vkm, 'VKM simulator', ')" + std::to_string(vkm.port()) +
                                                          R"(')
    for (let i = 0; i < 600 && document.querySelector('[data-test="create-dialog"] form'); i++)
        await sleep(50)
    await connectRow(vkm)
    await productsRead(vkm, 'Ready')
    await addCtp(ctp)
    await connectRow(ctp)
    await productsRead(ctp, 'Ready')
    return {}
)"),
                                   300s);
    ASSERT_TRUE(connected) << connected.error();
    auto acknowledged = run.in_window(
        "main", settlement_confirm_script("CTP stand-in (" + ids.ctp + ") · 100001"), 180s);
    ASSERT_TRUE(acknowledged) << acknowledged.error();

    // VKM's, which lists ag before the stand-in: the row and Main's ladder.
    auto row = run.in_window("main", watchlist_row_script(kReadmeAg), 120s);
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->at("bid") + " / " + row->at("ask"), "5000 / 5000");
    auto ladder = run.in_window("main", ladder_levels_script(kReadmeAg), 120s);
    ASSERT_TRUE(ladder) << ladder.error();
    EXPECT_TRUE(ladder->at("bids").starts_with("5000 ")) << ladder->at("bids");
    auto vkm_route = run.in_window("main", ladder_route_script(kReadmeAg, ids.vkm), 60s);
    ASSERT_TRUE(vkm_route) << vkm_route.error();
    EXPECT_EQ(vkm_route->at("account") + " " + vkm_route->at("router"), "A1 " + ids.vkm);

    ASSERT_TRUE(vkm.kill());
    auto lost = run.in_window("main", card_row_script(ids.vkm, ""), 120s);
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_TRUE(lost->at("status").starts_with("Connection lost")) << lost->at("status");

    // The stand-in's quote: the bid moving between 7798 and 7802, the ask one tick above.
    auto moved = run.in_window(
        "main",
        watchlist_row_until_script(
            kReadmeAg,
            "Number(bid) >= 7798 && Number(bid) <= 7802 && Number(ask) === Number(bid) + 1"),
        120s);
    EXPECT_TRUE(moved) << moved.error();

    // The ladder, left on ag: the stand-in's book, its account and router, and a buy from its Bid
    // column below the market rests at the stand-in.
    auto book = run.in_window("main", ladder_script(R"(
    const best = (column) => Number(side(column)[0]?.split(' ')[0])
    await until('the stand-in\'s book', () => best('bid') >= 7798 && best('bid') <= 7802)
    return {}
)"),
                              120s);
    EXPECT_TRUE(book) << book.error();
    auto ctp_route = run.in_window("main", ladder_route_script(kReadmeAg, ids.ctp), 60s);
    ASSERT_TRUE(ctp_route) << ctp_route.error();
    EXPECT_EQ(ctp_route->at("account") + " " + ctp_route->at("router"), "100001 " + ids.ctp);
    EXPECT_EQ(ctp_route->at("note"), "Auto linked");
    auto placed = run.in_window("main", ladder_bid_script(7790), 60s);
    ASSERT_TRUE(placed) << placed.error();
    auto order = run.in_window("main", answered_order_script(kReadmeAg, 7790), 90s);
    ASSERT_TRUE(order) << order.error();
    EXPECT_EQ(order->at("connection"), ids.ctp);
    EXPECT_EQ(order->at("account"), "100001");
    EXPECT_EQ(order->at("status"), "working");

    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
