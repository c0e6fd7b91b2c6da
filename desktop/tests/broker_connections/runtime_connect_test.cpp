// A driver connection's connect and disconnect with drivers that stand in for CQG and CTP (their
// own tests cover the real ones), against a real NATS server for the listeners they start: what
// each records, which runtime and listeners stay behind, and how stale work is undone.
#include <gtest/gtest.h>

#include <map>

#include "connections_fixture.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "stand_in_driver.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::Result;
using test_support::RuntimeApp;
using test_support::StandInDriver;

struct ConnectFixture : RuntimeApp {
    std::shared_ptr<StandInDriver> driver = std::make_shared<StandInDriver>(TessaroKind::cqg);
    std::string id = test_support::unique_id("cqg");
    std::uint64_t revision = 0;

    explicit ConnectFixture(TessaroKind kind = TessaroKind::cqg) {
        broker.runtimes->register_driver(driver);
        revision = broker.add_connection(id, kind, false);
    }
    BrokerRuntimeConnect request() const {
        return {id, *broker.records->get(id), session_key, revision, {"trader", "secret"}};
    }
    Result<BrokerConnectionRecord> connect() {
        return test.block_on(connect_broker_runtime(test.app, request()));
    }
    BrokerConnectionRecord stored() const { return *broker.records->get(id); }
};

TEST(RuntimeConnect, AConnectRecordsItsOutcomeWithOneRuntimeAndOneListenerGroup) {
    ConnectFixture f;
    REQUIRE_NATS(f);
    auto connected = f.connect();
    ASSERT_TRUE(connected) << connected.error().error_msg;
    EXPECT_EQ(connected->status, BrokerConnectionStatus::connected);
    EXPECT_TRUE(connected->enabled);
    EXPECT_TRUE(connected->credentials_ready);
    EXPECT_EQ(connected->rtt_ms, 17U);
    EXPECT_EQ(connected->discovered_accounts, (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(f.stored(), *connected);
    EXPECT_EQ(f.registry_accounts(f.id), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(f.broker.runtimes->runtimes().size(), 1U);
    EXPECT_EQ(f.listener_count(f.id), 4U);
    EXPECT_EQ(f.broker.fence->route_revision(f.id), 2U) << "both record updates were fenced";

    // A reconnect replaces the runtime and the listeners (whose handlers would hold the first
    // connect's revision), never adding to them.
    f.revision = *f.broker.revisions->begin_adapter_revision(f.id);
    f.driver->accounts = {"B1"};
    ASSERT_TRUE(f.connect());
    EXPECT_EQ(f.broker.runtimes->runtimes().size(), 1U);
    EXPECT_EQ(f.broker.runtimes->runtime_for(f.id)->trader_accs, std::vector<std::string>{"B1"});
    EXPECT_EQ(f.listener_count(f.id), 4U);
    EXPECT_EQ(f.registry_accounts(f.id), std::vector<std::string>{"B1"});
    f.test.block_on(stop_broker_listeners(f.test.app, f.id));
}

TEST(RuntimeConnect, FailuresAreRecordedOrRefusedAsTheyCome) {
    {
        ConnectFixture f;
        REQUIRE_NATS(f);
        auto missing = f.request();
        missing.connection_id = "nobody";
        auto refused = f.test.block_on(connect_broker_runtime(f.test.app, missing));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_code, "KQ0003");
        EXPECT_EQ(refused.error().error_msg, "Broker connection 'nobody' not found");
        EXPECT_EQ(f.listener_count(f.id), 0U) << "nothing started";
        EXPECT_EQ(f.driver->connects, 0);
    }
    {
        SCOPED_TRACE("a driver error");
        ConnectFixture f;
        REQUIRE_NATS(f);
        f.driver->connect_error_key = "KQ0014.credentialsRequiredForConnect";
        auto failed = f.connect();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().error_key, "KQ0014.credentialsRequiredForConnect");
        const auto record = f.stored();
        EXPECT_EQ(record.status, BrokerConnectionStatus::failed);
        EXPECT_FALSE(record.enabled);
        EXPECT_FALSE(record.rtt_ms);
        EXPECT_EQ(record.last_error, "KQ0014.credentialsRequiredForConnect");
        EXPECT_TRUE(f.broker.runtimes->runtimes().empty());
        f.test.block_on(stop_broker_listeners(f.test.app, f.id));
    }
    {
        SCOPED_TRACE("tt: no driver, no listeners");
        ConnectFixture f(TessaroKind::tt);
        REQUIRE_NATS(f);
        auto failed = f.connect();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().error_code, "KQ0004");
        EXPECT_EQ(failed.error().error_msg, "No adapter driver registered for 'tt'");
        EXPECT_EQ(f.stored().status, BrokerConnectionStatus::failed);
        EXPECT_EQ(f.stored().last_error, "KQ0004");
        EXPECT_EQ(f.listener_count(f.id), 0U);
    }
    {
        SCOPED_TRACE("the revision moved on before the record was marked");
        ConnectFixture f;
        REQUIRE_NATS(f);
        const auto before = f.stored();
        (void)f.broker.revisions->begin_adapter_revision(f.id);
        auto stale = f.connect();
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error().error_key, "AM0001.staleEdit");
        EXPECT_EQ(f.stored(), before);
        EXPECT_EQ(f.driver->connects, 0);
        EXPECT_TRUE(f.broker.runtimes->runtimes().empty());
        EXPECT_EQ(f.listener_count(f.id), 4U) << "the listeners stay until they are stopped";
        f.test.block_on(stop_broker_listeners(f.test.app, f.id));
    }
}

// The user signs out while the driver connects: the runtime it stored is disconnected again, or,
// when that fails, kept and the failure returned; the record stays "connecting" either way.
TEST(RuntimeConnect, ASignOutDuringTheDriverConnectUndoesItsRuntime) {
    for (const bool disconnect_fails : {false, true}) {
        SCOPED_TRACE(disconnect_fails ? "disconnect fails" : "disconnect succeeds");
        ConnectFixture f;
        REQUIRE_NATS(f);
        f.driver->hold = true;
        f.driver->fail_disconnect = disconnect_fails;
        auto task = f.test.runtime.spawn(connect_broker_runtime(f.test.app, f.request()));
        ASSERT_TRUE(test_support::eventually([&] { return f.driver->connects == 1; }));
        f.broker.session->end_for_logout();
        f.driver->release.notify_one();
        auto joined = f.test.block_on(task.join());
        ASSERT_TRUE(joined);
        const auto& result = *joined;
        ASSERT_FALSE(result);
        EXPECT_EQ(f.stored().status, BrokerConnectionStatus::connecting);
        EXPECT_TRUE(f.registry_accounts(f.id).empty());
        EXPECT_EQ(f.driver->disconnects, 1);
        if (disconnect_fails) {
            EXPECT_EQ(result.error().error_code, "KQ0011");
            EXPECT_TRUE(f.broker.runtimes->runtime_for(f.id));
        } else {
            EXPECT_EQ(result.error().error_key, "AM0001.staleEdit");
            EXPECT_FALSE(f.broker.runtimes->runtime_for(f.id));
        }
        f.test.block_on(stop_broker_listeners(f.test.app, f.id));
    }
}

TEST(DisconnectConnection, TakesTheConnectionDownAndStopsItsListenersInEveryCase) {
    for (const bool driver_fails : {false, true}) {
        SCOPED_TRACE(driver_fails ? "the driver's disconnect fails" : "the driver disconnects");
        ConnectFixture f;
        REQUIRE_NATS(f);
        ASSERT_TRUE(f.connect());
        f.driver->fail_disconnect = driver_fails;
        const auto revision = f.broker.fence->route_revision(f.id);
        auto down = f.test.block_on(disconnect_connection(f.test.app, f.id));
        const auto record = f.stored();
        EXPECT_EQ(record.status, BrokerConnectionStatus::disconnected);
        EXPECT_FALSE(record.enabled);
        EXPECT_FALSE(record.rtt_ms);
        EXPECT_TRUE(record.discovered_accounts.empty());
        EXPECT_FALSE(record.last_error);
        EXPECT_TRUE(record.credentials_ready) << "kept";
        EXPECT_TRUE(f.registry_accounts(f.id).empty());
        EXPECT_EQ(f.broker.fence->route_revision(f.id), revision + 1);
        EXPECT_EQ(f.listener_count(f.id), 0U);
        EXPECT_FALSE(f.holds_key(
            state::broker_connection_state::listener_registration_key(TessaroKind::cqg, f.id)));
        if (driver_fails) {
            ASSERT_FALSE(down);
            EXPECT_EQ(down.error().error_code, "KQ0011");
        } else {
            ASSERT_TRUE(down);
            EXPECT_EQ(*down, record);
            EXPECT_FALSE(f.broker.runtimes->runtime_for(f.id));
        }
    }
    {
        SCOPED_TRACE("no record");
        ConnectFixture f;
        REQUIRE_NATS(f);
        ASSERT_TRUE(f.connect());
        (void)f.broker.records->remove(f.id);
        auto missing = f.test.block_on(disconnect_connection(f.test.app, f.id));
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().error_code, "KQ0003");
        EXPECT_EQ(missing.error().error_msg, "Broker connection '" + f.id + "' not found");
        EXPECT_EQ(f.listener_count(f.id), 0U);
        EXPECT_FALSE(f.holds_key(
            state::broker_connection_state::listener_registration_key(TessaroKind::cqg, f.id)))
            << "a later connect must be able to start them again";
    }
}

// One row of a connection's account, on the contract given.
ozmira_shared::nats::nats_payload::TraderAccountPosition position_row(std::string account,
                                                                      std::string contract) {
    ozmira_shared::nats::nats_payload::TraderAccountPosition row;
    row.trader_account = std::move(account);
    row.exchange_name = "SHFE";
    row.contract_name = std::move(contract);
    row.contract_date = "2603";
    row.buys = 2;
    row.trade_day = "20261219";
    return row;
}

// The position batches pushed since `from`, decoded; a push that is not one fails the test.
std::vector<dtos::events_dtos::TradePositionBatchEvent> position_pushes(
    test_support::PushRecorder& recorder, std::size_t from) {
    std::vector<dtos::events_dtos::TradePositionBatchEvent> found;
    const auto pushes = recorder.snapshot();
    for (std::size_t i = from; i < pushes.size(); ++i) {
        if (pushes[i].first != "trade:positions") continue;
        auto event = ozmira_shared::codec::read_text<dtos::events_dtos::WsEvent>(pushes[i].second);
        EXPECT_TRUE(event) << pushes[i].second;
        if (!event) continue;
        auto* batch = std::get_if<dtos::events_dtos::TradePositionBatchEvent>(&*event);
        EXPECT_TRUE(batch) << pushes[i].second;
        if (batch) found.push_back(std::move(*batch));
    }
    return found;
}

// A CTP disconnect takes the connection's positions out of the table and tells the front end once;
// nothing else's positions move, and a disconnect with nothing to remove pushes nothing.
TEST(DisconnectConnection, ClearsACtpConnectionsPositionsWithOneBatch) {
    using np_packet = ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket;
    ConnectFixture f(TessaroKind::ctp);
    REQUIRE_NATS(f);
    f.broker.runtimes->register_driver(std::make_shared<StandInDriver>(TessaroKind::ctp));
    auto recorder = std::make_shared<test_support::PushRecorder>();
    auto positions = std::make_shared<state::trades_state::TraderPositionState>();
    f.test.app.manage(recorder->bus(recorder));
    f.test.app.manage(positions);
    ASSERT_TRUE(f.connect());

    const std::string vkm = test_support::unique_id("vkm");
    const auto vkm_revision = f.broker.add_connection(vkm, TessaroKind::vkm);
    const std::string bare = test_support::unique_id("ctp-bare");
    (void)f.broker.add_connection(bare, TessaroKind::ctp, false);
    // A packet counts only from the worker its listener expects: each connection's fake worker
    // runs and is the one expected.
    const auto route = [&](const std::string& id, std::string kind, std::uint64_t revision) {
        f.configure(id, kind);
        auto started = f.test.block_on(infra::adapters::ensure_worker_task(
            f.test.app, kind, id, ozmira_shared::error::api_error_from_code("KQ0010")));
        EXPECT_TRUE(started) << started.error().error_msg;
        auto expected = std::make_shared<domain::broker_connection_dm::ExpectedWorker>(
            domain::broker_connection_dm::ExpectedWorker{f.supervisor->find_worker(kind, id)});
        EXPECT_TRUE(expected->worker);
        return domain::broker_connection_dm::WorkerEventRoute{
            id, std::move(kind), f.session_key, std::nullopt, revision, std::move(expected)};
    };
    // The same account and contract on both connections: rows are told apart by connection.
    metadata_services::route_positions_event(
        f.test.app, route(f.id, "ctp", f.revision),
        np_packet{"ignored", "ACC1", {position_row("ACC1", "cu"), position_row("ACC1", "al")}});
    metadata_services::route_positions_event(
        f.test.app, route(vkm, "vkm", vkm_revision),
        np_packet{std::nullopt, "ACC1", {position_row("ACC1", "cu")}});
    const auto merged = position_pushes(*recorder, 0);
    ASSERT_EQ(merged.size(), 2U);
    ASSERT_EQ(merged[0].positions.size(), 2U);
    EXPECT_EQ(merged[0].positions[0].connection_id, f.id) << "stamped with the route's connection";
    const auto seq_before = merged[1].seq;

    auto pushed_from = recorder->snapshot().size();
    ASSERT_TRUE(f.test.block_on(disconnect_connection(f.test.app, f.id)));
    auto cleared = position_pushes(*recorder, pushed_from);
    ASSERT_EQ(cleared.size(), 1U);
    EXPECT_GT(cleared[0].seq, seq_before);
    EXPECT_TRUE(cleared[0].positions.empty());
    EXPECT_EQ(cleared[0].removed_positions, merged[0].positions) << "as they were stored";

    struct Case {
        std::string name;
        std::string id;
    };
    const std::vector<Case> silent = {
        {"a second disconnect of the same connection", f.id},
        {"a CTP connection that never had positions", bare},
        {"a VKM connection", vkm},
    };
    for (const auto& c : silent) {
        SCOPED_TRACE(c.name);
        pushed_from = recorder->snapshot().size();
        (void)f.test.block_on(disconnect_connection(f.test.app, c.id));
        EXPECT_TRUE(position_pushes(*recorder, pushed_from).empty());
    }
    // The VKM row is still held: taking that connection's rows out finds it.
    const auto left = state::trades_state::trader_positions_remove_for_owner(*positions, vkm);
    EXPECT_EQ(left.removed_positions, merged[1].positions);
    EXPECT_TRUE(state::trades_state::trader_positions_remove_for_owner(*positions, f.id)
                    .removed_positions.empty());
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
