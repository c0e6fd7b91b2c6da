// The session listener over a real NATS server: the nine streams, their gates, their routes and
// what reaches the web views; the set's stop; a failed start.
#include <gtest/gtest.h>

#include <functional>

#include "intake_support.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "push_topics.hpp"
#include "services/marketdata_services/connection_status_routes.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/orders/operation_service.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::outbound_events {
namespace {

namespace np = ozmira_shared::nats::nats_payload;
using test_support::eventually;
using test_support::IntakeApp;

// An order the cache can key: connection, account, trade date, exchange and both order ids.
np::Order keyed_order(const std::string& client_order_id, const std::string& connection) {
    // Both order ids are built from the client order id, so "C1" gives "B-C1" and "O-C1". Orders
    // with different client ids therefore stay distinct in the cache although they share account,
    // contract, date and exchange.
    np::Order order;
    order.connection_id = connection;
    order.contract_id = "CU2501";
    order.trader_account = "ACC1";
    order.trade_date = "20261218";
    order.exchange_name = "SHFE";
    order.broker_order_id = "B-" + client_order_id;
    order.original_order_id = "O-" + client_order_id;
    order.client_order_id = client_order_id;
    order.status = np::CanonicalOrderStatus::working;
    return order;
}

// The payload carries the connection id "someone-else" on purpose, so a test can see whether
// intake replaced it with the session's own id. The routing target travels beside the payload, and
// std::nullopt makes an order that names no worker.
np::OrderEvent order_event(const IntakeApp& f, const std::string& client_order_id,
                           std::optional<np::AuthDisconnectRequest> target) {
    return np::OrderEvent{std::move(target), keyed_order(client_order_id, "someone-else")};
}

TEST(SessionListener, StartsNineStreamsEachKnownToTheServerBeforeItReturns) {
    IntakeApp f;
    REQUIRE_NATS(f);
    BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));
    EXPECT_EQ(set.task_count(), kSessionStreamCount);
    // Flushed one by one: the server holds every subscription once the start has returned.
    EXPECT_EQ(f.server_subscriptions().size(), kSessionStreamCount);
    // The server drops subscriptions some time after the stop, so their disappearance is polled,
    // while the count after the start is checked at once.
    f.stop(set);
    EXPECT_TRUE(eventually([&] { return f.server_subscriptions().empty(); }));
}

TEST(SessionListener, EachStreamReachesItsOwner) {
    IntakeApp f;
    REQUIRE_NATS(f);
    BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));

    // Six of the streams are fed first and read back afterwards. Each wait looks at its own topic,
    // so the test relies on no order between different streams.
    f.publish_record(SessionStream::order, order_event(f, "C1", f.target));
    np::TradeFillEvent fill{f.target, {}};
    fill.payload.contract_id = "CU2501";
    fill.payload.qty = 2;
    fill.payload.fill_id = "F1";
    f.publish_record(SessionStream::trade_fill, fill);
    np::TraderAccountPositionsPacket packet;
    packet.trader_account = "ACC1";
    // The reference stays valid because no second row is added to the packet before it is
    // published.
    auto& row = packet.trader_account_positions.emplace_back();
    row.trader_account = "ACC1";
    row.exchange_name = "SHFE";
    row.contract_name = "cu";
    row.contract_date = "2501";
    row.trade_day = "2025-01-02";
    f.publish_record(SessionStream::trader_account_positions, packet);
    np::MarketDataPriceEnvelope price;
    price.price.contract_id = "CU2501";
    price.price.last_price = 71230;
    f.publish_record(SessionStream::market_data_price, price);
    np::MarketDataDomPrice dom;
    dom.contract_id = "CU2501";
    // Depth goes to the page for a contract whose depth some window wants.
    const state::marketdata_state::MarketDataSourceId ladder{
        state::marketdata_state::MarketDataSourceType::window, "main", "dock", "ladder"};
    // The wish for depth has to be registered before the depth record is published. The acquire is
    // an argument of the reconcile, so it runs first and its value is what the reconcile is called
    // with.
    ASSERT_TRUE(state::marketdata_state::market_data_reconcile_symbols(
        *f.depth, ladder,
        state::marketdata_state::market_data_acquire_source(*f.depth, ladder, 1).value(), 1,
        std::vector<std::string>{"CU2501"}));
    f.publish_record(SessionStream::market_data_dom_price, dom);
    f.publish_record(
        SessionStream::connection_status,
        np::ConnectionStatusWorkerEvent{f.target, {np::ConnectionStatus::connected, {}}});

    // The order under the session's own connection id, numbered from 1, stamped on intake and at
    // the push.
    auto orders = f.recorder->wait_for("trade:orders", {"client_order_id", "C1"});
    ASSERT_EQ(orders.size(), 1u);
    // The published payload said "someone-else", so finding the session's id here, and not the
    // published one on the next line, shows that intake overwrites the field.
    EXPECT_NE(orders[0].find("\"connection_id\":\"" + f.id + "\""), std::string::npos) << orders[0];
    EXPECT_EQ(orders[0].find("someone-else"), std::string::npos) << orders[0];
    EXPECT_NE(orders[0].find("\"seq\":1"), std::string::npos) << orders[0];
    EXPECT_NE(orders[0].find("\"backend_received_ms\":"), std::string::npos) << orders[0];
    EXPECT_NE(orders[0].find("\"backend_emitted_ms\":"), std::string::npos) << orders[0];
    EXPECT_NE(orders[0].find("\"kind\":\"trade-order-update\""), std::string::npos);

    // Each stream numbers its own pushes: the first fill carries 0, while the first order and the
    // first position batch carry 1.
    auto fills = f.recorder->wait_for("trade:trades:fills", {"fill_id", "F1"});
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_NE(fills[0].find("\"kind\":\"trade-fill-update\""), std::string::npos) << fills[0];
    EXPECT_NE(fills[0].find("\"seq\":0"), std::string::npos) << fills[0];  // the first number
    EXPECT_NE(fills[0].find("\"connection_id\":\"" + f.id + "\""), std::string::npos) << fills[0];

    auto batches = f.recorder->wait_for("trade:positions", {"kind", "trade-position-batch-update"});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_NE(batches[0].find("\"seq\":1"), std::string::npos) << batches[0];
    EXPECT_EQ(f.recorder->wait_for("trade:md:price", {"kind", "trade-md-price-update"}).size(), 1u);
    auto doms = f.recorder->wait_for("trade:md:dom", {"kind", "trade-md-dom-price-update"});
    ASSERT_EQ(doms.size(), 1u);
    // Key order: the record's member before the kind.
    EXPECT_LT(doms[0].find("\"dom\""), doms[0].find("\"kind\""));

    // The connection status is read from the stored state instead of a push. Until a first status
    // is recorded the optional is empty, and the lambda then returns false so that the poll goes
    // on.
    EXPECT_TRUE(eventually([&] {
        const auto status = f.ws_status->ws_status_get().status;
        return status && status->first == np::ConnectionStatus::connected;
    }));
    // The set is stopped before the snapshot is walked, so the check covers what all the streams
    // pushed during the test.
    f.stop(set);
    // Every push of every stream stood on its kind's table topic.
    for (const auto& [topic, json] : f.recorder->snapshot())
        EXPECT_EQ(test_support::push_off_its_topic(topic, json), "");
}

// The gate is called directly here and no listener is started. The key belongs to the sign-in the
// fixture began with, and it stays the same while the session and the lifecycle change around it.
TEST(SessionListener, EveryMessagePassesTheSessionAndLifecycleGates) {
    IntakeApp f;
    REQUIRE_NATS(f);
    auto& session = *f.broker.session;
    auto& lifecycle = *f.broker.lifecycle;
    struct Step {
        const char* name;
        std::function<void()> change;
        bool admitted;
    };
    // It lives outside the steps because one step fills it with what begin_logout returned and the
    // next hands that to cancel_logout. Both lambdas capture it by reference.
    std::optional<std::uint64_t> logout;
    // The steps build on each other and must keep their order: each one starts from the session
    // and lifecycle that the previous one left behind.
    const std::vector<Step> steps = {
        {"the session that subscribed", [] {}, true},
        {"signed out", [&] { session.end_for_logout(); }, false},
        {"the same user signed in again: a new token",
         [&] {
             (void)session.try_begin({"alice", "token-2", {}});
         },
         false},
        {"another user",
         [&] {
             // The old session is ended before the new sign-in begins. The token is again
             // "token-1" and the user differs, so a match on the token alone does not admit an
             // event.
             session.end_for_logout();
             (void)session.try_begin({"bob", "token-1", {}});
         },
         false},
        {"the very sign-in again",
         [&] {
             // The key is compared by value: the same user with the same token is admitted again,
             // although the session was ended and begun anew in between.
             session.end_for_logout();
             (void)session.try_begin({"alice", "token-1", {}});
         },
         true},
        {"a logout under way", [&] { logout = lifecycle.begin_logout(); }, false},
        {"the logout cancelled", [&] { (void)lifecycle.cancel_logout(*logout); }, true},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(session_event_admitted(f.test.app, f.session_key), step.admitted) << step.name;
    }
}

// An order naming no worker is the listener's worker's; one naming another worker is dropped.
TEST(SessionListener, RouteChecksDropOrdersOfAnotherWorker) {
    IntakeApp f;
    REQUIRE_NATS(f);
    BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));
    // A copy of the current target with just the generation raised, for example 7 to 8, so nothing
    // else can be the reason for the drop. The next copy changes the connection id alone in the
    // same way.
    auto stale = *f.target;
    stale.worker_generation += 1;
    auto other_connection = *f.target;
    other_connection.connection_id = "elsewhere";
    f.publish_record(SessionStream::order, order_event(f, "no-target", std::nullopt));
    f.publish_record(SessionStream::order, order_event(f, "stale", stale));
    f.publish_record(SessionStream::order, order_event(f, "other", other_connection));
    // A message that does not parse must not end the reading of its stream. The order published
    // after it still has to arrive.
    f.publish(SessionStream::order, "{not json");
    // This order is published last on the same stream. Once its push is recorded the earlier
    // messages have been dealt with, so the zero counts below mean dropped and not merely late.
    f.publish_record(SessionStream::order, order_event(f, "current", f.target));
    EXPECT_EQ(f.recorder->wait_for("trade:orders", {"client_order_id", "current"}).size(), 1u);
    EXPECT_EQ(f.recorder->count("trade:orders", {"client_order_id", "no-target"}), 1u);
    for (const char* dropped : {"stale", "other"})
        EXPECT_EQ(f.recorder->count("trade:orders", {"client_order_id", dropped}), 0u) << dropped;
    f.stop(set);
}

TEST(SessionListener, StoppedSetAppliesNothingMore) {
    IntakeApp f;
    REQUIRE_NATS(f);
    BrokerSessionListenerSet first;
    ASSERT_TRUE(f.start(first));
    f.publish_record(SessionStream::order, order_event(f, "before", f.target));
    // Waiting for this push makes sure the first set was really working before it is stopped.
    ASSERT_EQ(f.recorder->wait_for("trade:orders", {"client_order_id", "before"}).size(), 1u);
    // The restart as the connect workflow does it: the old set stopped before the new subscribes.
    f.stop(first);
    BrokerSessionListenerSet second;
    ASSERT_TRUE(f.start(second));
    // The count is nine and not eighteen, which shows that the first set's subscriptions are gone
    // from the server by the time the second set has started.
    EXPECT_EQ(f.server_subscriptions().size(), kSessionStreamCount);
    f.publish_record(SessionStream::order, order_event(f, "after", f.target));
    // The sentinel follows "after" on the same stream, so when it shows up "after" has already
    // been handled and its count can be taken without another wait.
    f.publish_record(SessionStream::order, order_event(f, "sentinel", f.target));
    ASSERT_EQ(f.recorder->wait_for("trade:orders", {"client_order_id", "sentinel"}).size(), 1u);
    EXPECT_EQ(f.recorder->count("trade:orders", {"client_order_id", "after"}), 1u)
        << "applied exactly once";
    f.stop(second);
}

// One start that has to fail: the adapter kind decides which error is reported, and the place of
// the failure decides how many tasks the set still holds before it is stopped.
struct FailedStartCase {
    const char* name;
    std::string kind;
    bool bad_fifth_subject;
    // Subscriptions are made in the order of the subjects. When the fifth is refused, the four
    // before it are already held; when the kind is refused up front, there are none.
    std::size_t tasks_left;
    // The code and the key are checked separately because they can differ: for "VKM" both are
    // "VKM0002", while "ctp" gives the code "CT0001" and the longer key "CT0001.connectionLost".
    const char* code;
    const char* key;
};

TEST(SessionListener, AFailedStartReturnsTheKindsErrorAndLeavesNothingAfterTheStop) {
    // The kind is matched without regard to case, as "VKM" and "Cqg" show, but it is not trimmed:
    // "vkm " with its trailing space counts as unknown and fails before anything is subscribed.
    const std::vector<FailedStartCase> cases = {
        {"vkm, fifth subscription refused", "VKM", true, 4, "VKM0002", "VKM0002"},
        {"ctp, fifth subscription refused", "ctp", true, 4, "CT0001", "CT0001.connectionLost"},
        {"cqg, fifth subscription refused", "Cqg", true, 4, "IN0001",
         "IN0001.runtimeAdapterUnavailable"},
        {"an unknown kind, before any subscription", "vkm ", false, 0, "AM0001",
         "AM0001.invalidConfiguration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IntakeApp f;
        REQUIRE_NATS(f);
        auto subjects = f.subjects();
        // Index 4 is the fifth subject. The spaces make it invalid as a NATS subject, so the start
        // fails halfway through instead of at its beginning.
        if (c.bad_fifth_subject) subjects[4] = "not a subject";
        BrokerSessionListenerSet set;
        auto started = f.start_with(set, subjects, c.kind);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().error_code, c.code);
        EXPECT_EQ(started.error().error_key, c.key);
        // A failed start does not undo what it had already set up. The set keeps its tasks, and
        // the caller has to stop it to release the subscriptions, as the next lines do.
        EXPECT_EQ(set.task_count(), c.tasks_left);
        f.stop(set);
        EXPECT_TRUE(eventually([&] { return f.server_subscriptions().empty(); }));
    }
}

TEST(SessionListener, NobodySignedInIsRefusedBeforeAnySubscription) {
    IntakeApp f;
    REQUIRE_NATS(f);
    // The fixture comes with a user signed in, so the session has to be ended before the start for
    // the refusal to happen.
    f.broker.session->end_for_logout();
    BrokerSessionListenerSet set;
    auto started = f.start(set);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().error_code, "US0002");
    EXPECT_EQ(set.task_count(), 0u);
    EXPECT_TRUE(f.server_subscriptions().empty());
}

// Stores a broker login for the fixture's connection. It is separate from the application sign-in
// that the fixture already has, and both are needed before ping statistics pass the gate.
void sign_broker_in(IntakeApp& f) {
    f.broker.session->store_adapter_login({"vkm", f.id, "trader"}, {"trader", "vkm-token", {}});
}

TEST(SessionListener, PingStatisticsMarkATimeoutAndItsRecovery) {
    IntakeApp f;
    REQUIRE_NATS(f);
    sign_broker_in(f);
    ASSERT_TRUE(services::marketdata_services::is_connection_current(f.test.app, f.id));
    // A connected status is recorded first, so that the timeout has a state to leave and the check
    // after two missed pongs can show that it was left alone.
    f.ws_status->record_ws_status(np::ConnectionStatus::connected);
    BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));
    using S = np::ConnectionStatus;
    using R = np::ConnectionReasonCode;
    // The last status and its reason, as a pair of optionals.
    const auto latest = [&] {
        const auto status = f.ws_status->ws_status_get().status;
        if (!status) return std::make_pair(std::optional<S>(), std::optional<R>());
        return std::make_pair(std::optional(status->first), status->second);
    };
    // Every statistics record in this test has its own round trip, 11 to 15, so the value kept in
    // the connection record tells which one has been applied. The record must exist, since the
    // result of get is dereferenced.
    const auto rtt_is = [&](std::uint64_t rtt) {
        return eventually([&] { return f.broker.records->get(f.id)->rtt_ms == rtt; });
    };

    // Two missed pongs: nothing; the telemetry goes out while the connection is current.
    f.publish_record(SessionStream::ping_stats, np::WsPingStatsEvent{11, 2});
    auto first = f.recorder->wait_for("trade:ws:telemetry", {"rtt_ms", 11});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("\"total_missed_pongs\":2"), std::string::npos) << first[0];
    EXPECT_EQ(latest(), std::make_pair(std::optional(S::connected), std::optional<R>()));

    // Three: a ping timeout, once.
    f.publish_record(SessionStream::ping_stats, np::WsPingStatsEvent{12, 3});
    ASSERT_EQ(f.recorder->wait_for("trade:ws:telemetry", {"reason_code", "ping_timeout"}).size(),
              1u);
    EXPECT_EQ(latest(),
              std::make_pair(std::optional(S::disconnected), std::optional(R::ping_timeout)));
    // The timeout is written to two places, the websocket status and the connection record, and
    // both must say disconnected.
    EXPECT_EQ(f.broker.records->get(f.id)->status,
              domain::broker_connection_dm::BrokerConnectionStatus::disconnected);

    // Five, then one: nothing more (the round trip is still kept).
    f.publish_record(SessionStream::ping_stats, np::WsPingStatsEvent{13, 5});
    // Without this wait the status could be read before the record was applied, and the check for
    // no change would pass without testing anything. A reading of 1 does not count as recovery;
    // that takes 0.
    ASSERT_TRUE(rtt_is(13));
    f.publish_record(SessionStream::ping_stats, np::WsPingStatsEvent{14, 1});
    ASSERT_TRUE(rtt_is(14));
    EXPECT_EQ(latest(),
              std::make_pair(std::optional(S::disconnected), std::optional(R::ping_timeout)));

    // None: recovered; the session's total never fell.
    f.publish_record(SessionStream::ping_stats, np::WsPingStatsEvent{15, 0});
    ASSERT_EQ(f.recorder->wait_for("trade:ws:telemetry", {"reason_code", "pong_recovered"}).size(),
              1u);
    EXPECT_EQ(latest(),
              std::make_pair(std::optional(S::connected), std::optional(R::pong_recovered)));
    auto last = f.recorder->wait_for("trade:ws:telemetry", {"rtt_ms", 15});
    ASSERT_EQ(last.size(), 1u);
    // The readings were 2, 3, 5, 1 and 0. The total of 5 is the highest of them, neither their sum
    // of 11 nor the last value.
    EXPECT_NE(last[0].find("\"total_missed_pongs\":5"), std::string::npos) << last[0];
    // Both 3 and 5 reach the limit, yet the second finds the connection already timed out and
    // reports nothing new.
    EXPECT_EQ(f.recorder->count("trade:ws:telemetry", {"reason_code", "ping_timeout"}), 1u);
    f.stop(set);
}

// The gate in front of the ping statistics: a VKM connection with its own live broker session,
// an application session and work accepted; anything else ignores the statistics entirely.
TEST(SessionListener, PingStatisticsPassOnlyWithTheConnectionsLiveBrokerSession) {
    struct Row {
        const char* what;
        std::function<void(IntakeApp&)> arrange;
        bool passes;
    };
    const std::vector<Row> rows = {
        {"its broker session", [](IntakeApp& f) { sign_broker_in(f); }, true},
        {"no broker session", [](IntakeApp&) {}, false},
        {"the broker session of another connection",
         [](IntakeApp& f) {
             f.broker.session->store_adapter_login({"vkm", f.id + "-other", "trader"},
                                                   {"trader", "vkm-token", {}});
         },
         false},
        {"its session under another adapter kind",
         [](IntakeApp& f) {
             f.broker.session->store_adapter_login({"cqg", f.id, "trader"},
                                                   {"trader", "vkm-token", {}});
         },
         false},
        {"a connection that is not VKM",
         [](IntakeApp& f) {
             // The record is copied, changed and put back, while the broker login is still stored
             // as "vkm". Only the kind in the connection record differs from the row that passes.
             auto record = *f.broker.records->get(f.id);
             record.adapter_kind = domain::broker_connection_dm::TessaroKind::cqg;
             f.broker.records->upsert(record);
             sign_broker_in(f);
         },
         false},
        {"no connection record",
         [](IntakeApp& f) {
             // The login is stored before the records are cleared, so the broker session is there
             // and what is lacking is the connection record.
             sign_broker_in(f);
             f.broker.records->clear_records();
         },
         false},
        {"the user signed out",
         [](IntakeApp& f) {
             sign_broker_in(f);
             f.broker.session->end_for_logout();
         },
         false},
        {"a logout under way",
         [](IntakeApp& f) {
             sign_broker_in(f);
             ASSERT_TRUE(f.broker.lifecycle->begin_logout());
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        IntakeApp f;
        REQUIRE_NATS(f);
        row.arrange(f);
        EXPECT_EQ(services::metadata_services::session_adapter_login_state(f.test.app, f.id),
                  row.passes);
    }
}

TEST(SessionListener, AWebsocketErrorIsRecordedAndShownOnlyWhenTheConnectionIsReady) {
    IntakeApp f;
    REQUIRE_NATS(f);
    // Failed: an error recorded now is this failure's, which the test can read back.
    f.ws_status->record_ws_status(np::ConnectionStatus::failed);
    // Taken after the failed status is recorded, because it identifies that very failure. The poll
    // below uses it to ask for the error kept under it.
    const auto failure = *f.ws_status->ws_terminal_status()->failure;
    BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));
    const auto error = [](const char* message) {
        return std::string(R"({"errorCode":"VKM0001","errorMsg":")") + message +
               R"(","errorAction":null})";
    };
    // One task reads the stream in order: once the marker after it is recorded, the first error
    // has been handled whole (recorded, and its readiness checked) while nobody was signed in.
    f.publish(SessionStream::websocket_error, error("while logging in"));
    f.publish(SessionStream::websocket_error, error("marker"));
    ASSERT_TRUE(eventually([&] {
        auto kept = f.ws_status->ws_error_for_failure(failure);
        return kept && kept->error_msg == "marker";
    }));
    // Signing in any earlier would make the connection ready while the first error was still being
    // handled, and that error could then be shown.
    sign_broker_in(f);
    f.publish(SessionStream::websocket_error, error("once ready"));
    auto shown = f.recorder->wait_for("sys:error", {"errorMsg", "once ready"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(R"("kind":"system-error")"), std::string::npos) << shown[0];
    // The first was handled whole before the second: recorded, never shown.
    EXPECT_EQ(f.recorder->count("sys:error", {"errorMsg", "while logging in"}), 0u);
    f.stop(set);
}

TEST(SessionListener, ProviderResultsWithoutTargetAreDroppedAndOthersReadAsTheWorkerWritesThem) {
    // What the worker writes for a targeted operation event reads back whole with the desktop's
    // reader of the stream.
    ozmira_shared::domain::orders::ProviderOperationResult result;
    result.operation_id = "op-1";
    result.account = "ACC1";
    result.accepted = true;
    const np::AuthDisconnectRequest target{"vkm", "c1", 7};
    // Writer and reader are checked against each other: the text made here is parsed below, and
    // the target and the payload must each come back equal to what went in.
    auto text = tessaro::services::orders::operation_service::write_targeted_operation_event(
        ozmira_shared::domain::orders::OrderOperationEvent(result), target);
    ASSERT_TRUE(text);
    auto read =
        ozmira_shared::codec::read_text<ozmira_shared::domain::orders::OrderOperationWorkerEvent>(
            *text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->target, target);
    EXPECT_EQ(read->payload, ozmira_shared::domain::orders::OrderOperationEvent(result));
    // A message without a target still parses, so its absence shows up as an empty optional and
    // not as a read error. The decision to drop it is left to the listener.
    auto bare =
        ozmira_shared::codec::read_text<ozmira_shared::domain::orders::OrderOperationWorkerEvent>(
            R"({"kind":"provider_received","data":{"operation_id":"op-1","account":"ACC1"}})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->target) << "read, then dropped by the listener for want of a target";
}

TEST(SessionPresence, TheKeyIsTheWholeSignIn) {
    // Declared before the session that is built on its transition gate, so it is destroyed after
    // it.
    auto lifecycle = std::make_shared<services::application_services::AppLifecycleCoordinator>();
    state::auth_state::SessionState session(lifecycle->transition_gate());
    EXPECT_EQ(state::auth_state::session_unavailable_error(session).error().error_code, "US0002");
    ASSERT_TRUE(session.try_begin({"alice", "t1", {}}));
    // Despite its name, the function returns the session key when someone is signed in and the
    // error otherwise. Dereferencing the result takes the key.
    const auto first = *state::auth_state::session_unavailable_error(session);
    // The key is the user, one zero byte and the token, eight characters for "alice" and "t1". The
    // zero is appended as a character to a std::string, so it is kept and does not end the text.
    EXPECT_EQ(first, std::string("alice") + '\0' + "t1") << "no trader accounts needed";
    session.end_for_logout();
    EXPECT_EQ(state::auth_state::session_unavailable_error(session).error().error_code, "US0002");
    ASSERT_TRUE(session.try_begin({"alice", "t2", {"ACC1"}}));
    EXPECT_NE(*state::auth_state::session_unavailable_error(session), first);
}

TEST(OrderStateEmitters, AJournaledOperationReachesTheCacheOnlyOnItsCurrentRoute) {
    IntakeApp f;
    REQUIRE_NATS(f);
    BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));
    // Brings C1 into the cache with its first push, numbered 1. The operation applied later refers
    // to this order.
    f.publish_record(SessionStream::order, order_event(f, "C1", f.target));
    ASSERT_EQ(f.recorder->wait_for("trade:orders", {"client_order_id", "C1"}).size(), 1u);
    // With the listener stopped, the pushes counted from here on come from the direct calls below.
    f.stop(set);

    namespace orders = ozmira_shared::domain::orders;
    orders::OrderOperation operation;
    operation.identity.operation_id = "op-amend";
    operation.identity.target = *f.target;
    operation.identity.accounts = {"ACC1"};
    // The operation names C1 as its order, and the amendment links C1 to its child C2 under
    // "chain-1". That chain id is how the pushes caused by the amendment are found at the end.
    operation.identity.order_ids = {"C1"};
    operation.identity.action = orders::OperationAction::amend;
    operation.amendment = orders::Amendment{};
    operation.amendment->chain_id = "chain-1";
    operation.amendment->original_id = "C1";
    operation.amendment->child_id = "C2";
    const std::string owner = *f.route().owner_profile;

    struct Case {
        const char* name;
        std::string owner;
        std::uint64_t generation;
        std::size_t pushes;  // of C1 so far
    };
    // The counts add up over the cases: 1 from the intake, still 1 after the wrong owner and after
    // the wrong generation, then 2 and 3 for the two accepted calls. Reordering the cases would
    // change the expected numbers.
    const std::vector<Case> cases = {
        {"another owner", std::string(64, 'a'), f.target->worker_generation, 1},
        {"a worker that no longer runs", owner, f.target->worker_generation + 1, 1},
        {"the current route", owner, f.target->worker_generation, 2},
        // An amendment's projection always shows its orders again, above every earlier number.
        {"the same amendment again", owner, f.target->worker_generation, 3},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so the owner and the generation of one do not carry over
        // into the next. The owner goes into the identity and is also passed as an argument.
        auto op = operation;
        op.identity.target.worker_generation = c.generation;
        op.identity.owner_profile = c.owner;
        // Synchronous: what it pushes is recorded before it returns.
        services::metadata_services::apply_operation_outcome_routed(f.test.app, c.owner, op);
        EXPECT_EQ(f.recorder->count("trade:orders", {"client_order_id", "C1"}), c.pushes) << c.name;
    }
    // The push made at intake had no chain id yet, so this finds the two made by the accepted
    // calls. Their numbers 2 and 3 continue from the intake's 1, and the refused calls used up
    // none.
    const auto pushed = f.recorder->wait_for("trade:orders", {"chain_id", "chain-1"});
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_NE(pushed[0].find("\"seq\":2"), std::string::npos) << pushed[0];
    EXPECT_NE(pushed[1].find("\"seq\":3"), std::string::npos) << pushed[1];
}

}  // namespace
}  // namespace ozmira_halvo::outbound_events
