// A CQG connection in Main's real page in headless Chromium, over the whole back end in this
// process with the real worker, the CQG simulator and a Secret Service of the test's own: a CQG
// adapter added and connected in the card, whose session the broker then drops, leaves
// "Connected" by itself, and Main says which connection was lost.
#include <gtest/gtest.h>

#include <string>

#include "cqg_sim.hpp"
#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace sim = ozmira_sim::cqg;

// The add dialog's values of a CQG adapter on the simulator's plain websocket at `port`.
std::string cqg_road_values(const std::string& id, const std::string& name, std::uint16_t port) {
    return "{ id: '" + id + "', name: '" + name +
           "', username: 'trader', password: 's3cret', host: 'ws://127.0.0.1', port: '" +
           std::to_string(port) + "' }";
}

TEST(CqgRoadPage, ASessionTheBrokerDropsShowsTheConnectionLost) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    sim::SimOptions options;
    options.tls = false;
    sim::CqgSim server(sim::logon_scenario("tok-lost", {{1, "A1"}}), options);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader cqg"), "");

    auto connected = run.in_window("main",
                                   adapter_card_script(R"(
        await openCard()
        await addCqg()" + cqg_road_values("cqg1", "CQG simulator", server.port()) +
                                                       R"()
        return { status: await connectRow('cqg1') }
    )"),
                                   120s);
    ASSERT_TRUE(connected) << connected.error();
    auto watching = run.in_window("main", kKeepShownNotices);
    ASSERT_TRUE(watching) << watching.error();

    // The broker resets the session's connection: no close frame, nothing clicked.
    ASSERT_EQ(server.open_connections(), 1U);
    server.push({{sim::SimDrop{}}});
    auto after = run.in_window("main", card_row_script("cqg1", ""), 45s);
    ASSERT_TRUE(after) << after.error();
    const std::string status = after->at("status");
    EXPECT_FALSE(status.ends_with(" Connected")) << status;
    auto told = run.in_window("main", kFirstLostNotice);
    ASSERT_TRUE(told) << told.error();
    EXPECT_EQ(told->at("notices"),
              "Broker connection lost: CQG simulator is no longer connected to its broker. Nothing "
              "can be sent through it until it is connected again.");
    // The record says so, and no price or depth route still names the connection.
    const auto record =
        run.app().state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->get(
            "cqg1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status,
              ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus::failed);
    EXPECT_FALSE(record->enabled);
    const bool routed =
        run.app().state<ozmira_halvo::state::metadata_state::ProductMarketDataState>()->with_read(
            [](const auto& tables) {
                for (const auto* route : {&tables.price_route, &tables.depth_route})
                    for (const auto& entry : route->index)
                        if (entry.first.connection_id == "cqg1") return true;
                return false;
            });
    EXPECT_FALSE(routed);
}

}  // namespace
}  // namespace ozmira_milestone_test
