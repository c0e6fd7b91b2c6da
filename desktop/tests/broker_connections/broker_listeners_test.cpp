// The listeners a driver connection's connect starts: what each hands on of what the worker
// publishes, the one group per connection their key sets allow, and the clean-up when a start
// fails, against a real NATS server and a running fake worker.
#include <gtest/gtest.h>

#include <thread>

#include "connections_fixture.hpp"
#include "infra/nats_manager/nats_manager.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

namespace nats = ozmira_shared::nats;
namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;
namespace journal = state::orders_state::journal_command;
using domain::broker_connection_dm::BrokerConnectionRecord;
using test_support::ListenerApp;
using test_support::ListenerKind;

struct Started {
    ozmira_shared::Result<void> orders;
    ozmira_shared::Result<void> fills;
};

// The listeners expect the fixture's running worker.
std::shared_ptr<domain::broker_connection_dm::ExpectedWorker> running_worker(const ListenerApp& f) {
    return std::make_shared<domain::broker_connection_dm::ExpectedWorker>(
        domain::broker_connection_dm::ExpectedWorker{f.target});
}

Started start_both(ListenerApp& f, const BrokerConnectionRecord& record) {
    auto orders = f.test.block_on(
        ensure_order_listeners(f.test.app, record, f.session_key, f.revision, running_worker(f)));
    auto fills = f.test.block_on(ensure_trade_fill_listener(f.test.app, record, f.session_key,
                                                            f.revision, running_worker(f)));
    return {std::move(orders), std::move(fills)};
}

std::string key_of(const BrokerConnectionRecord& record) {
    return state::broker_connection_state::listener_registration_key(record.adapter_kind,
                                                                     record.connection_id);
}

TEST(BrokerListeners, EachHandlerHandsOnWhatItsStreamCarries) {
    ListenerApp f;
    REQUIRE_NATS(f);
    ASSERT_TRUE(f.target);
    const auto record = f.record();
    const auto started = start_both(f, record);
    ASSERT_TRUE(started.orders) << started.orders.error().error_msg;
    ASSERT_TRUE(started.fills) << started.fills.error().error_msg;
    EXPECT_EQ(f.listener_count(f.id), 4U);
    const auto kind = record.adapter_kind;
    auto other = *f.target;
    other.worker_generation += 100;

    // An order is the listener's connection's, whatever the worker wrote.
    np::OrderEvent order{f.target, {}};
    order.payload.contract_id = "CL\\Z5";
    order.payload.order_id = "O1";
    order.payload.connection_id = "someone-else";
    f.publish_to(test_support::connection_subject(kind, f.id, &nats::trade_order_evt_subject),
                 order);
    auto observed = f.wait_journal<journal::OrderUpdate>();
    ASSERT_TRUE(observed);
    EXPECT_EQ(observed->order.connection_id, f.id);
    EXPECT_EQ(observed->target, *f.target);

    // A result without a target is dropped; one with a target reaches the journal. Messages of a
    // stream are handled in order, so the first one the journal sees tells.
    const auto result_subject =
        test_support::connection_subject(kind, f.id, &nats::order_operation_result_evt_subject);
    f.publish_to(result_subject, orders::OrderOperationWorkerEvent{
                                     std::nullopt, {orders::ProviderReceived{"no-target", "A1"}}});
    f.publish_to(result_subject, orders::OrderOperationWorkerEvent{
                                     f.target, {orders::ProviderReceived{"targeted", "A1"}}});
    auto received = f.wait_journal<journal::ProviderReceived>();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->operation_id, "targeted");

    // Only "disconnected" or "failed" with a target tells the journal the route is lost.
    const auto status_subject =
        test_support::connection_subject(kind, f.id, &nats::sys_conn_evt_subject);
    auto reconnecting = other;
    reconnecting.worker_generation += 1;
    f.publish_to(status_subject, np::ConnectionStatusWorkerEvent{
                                     reconnecting, {np::ConnectionStatus::reconnecting, {}}});
    f.publish_to(status_subject,
                 np::ConnectionStatusWorkerEvent{std::nullopt, {np::ConnectionStatus::failed, {}}});
    f.publish_to(status_subject,
                 np::ConnectionStatusWorkerEvent{other, {np::ConnectionStatus::failed, {}}});
    auto lost = f.wait_journal<journal::TargetLost>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->target, other);

    // A fill passes the route check only with the running worker's target.
    const auto fill_subject =
        test_support::connection_subject(kind, f.id, &nats::trade_fill_evt_subject);
    np::TradeFillEvent stale{other, {}};
    stale.payload.contract_id = "CL\\Z5";
    stale.payload.fill_id = "FILL-OLD-WORKER";
    np::TradeFillEvent current{f.target, {}};
    current.payload.contract_id = "CL\\Z5";
    current.payload.fill_id = "FILL-CURRENT";
    f.publish_to(fill_subject, stale);
    f.publish_to(fill_subject, current);
    EXPECT_EQ(f.recorder->wait_for("trade:trades:fills", {"fill_id", "FILL-CURRENT"}).size(), 1U);
    EXPECT_EQ(f.recorder->count("trade:trades:fills", {"fill_id", "FILL-OLD-WORKER"}), 0U);

    f.test.block_on(stop_broker_listeners(f.test.app, f.id));
    EXPECT_EQ(f.listener_count(f.id), 0U);
    EXPECT_FALSE(f.holds_key(key_of(record)));
}

TEST(BrokerListeners, AGroupStartsOncePerConnectionUntilItIsStopped) {
    ListenerApp f;
    REQUIRE_NATS(f);
    const auto record = f.record();
    // Two connects at once: the first insert wins, the other starts nothing.
    std::vector<std::thread> connects;
    std::vector<Started> outcomes(2, Started{ozmira_shared::Ok, ozmira_shared::Ok});
    for (auto& outcome : outcomes)
        connects.emplace_back([&f, &record, &outcome] { outcome = start_both(f, record); });
    for (auto& connect : connects) connect.join();
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome.orders);
        EXPECT_TRUE(outcome.fills);
    }
    EXPECT_EQ(f.listener_count(f.id), 4U);

    // A later connect finds both keys and leaves the running group as it is.
    const auto again = start_both(f, record);
    EXPECT_TRUE(again.orders);
    EXPECT_EQ(f.listener_count(f.id), 4U);

    // Stopped, even after the record went, then started afresh.
    const auto kept = *f.broker.records->remove(f.id);
    f.test.block_on(stop_broker_listeners(f.test.app, f.id));
    EXPECT_FALSE(f.holds_key(key_of(record)));
    f.broker.records->upsert(kept);
    (void)start_both(f, record);
    EXPECT_EQ(f.listener_count(f.id), 4U);

    // Stopping a connection that has neither record nor listeners does nothing.
    f.test.block_on(stop_broker_listeners(f.test.app, "nobody"));
    EXPECT_EQ(f.listener_count(f.id), 4U);
    f.test.block_on(stop_broker_listeners(f.test.app, f.id));
}

TEST(BrokerListeners, AFailedStartLeavesNoKeyAndNoListenerBehind) {
    ListenerApp f;
    REQUIRE_NATS(f);
    const auto record = f.record();
    const auto key = key_of(record);

    // Nobody signed in: nothing is started or recorded.
    {
        f.broker.session->end_for_logout();
        auto refused = f.test.block_on(ensure_order_listeners(f.test.app, record, f.session_key,
                                                              f.revision, running_worker(f)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_code, "US0002");
        EXPECT_FALSE(f.holds_key(key));
        f.session_key = f.broker.sign_in("alice", "token-2");
    }

    // A provider listener cannot subscribe: the two already started are stopped and every key of
    // the connection goes.
    const auto status_subject =
        test_support::connection_subject(record.adapter_kind, f.id, &nats::sys_conn_evt_subject);
    auto refusal = std::make_shared<infra::nats_manager::EventSubscriptionRefusal>();
    std::atomic<bool> refuse_status{true};
    refusal->refuse =
        [&](std::string_view subject) -> std::optional<ozmira_shared::error::ApiError> {
        if (refuse_status && subject == status_subject)
            return ozmira_shared::error::api_error_from_code("NT0003");
        return std::nullopt;
    };
    f.test.app.manage(refusal);
    ASSERT_TRUE(f.test.block_on(ensure_trade_fill_listener(f.test.app, record, f.session_key,
                                                           f.revision, running_worker(f))));
    auto failed = f.test.block_on(
        ensure_order_listeners(f.test.app, record, f.session_key, f.revision, running_worker(f)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "NT0003");
    EXPECT_EQ(f.listener_count(f.id), 0U) << "every started listener was stopped";
    EXPECT_FALSE(f.holds_key(key));
    refuse_status = false;
    auto restarted = start_both(f, record);
    EXPECT_TRUE(restarted.orders);
    EXPECT_TRUE(restarted.fills);
    EXPECT_EQ(f.listener_count(f.id), 4U);
    f.test.block_on(stop_broker_listeners(f.test.app, f.id));

    // The server is gone: the order stream's subscription is not confirmed in time, its key goes,
    // and the next start begins the group again.
    f.server->stop();
    auto unready = f.test.block_on(
        ensure_order_listeners(f.test.app, record, f.session_key, f.revision, running_worker(f)));
    ASSERT_FALSE(unready);
    EXPECT_EQ(unready.error().error_code, "NT0003");
    EXPECT_FALSE(f.registrations->contains(ListenerKind::orders, key));
    EXPECT_EQ(f.listener_count(f.id), 0U);
    ASSERT_TRUE(f.server->restart());
    auto back = f.test.block_on(
        ensure_order_listeners(f.test.app, record, f.session_key, f.revision, running_worker(f)));
    EXPECT_TRUE(back) << back.error().error_msg;
    EXPECT_EQ(f.listener_count(f.id), 3U);
    f.test.block_on(stop_broker_listeners(f.test.app, f.id));
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
