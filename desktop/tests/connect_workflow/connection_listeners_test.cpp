// The data listeners a connect starts and the CTP status follow-up, over a real NATS server with a
// publisher that sends on a connection's subjects as its worker would: each kind once per
// connection, the kinds each adapter kind gets, events dropped once the connect is stale or its
// worker no longer runs, and the statuses that take a connection down only when its current
// worker sends them.
#include <gtest/gtest.h>

#include <atomic>

#include "connect_support.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "services/broker_connection_services/worker_status.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

using namespace std::chrono_literals;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::TessaroKind;
using state::broker_connection_state::ListenerKind;
namespace np = ozmira_shared::nats::nats_payload;

struct ListenersApp : test_support::ConnectApp {
    ListenersApp() {
        test.app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
        test.app.manage(std::make_shared<state::broker_state::ContractMetadataState>());
        // A price goes through the price cache and the Greeks work queue to the page.
        prices = test.app.state<state::broker_state::MarketDataPriceCache>();
        test.app.manage(std::make_shared<state::marketdata_state::MarketDataGreeksSubState>());
        test.app.manage(std::make_shared<services::marketdata_services::GreeksWorkQueueState>(
            services::marketdata_services::GreeksWorkQueueConfig{}));
        test.app.manage(std::make_shared<ConnectionListenerHooks>(ConnectionListenerHooks{
            [watched = settlement_watches](const platform::shell::AppHandle&, const std::string&,
                                           const std::string&, std::uint64_t) { ++*watched; }}));
        if (!ready()) return;
        auto client =
            ozmira_shared::nats::nats_client::NatsClient::connect(server->client_settings());
        EXPECT_TRUE(client);
        if (client) publisher.emplace(std::move(*client));
    }

    // A connection of `kind`, connected (and so the metadata source while it is the only one) or
    // only configured; its adapter revision becomes the fixture's.
    std::string add(TessaroKind kind, bool connected) {
        auto id = test_support::unique_id(std::string(tessaro_kind_name(kind)));
        revision = broker.add_connection(id, kind, connected);
        configure(id, std::string(tessaro_kind_name(kind)));
        // The sign-in chose it as the metadata source; it serves once connected.
        if (connected) broker.select_metadata(id, std::string(tessaro_kind_name(kind)));
        return id;
    }
    ozmira_shared::Result<void> start(const std::string& id) {
        return test.block_on(
            start_connection_listeners(test.app, *broker.records->get(id), session_key, revision));
    }
    // The kinds whose key the connection holds, in kind order.
    std::vector<ListenerKind> kinds_of(const std::string& id) const {
        std::vector<ListenerKind> found;
        const auto key = state::broker_connection_state::listener_registration_key(
            broker.records->get(id)->adapter_kind, id);
        for (std::size_t kind = 0; kind < state::broker_connection_state::kListenerKinds; ++kind)
            if (registrations->contains(static_cast<ListenerKind>(kind), key))
                found.push_back(static_cast<ListenerKind>(kind));
        return found;
    }
    // Starts the connection's (fake) worker; the generation it runs under.
    std::uint64_t run_worker(const std::string& id) {
        const auto kind = std::string(tessaro_kind_name(broker.records->get(id)->adapter_kind));
        auto started = test.block_on(infra::adapters::ensure_worker_task(
            test.app, kind, id, ozmira_shared::error::api_error_from_code("IN0001")));
        EXPECT_TRUE(started);
        const auto worker = supervisor->find_worker(kind, id);
        EXPECT_TRUE(worker);
        return worker ? worker->worker_generation : 0;
    }
    void stop_worker(const std::string& id) {
        const auto kind = std::string(tessaro_kind_name(broker.records->get(id)->adapter_kind));
        auto steps = test.app.state<infra::adapters::AdapterWorkflowSteps>();
        EXPECT_TRUE(test.block_on(steps->disconnect_worker_with_ack(test.app, kind, id)));
    }
    void publish_price(const std::string& id, const std::string& contract_id) {
        const auto kind = broker.records->get(id)->adapter_kind;
        const auto subject = test_support::connection_subject(
            kind, id, &ozmira_shared::nats::mktdata_price_evt_subject);
        np::MarketDataPriceEnvelope price;
        price.price.contract_id = contract_id;
        price.price.last_price = 4321.5;
        price.price.last_price_available = true;
        ASSERT_TRUE(publisher->publish(subject, *ozmira_shared::codec::write_text(price)));
        ASSERT_TRUE(publisher->flush(5s));
    }
    void publish_ping(const std::string& id, std::uint64_t rtt) {
        const auto kind = broker.records->get(id)->adapter_kind;
        const auto subject =
            test_support::connection_subject(kind, id, &ozmira_shared::nats::sys_ping_evt_subject);
        ASSERT_TRUE(publisher->publish(
            subject, *ozmira_shared::codec::write_text(np::WsPingStatsEvent{rtt, 0})));
        ASSERT_TRUE(publisher->flush(5s));
    }
    bool wait_for_rtt(const std::string& id, std::uint64_t rtt) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (broker.records->get(id)->rtt_ms != rtt) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::optional<ozmira_shared::nats::nats_client::NatsClient> publisher;
    std::shared_ptr<state::broker_state::MarketDataPriceCache> prices =
        std::make_shared<state::broker_state::MarketDataPriceCache>();
    std::shared_ptr<std::atomic<int>> settlement_watches = std::make_shared<std::atomic<int>>(0);
};

TEST(ConnectionListeners, EachAdapterKindGetsItsListenersOnce) {
    struct Case {
        const char* name;
        TessaroKind kind;
        bool metadata_source;  // connected, and so the connection that serves product metadata
        std::vector<ListenerKind> kinds;
        int settlement_watches;
    };
    const std::vector<Case> cases = {
        {"cqg serving metadata",
         TessaroKind::cqg,
         true,
         {ListenerKind::ping_statistics, ListenerKind::market_data_price,
          ListenerKind::market_data_depth, ListenerKind::product_batches},
         0},
        {"cqg not serving metadata",
         TessaroKind::cqg,
         false,
         {ListenerKind::ping_statistics, ListenerKind::market_data_price,
          ListenerKind::market_data_depth},
         0},
        {"ctp: the settlement watcher, no ping statistics, no product batches",
         TessaroKind::ctp,
         true,
         {ListenerKind::market_data_price, ListenerKind::market_data_depth},
         1},
        {"tt: none", TessaroKind::tt, true, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenersApp f;
        REQUIRE_NATS(f);
        const auto id = f.add(c.kind, c.metadata_source);
        ASSERT_TRUE(f.start(id));
        EXPECT_EQ(f.kinds_of(id), c.kinds);
        EXPECT_EQ(f.listener_count(id), c.kinds.size());
        EXPECT_EQ(*f.settlement_watches, c.settlement_watches);
        // A second connect without a tear-down between finds every key and starts nothing.
        ASSERT_TRUE(f.start(id));
        EXPECT_EQ(f.listener_count(id), c.kinds.size());
        f.test.block_on(stop_broker_listeners(f.test.app, id));
        EXPECT_TRUE(f.kinds_of(id).empty());
    }
}

TEST(ConnectionListeners, PingStatisticsApplyOnlyWhileTheConnectIsCurrent) {
    ListenersApp f;
    REQUIRE_NATS(f);
    const auto id = f.add(TessaroKind::cqg, true);
    f.run_worker(id);
    ASSERT_TRUE(f.start(id));
    f.publish_ping(id, 10);
    ASSERT_TRUE(f.wait_for_rtt(id, 10));

    f.broker.session->end("token-1");
    f.publish_ping(id, 99);
    // What arrives after the sign-out is dropped: the round trip stays as it was. (A window, not
    // a proof: a listener that applied it late would still be caught by most runs.)
    const auto window_end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < window_end) {
        ASSERT_EQ(f.broker.records->get(id)->rtt_ms, 10U);
        std::this_thread::sleep_for(10ms);
    }
    // Signed in again under the same session key, the listener applies what comes next.
    ASSERT_TRUE(f.broker.session->try_begin({"alice", "token-1", {}}));
    f.publish_ping(id, 55);
    ASSERT_TRUE(f.wait_for_rtt(id, 55));
    f.test.block_on(stop_broker_listeners(f.test.app, id));
    f.stop_worker(id);
}

// The data listeners take the events of the worker that ran when they started and of no other: a
// listener left running over a restarted worker, or started before any worker ran, applies
// nothing, so no tick or round trip of a worker the connect did not see reaches the windows.
TEST(ConnectionListeners, DataEventsApplyOnlyFromTheWorkerRunningAtTheStart) {
    enum class Worker { kept, replaced, started_after };
    struct Case {
        const char* name;
        Worker worker;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"the worker that ran at the start", Worker::kept, true},
        {"a worker that replaced it", Worker::replaced, false},
        {"a worker started after the listeners", Worker::started_after, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenersApp f;
        REQUIRE_NATS(f);
        const auto id = f.add(TessaroKind::cqg, true);
        const auto first = c.worker == Worker::started_after ? 0 : f.run_worker(id);
        ASSERT_TRUE(f.start(id));
        if (c.worker != Worker::kept) {
            if (first != 0) f.stop_worker(id);
            ASSERT_NE(f.run_worker(id), first);
        }
        const auto contract = test_support::unique_id("F.US.EP");
        f.publish_ping(id, 17);
        f.publish_price(id, contract);
        if (c.applies) {
            EXPECT_TRUE(f.wait_for_rtt(id, 17));
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!f.prices->latest_price(contract) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(f.prices->latest_price(contract));
            EXPECT_EQ(f.prices->latest_price(contract)->last_price, 4321.5);
        } else {
            // A window, not a proof, as above: a late apply is caught by most runs.
            const auto window_end = std::chrono::steady_clock::now() + 300ms;
            while (std::chrono::steady_clock::now() < window_end) {
                ASSERT_FALSE(f.broker.records->get(id)->rtt_ms);
                ASSERT_FALSE(f.prices->latest_price(contract));
                std::this_thread::sleep_for(10ms);
            }
        }
        f.test.block_on(stop_broker_listeners(f.test.app, id));
        f.stop_worker(id);
    }
}

// Every worker a driver connect starts is followed: CTP's and CQG's report of a broker connection
// lost takes the connection down, each with its kind's error.
TEST(ConnectFollowup, OnlyTheCurrentWorkersFailureTakesTheConnectionDown) {
    struct Case {
        TessaroKind kind;
        const char* kind_name;
        np::ConnectionStatus lost;
        const char* last_error;
    };
    const std::vector<Case> cases = {
        {TessaroKind::ctp, "ctp", np::ConnectionStatus::failed, "CT0001.connectionLost"},
        {TessaroKind::cqg, "cqg", np::ConnectionStatus::disconnected,
         "IN0001.runtimeAdapterUnavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind_name);
        ListenersApp f;
        REQUIRE_NATS(f);
        const auto id = f.add(c.kind, true);
        auto started = f.test.block_on(infra::adapters::ensure_worker_task(
            f.test.app, c.kind_name, id, ozmira_shared::error::api_error_from_code("CT0001")));
        ASSERT_TRUE(started);
        const auto worker = f.supervisor->find_worker(c.kind, id);
        ASSERT_TRUE(worker);
        ASSERT_TRUE(follows_worker_status(c.kind));
        const broker_services::WorkerConnectionContext context{
            id, c.kind, f.session_key, f.revision,
            std::string(domain::broker_connection_dm::connection_lost_key(c.kind))};
        auto subscription = f.test.block_on(prepare_worker_status_listener(f.test.app, context));
        ASSERT_TRUE(subscription) << subscription.error().error_msg;
        start_connect_followup_task(f.test.app, context, std::move(*subscription));
        const auto subject = test_support::connection_subject(
            c.kind, id, &ozmira_shared::nats::sys_conn_evt_subject);
        const auto send = [&](const np::WorkerConnectionStatus& status) {
            ASSERT_TRUE(f.publisher->publish(subject, *ozmira_shared::codec::write_text(status)));
            ASSERT_TRUE(f.publisher->flush(5s));
        };

        auto older = *worker;
        older.worker_generation -= 1;
        send({older, c.lost});
        ASSERT_TRUE(f.publisher->publish(subject, "not a status"));
        send({*worker, np::ConnectionStatus::connected});
        send({*worker, c.lost});
        const auto announcements = [&] {
            std::size_t announced = 0;
            for (const auto& line : f.events->snapshot())
                if (line.starts_with("adapter-management-changed ")) ++announced;
            return announced;
        };
        // The follow-up stores the failed record before it announces the change: the failure is
        // handled in full only once both are seen.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((f.broker.records->get(id)->status != BrokerConnectionStatus::failed ||
                announcements() == 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        const auto record = *f.broker.records->get(id);
        EXPECT_EQ(record.status, BrokerConnectionStatus::failed);
        EXPECT_FALSE(record.enabled);
        EXPECT_EQ(record.last_error, c.last_error);
        // The older worker's failure came first and changed nothing: one announcement, the
        // current worker's.
        EXPECT_EQ(announcements(), 1U);
        f.test.block_on(stop_broker_listeners(f.test.app, id));
        auto steps = f.test.app.state<infra::adapters::AdapterWorkflowSteps>();
        EXPECT_TRUE(
            f.test.block_on(steps->disconnect_worker_with_ack(f.test.app, c.kind_name, id)));
    }
}

// A VKM connection's statuses come through its session listener, not a follow-up of its own.
TEST(ConnectFollowup, OnlyDriverWorkersHaveAStatusSubscription) {
    ListenersApp f;
    REQUIRE_NATS(f);
    EXPECT_FALSE(follows_worker_status(TessaroKind::vkm));
    EXPECT_FALSE(follows_worker_status(TessaroKind::tt));
    for (const char* kind : {"vkm", "tt", "CQG", ""}) {
        SCOPED_TRACE(kind);
        auto refused =
            f.test.block_on(subscribe_worker_connection_status(f.test.app, kind, "conn1"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_key, "AM0001.invalidConfiguration");
    }
}

// When the status stream ends (its connection closed), the worker the supervisor still lists for
// the connection counts as failed; with no worker left, the connection is left as it is.
TEST(ConnectFollowup, AnEndedStreamFailsTheConnectionOnlyWhileAWorkerRuns) {
    struct Case {
        const char* name;
        bool worker_runs;
        BrokerConnectionStatus after;
    };
    const std::vector<Case> cases = {
        {"a worker still runs", true, BrokerConnectionStatus::failed},
        {"no worker runs", false, BrokerConnectionStatus::connected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenersApp f;
        REQUIRE_NATS(f);
        const auto id = f.add(TessaroKind::ctp, true);
        if (c.worker_runs) f.run_worker(id);
        auto stream_client =
            ozmira_shared::nats::nats_client::NatsClient::connect(f.server->client_settings());
        ASSERT_TRUE(stream_client);
        auto subscription = stream_client->subscribe(test_support::connection_subject(
            TessaroKind::ctp, id, &ozmira_shared::nats::sys_conn_evt_subject));
        ASSERT_TRUE(subscription);
        const broker_services::WorkerConnectionContext context{id, TessaroKind::ctp, f.session_key,
                                                               f.revision, "CT0001.connectionLost"};
        auto task = f.test.app.runtime().spawn(
            connect_followup_task(f.test.app, context, std::move(*subscription)));
        stream_client->close();
        ASSERT_TRUE(f.test.block_on(task.join()));
        const auto record = *f.broker.records->get(id);
        EXPECT_EQ(record.status, c.after);
        if (c.worker_runs) {
            EXPECT_EQ(record.last_error, "CT0001.connectionLost");
            f.stop_worker(id);
        }
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services

namespace ozmira_halvo::services::broker_connection_services {
namespace {

// A CQG connection's product batches grow the shared catalogue only while it is the metadata
// source: once another connection became the source, its batches are discarded.
TEST(ConnectionListeners, ProductBatchesApplyOnlyWhileTheConnectionServesMetadata) {
    ListenersApp f;
    REQUIRE_NATS(f);
    const auto id = f.add(TessaroKind::cqg, true);
    f.run_worker(id);
    ASSERT_TRUE(f.start(id));
    const auto metadata = f.test.app.state<state::broker_state::BrokerMetadataState>();
    const auto publish_batch = [&](const std::string& product) {
        np::ProductBatchEvent batch;
        np::Product p;
        p.exchange_name = "CME";
        p.product_name = product;
        p.tick_size = 0.25;
        batch.products = {p};
        const auto subject = test_support::connection_subject(
            TessaroKind::cqg, id, &ozmira_shared::nats::metadata_product_evt_subject);
        ASSERT_TRUE(f.publisher->publish(subject, *ozmira_shared::codec::write_text(batch)));
        ASSERT_TRUE(f.publisher->flush(5s));
    };
    const auto holds = [&](const std::string& key) {
        return metadata->broker_metadata_lookup_by_key(key).has_value();
    };
    publish_batch("ES");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!holds("CME\\ES") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(holds("CME\\ES"));
    EXPECT_TRUE(metadata->broker_metadata_owner_matches({id, "cqg"}));

    f.broker.select_metadata("another", "cqg");
    publish_batch("NQ");
    // The batch is dropped: the catalogue stays as it was. (A window, not a proof: a late apply
    // would still be caught by most runs.)
    const auto window_end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < window_end) {
        ASSERT_FALSE(holds("CME\\NQ"));
        std::this_thread::sleep_for(10ms);
    }
    f.test.block_on(stop_broker_listeners(f.test.app, id));
    f.stop_worker(id);
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
