// The CTP worker's publication step into the program's fill history over a real NATS server: the
// worker's own order session publishes its pending fills on the session's subjects, the session
// listener takes them in, and a fill published again (the worker keeps its pending fills whole
// after a publication that may have gone out in part) is counted once.
#include <gtest/gtest.h>

#include <string>

#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "intake_support.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "state/trades_state/trade_fill_state.hpp"

namespace ozmira_halvo::outbound_events {
namespace {

namespace ctp = tessaro::adapters::ctp;
namespace ctp_domain = ctp::domain::orders;
using test_support::IntakeApp;

// A registry of the session's connection and account holding one order, numbered by the exchange
// and working, on the worker's route.
ctp_domain::CtpOrderRecord numbered_order() {
    ctp_domain::CtpOrderRecord record;
    record.trading_day = "20260105";
    record.order_ref = "42";
    record.exchange_id = "SHFE";
    record.exchange_order_id = "      500042";
    record.front_id = 3;
    record.session_id = 123456;
    record.contract_key = "SHFE\\ag\\202502";
    record.instrument_id = "ag2502";
    record.product_name = "ag";
    record.contract_date = "202502";
    record.price = 5000;
    record.total_volume = 4;
    record.native_status = '3';
    return record;
}

ctp_domain::CtpTradeRecord fill_of(const ctp_domain::CtpOrderRecord& order,
                                   const std::string& trade_id) {
    ctp_domain::CtpTradeRecord fill;
    fill.exchange_id = order.exchange_id;
    fill.exchange_order_id = order.exchange_order_id;
    fill.order_ref = order.order_ref;
    fill.trade_id = trade_id;
    fill.contract_key = order.contract_key;
    fill.instrument_id = order.instrument_id;
    fill.product_name = order.product_name;
    fill.contract_date = order.contract_date;
    fill.price = order.price;
    fill.volume = 1;
    return fill;
}

std::size_t stored_fills(const state::trades_state::TradeFillState& fills) {
    return state::trades_state::trade_fill_state_snapshot(fills).fills.size();
}

TEST(CtpFillIntake, AFillPublishedAgainIsCountedOnce) {
    IntakeApp f;
    REQUIRE_NATS(f);
    ASSERT_TRUE(f.target);
    BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));

    // The worker's side: its order session on the route the program expects, publishing on the
    // connection's subjects.
    auto identity = tessaro::build_worker_identity(f.target->adapter_type, f.id);
    ASSERT_TRUE(identity);
    auto callbacks = ctp::native::new_ctp_callback_state(9, ctp::native::kExpectedPayloadSizes, 16);
    ASSERT_TRUE(callbacks);
    ctp::services::orders::CtpOrderSession session;
    auto registry = ctp_domain::new_ctp_order_registry(f.id, "ACC1", "20260105", "41");
    ASSERT_TRUE(registry);
    session.registry = std::move(*registry);
    session.registry.target = *f.target;
    ctp_domain::CtpOrderRecord sent = numbered_order();
    sent.exchange_order_id.clear();
    sent.native_status = 'a';
    ASSERT_TRUE(ctp_domain::register_ctp_order(session.registry, "client-1", sent));
    ASSERT_TRUE(ctp_domain::apply_ctp_order_event(session.registry, numbered_order()));
    session.registry.changed_orders.clear();
    session.registry.pending_fills = {{"client-1", fill_of(numbered_order(), "  T1")}};
    ozmira_shared::async::Runtime worker_task{{}};
    const auto publish = [&] {
        auto published = worker_task.block_on(ctp::services::orders::publish_ctp_order(
            session, *f.publisher, *identity, **callbacks));
        return published && *published;
    };

    ASSERT_TRUE(publish());
    EXPECT_TRUE(session.registry.pending_fills.empty());
    auto first = f.recorder->wait_for("trade:trades:fills", {"broker_fill_id", "  T1"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(stored_fills(*f.fills), 1u);

    // The same fill again, with a new one behind it: once the new one is in, the first is still
    // stored once and was not pushed again.
    session.registry.pending_fills = {{"client-1", fill_of(numbered_order(), "  T1")},
                                      {"client-1", fill_of(numbered_order(), "  T2")}};
    ASSERT_TRUE(publish());
    ASSERT_EQ(f.recorder->wait_for("trade:trades:fills", {"broker_fill_id", "  T2"}).size(), 1u);
    EXPECT_EQ(stored_fills(*f.fills), 2u);
    EXPECT_EQ(f.recorder->count("trade:trades:fills", {"broker_fill_id", "  T1"}), 1u);
    EXPECT_TRUE(
        state::trades_state::trade_fill_state_snapshot(*f.fills).normalization_updates.empty())
        << "the same values are no correction either";
    f.stop(set);
}

}  // namespace
}  // namespace ozmira_halvo::outbound_events
