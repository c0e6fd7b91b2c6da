// The logout leaves nothing of the signed-out profile's trades: a signed-in application over a
// real nats-server with a (fake) worker whose orders, fills and positions reach the windows,
// logged out through the logout's clean-up, then another profile signed in. Its snapshots hold no
// order, no fill and no position of the first one, and the numbers go on from where they were.
#include <gtest/gtest.h>

#include <utility>

#include "../event_intake/intake_support.hpp"
#include "api/orders_api/order_api.hpp"
#include "api/trades_api/trades_api.hpp"
#include "services/auth_services/session_service.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::trades_services {
namespace {

namespace np = ozmira_shared::nats::nats_payload;
using outbound_events::SessionStream;

TEST(LogoutTrades, TheNextProfileLoadsNoOrderNoFillAndNoPositionOfTheLastOne) {
    test_support::IntakeApp f;
    REQUIRE_NATS(f);
    f.test.app.manage(std::make_shared<state::trading_account_state::TradingAccountState>(
        f.broker.lifecycle->transition_gate()));
    outbound_events::BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));

    // A working order and a filled one, as a connection reports them.
    for (const auto& [id, status] : {std::pair{"C1", np::CanonicalOrderStatus::working},
                                     std::pair{"C2", np::CanonicalOrderStatus::filled}}) {
        np::OrderEvent order{f.target, {}};
        order.payload.connection_id = f.id;
        order.payload.contract_id = "CU2501";
        order.payload.trader_account = "ACC1";
        order.payload.client_order_id = id;
        order.payload.status = status;
        f.publish_record(SessionStream::order, order);
    }
    for (const char* id : {"F1", "F2"}) {
        np::TradeFillEvent fill{f.target, {}};
        fill.payload.contract_id = "CU2501";
        fill.payload.qty = 1;
        fill.payload.trader_account = "ACC1";
        fill.payload.fill_id = id;
        f.publish_record(SessionStream::trade_fill, fill);
    }
    np::TraderAccountPositionsPacket packet;
    packet.trader_account = "ACC1";
    auto& row = packet.trader_account_positions.emplace_back();
    row.trader_account = "ACC1";
    row.exchange_name = "SHFE";
    row.contract_name = "cu";
    row.contract_date = "2501";
    row.trade_day = "2025-01-02";
    f.publish_record(SessionStream::trader_account_positions, packet);
    ASSERT_EQ(f.recorder->wait_for("trade:trades:fills", {"kind", "trade-fill-update"}, 2).size(),
              2U);
    ASSERT_EQ(
        f.recorder->wait_for("trade:positions", {"kind", "trade-position-batch-update"}).size(),
        1U);
    ASSERT_EQ(f.recorder->wait_for("trade:orders", {"kind", "trade-order-update"}, 2).size(), 2U);
    const auto orders_before = api::orders_api::order_snapshot(f.test.app);
    ASSERT_EQ(orders_before.orders.size(), 2U);
    const auto fills_before = api::trades_api::trade_fill_snapshot(f.test.app);
    const auto positions_before = api::trades_api::trader_position_snapshot(f.test.app);
    ASSERT_EQ(fills_before.fills.size(), 2U);
    ASSERT_EQ(positions_before.positions.size(), 1U);

    // The logout: the listeners end with the connections, then the clean-up and the session.
    f.stop(set);
    f.test.block_on(auth_services::run_logout_runtime_cleanup(f.test.app));
    f.broker.session->end_for_logout();
    EXPECT_EQ(f.recorder->count("adapter-trade-records-cleared", {"", f.id}), 1U);

    (void)f.broker.sign_in("bob", "token-2");
    const auto orders = api::orders_api::order_snapshot(f.test.app);
    EXPECT_TRUE(orders.orders.empty());
    EXPECT_GT(orders.last_seq, orders_before.last_seq);
    const auto fills = api::trades_api::trade_fill_snapshot(f.test.app);
    const auto positions = api::trades_api::trader_position_snapshot(f.test.app);
    EXPECT_TRUE(fills.fills.empty());
    EXPECT_TRUE(fills.normalization_updates.empty());
    EXPECT_TRUE(positions.positions.empty());
    // The windows still holding the first profile's pushes drop them: the barrier is above them.
    EXPECT_EQ(fills.retired_connection_sequences->at(f.id), fills_before.last_seq + 1);
    EXPECT_GT(fills.last_seq, fills_before.last_seq);
    EXPECT_GT(positions.last_seq, positions_before.last_seq);
}

}  // namespace
}  // namespace ozmira_halvo::services::trades_services
