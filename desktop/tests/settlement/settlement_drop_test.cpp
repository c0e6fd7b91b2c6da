// A connection's settlement entry goes with its positions: the CTP disconnect's clearing and a
// lost worker's clean-up (the subscriber the start-up gives it) each find the registered ordering
// state and drop the entry, so a request or a watch that began before answers not current.
#include <gtest/gtest.h>

#include "../adapter_drivers/driver_support.hpp"
#include "bootstrap/register_state.hpp"
#include "market_data_cache_states.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/broker_services/worker_connection_loss.hpp"
#include "services/trading_account_services/settlement_service.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::state::trading_account_state {
namespace {

using domain::broker_connection_dm::TessaroKind;
namespace np = ozmira_shared::nats::nats_payload;

// Admits revision 3 of session "s1" for the connection and takes the watch's token.
std::optional<std::uint64_t> admit_and_watch(SettlementState& state, const SettlementRoute& route) {
    // The route has no entry yet, so revision 3 advances; the number only has to match the one
    // expect_settlement_dropped asks about.
    EXPECT_EQ(state.settlement_snapshot_order_c(route, "s1", 3), SettlementAdmission::advanced);
    auto token = state.settlement_snapshot_order_e(route);
    // Without a token here, the later refusal of it would say nothing about the drop.
    EXPECT_TRUE(token.has_value());
    return token;
}

// Looks at one drop from three sides: revision 3 is no longer current, the route has no token to
// give, and the token taken before the drop retires nothing. The caller passes that token in
// because it can't be taken once the entry is gone.
void expect_settlement_dropped(SettlementState& state, const SettlementRoute& route,
                               std::optional<std::uint64_t> token) {
    EXPECT_FALSE(state.settlement_snapshot_order_d(route, "s1", 3));
    EXPECT_FALSE(state.settlement_snapshot_order_e(route).has_value());
    // Comes last because a retirement that succeeded would remove the entry itself and hide what
    // the drop had left behind.
    EXPECT_FALSE(state.settlement_snapshot_order_b(route, token));
}

TEST(SettlementDrop, TheCtpDisconnectDropsTheEntryWithThePositions) {
    test_support::TestApp test;
    auto settlement = std::make_shared<SettlementState>();
    auto positions = std::make_shared<trades_state::TraderPositionState>();
    // The clearing gets only the application and a connection id, so it can reach these states
    // only if they are registered before it runs.
    test.app.manage(settlement);
    test.app.manage(positions);
    test.app.manage(std::make_shared<broker_state::MetadataRouteFenceState>());
    const SettlementRoute route{"key", "ctp", "ctp-1", 1, 1};
    // Differs from the first route in the connection id alone, so a drop that matched on key,
    // kind, generation or revision would take this entry too.
    const SettlementRoute other{"key", "ctp", "ctp-2", 1, 1};
    const auto token = admit_and_watch(*settlement, route);
    (void)admit_and_watch(*settlement, other);

    services::trading_account_services::with_route_for_positions(test.app, "ctp-1");
    expect_settlement_dropped(*settlement, route, token);
    EXPECT_TRUE(settlement->settlement_snapshot_order_d(other, "s1", 3)) << "another connection";
}

TEST(SettlementDrop, ALostWorkerDropsTheEntryInItsRetirement) {
    test_support::DriverApp f;
    REQUIRE_NATS(f);
    const auto identity = f.broker.sign_in("alice");
    const auto id = test_support::unique_id("ctp");
    const auto revision = f.broker.add_connection(id, TessaroKind::ctp);
    f.test.app.manage(std::make_shared<TradingAccountState>(f.broker.lifecycle->transition_gate()));
    f.test.app.manage(std::make_shared<outbound_events::AppEventBus>(
        [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
    auto settlement = std::make_shared<SettlementState>();
    f.test.app.manage(settlement);
    // The retirement also takes the connection out of the provider routes.
    test_support::manage_provider_routing_states(f.test.app);
    f.test.app.manage(std::make_shared<services::broker_services::WorkerConnectionLossSubscribers>(
        bootstrap::connection_loss_subscribers(f.test.app)));
    // An assertion that ends the test, because the worker looked up next is dereferenced without a
    // check.
    ASSERT_TRUE(
        f.supervisor->spawn_worker(TessaroKind::ctp, id, {f.server->url(), f.server->password()}));
    const auto target = *f.supervisor->find_worker("ctp", id);
    // Built from the running worker's generation and the revision add_connection returned, so the
    // entry belongs to the same connection the loss below reports.
    const SettlementRoute route{identity, "ctp", id, target.worker_generation, revision};
    const auto token = admit_and_watch(*settlement, route);

    // The loss is reported by a direct call, so the test neither stops the worker nor waits for a
    // status message. Identity, id and revision repeat those of the route.
    services::broker_services::handle_worker_connection_loss(
        {id, TessaroKind::ctp, identity, revision, "worker connection lost"}, f.test.app,
        np::WorkerConnectionStatus{target, np::ConnectionStatus::failed});
    expect_settlement_dropped(*settlement, route, token);
}

}  // namespace
}  // namespace ozmira_halvo::state::trading_account_state
