// The Watchlist's instrument status through a VKM connection's moves, as a trader meets them: the
// VKM simulator with its try_it scenario (on a port of its own) and the README's VKM adapter added
// (under a connection id of the run's own) and connected, no other panel opened first. Its
// SHFE\ag\202606 row reads the back end's label of the status code the simulator sends (0,
// "Trading") right after the Connect; the connection's worker killed as a crashed one dies, the
// card reads the loss, and once connected again the row reads Trading again, never the bare code
// (the window reads the catalogue the Connect stored, not the one it held before).
#include <gtest/gtest.h>

#include <string>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

TEST(WatchlistStatus, AVkmRowReadsTheBrokersLabelAfterTheConnectAndAfterAConnectOnceItsWorkerDied) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const RunConnectionIds ids;
    SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(vkm.start_with(try_it_on_a_free_port(OZMIRA_VKM_TRY_IT_SCENARIO)), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");

    auto connected = run.in_window("main", add_and_connect_script(ids, {"vkm"}, vkm.port()), 300s);
    ASSERT_TRUE(connected) << connected.error();
    auto priced = run.in_window("main", watchlist_row_script(kReadmeAg), 120s);
    ASSERT_TRUE(priced) << priced.error();
    auto first = run.in_window("main", watchlist_cell_script(kReadmeAg, "status", "Trading"), 120s);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->at("text"), "Trading");

    ASSERT_TRUE(run.in_window("main", expect_error_notice_script("^Broker connection lost")));
    ASSERT_EQ(kill_broker_worker(ids.vkm), "");
    auto lost = run.in_window("main", card_row_script(ids.vkm, ""), 120s);
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_TRUE(lost->at("status").starts_with("Connection lost")) << lost->at("status");
    auto again = run.in_window("main", card_with_ids(ids, R"(
    await openCard()
    await connectRow(vkm)
    return { products: await productsRead(vkm, 'Ready') }
)"),
                               240s);
    ASSERT_TRUE(again) << again.error();
    auto repriced = run.in_window("main", watchlist_row_script(kReadmeAg), 120s);
    ASSERT_TRUE(repriced) << repriced.error();
    auto after = run.in_window("main", watchlist_cell_script(kReadmeAg, "status", "Trading"), 120s);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->at("text"), "Trading");

    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
