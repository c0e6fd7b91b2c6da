// The connect workflow of a broker connection over a real NATS server: a stand-in driver where the
// driver is not the point, the fake worker where a worker is; the program's credential store in
// memory, its paths in a scratch folder. What is retired first, which branch connects, what each
// refusal says, and what a stale or failed connect leaves behind.
#include "services/broker_connection_services/connect_workflow.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>

#include "../adapter_config/adapter_config_fixtures.hpp"
#include "../broker_connections/stand_in_driver.hpp"
#include "connect_support.hpp"
#include "coordinator_probe.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/testing/process_stop.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "services/broker_connection_services/broker_connection_listeners.hpp"
#include "services/broker_connection_services/session_connection_service.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::tessaro_kind_name;
using domain::broker_connection_dm::TessaroKind;
using dtos::broker_connection_dtos::AdapterRuntimePhase;
using test_support::StandInDriver;

// One name ties the fixture together: AppPaths reports it as the current user, the broker password
// is saved under it, and the VKM test uses it for the user's folder, the profile map and the
// credential account.
constexpr const char* kConnectUser = "alice";

// Sets up one configured but unconnected broker connection of the given kind, together with the
// app state a connect looks up. Tests must run REQUIRE_NATS before anything else: without a ready
// server the constructor returns early, no record exists, and request() and stored() have nothing
// to work on.
struct DriverConnectApp : test_support::ConnectApp {
    explicit DriverConnectApp(TessaroKind kind = TessaroKind::cqg)
        : kind(kind), driver(std::make_shared<StandInDriver>(kind)) {
        id = test_support::unique_id(std::string(tessaro_kind_name(kind)));
        test.app.manage(std::make_shared<infra::persistence::AppPaths>(
            folder, folder / "data", [] { return std::optional<std::string>(kConnectUser); }));
        test.app.manage(credentials);
        test.app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
        test.app.manage(std::make_shared<state::broker_state::ContractMetadataState>());
        test.app.manage(price.coordinator);
        test.app.manage(depth.coordinator);
        // Counts resets in place of clearing real caches. The hook captures its own shared_ptr to
        // the counter, which is atomic because a connect may call it from a runtime thread.
        test.app.manage(std::make_shared<metadata_services::MarketDataCacheReset>(
            metadata_services::MarketDataCacheReset{
                [resets = resets](const platform::shell::AppHandle&) { ++*resets; }}));
        // A tt connection has no driver to connect with.
        if (kind != TessaroKind::tt) broker.runtimes->register_driver(driver);
        if (!ready()) return;
        // The returned adapter revision goes into each request(). Beginning another revision for
        // the same id makes those requests stale, which the staleEdit case relies on.
        revision = broker.add_connection(id, kind, /*connected=*/false);
        // This is a copy, so the edits below reach the store with the upsert. The display name
        // matters to one test: the missing-password refusal quotes it as 'Desk One'.
        auto record = *broker.records->get(id);
        record.display_name = "Desk One";
        record.api_endpoint =
            ozmira_shared::nats::nats_payload::NetworkEndpoint{"api.cqg.com", 443};
        broker.records->upsert(record);
        // The configured instance gets the same endpoint as the record, so the two descriptions of
        // the connection agree.
        configure(id, std::string(tessaro_kind_name(kind)), [](auto& instance) {
            instance.endpoint = domain::config_dm::AdapterEndpointConfig{"api.cqg.com", 443};
        });
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
        // enclosing function and cannot be used in a constructor. The password is saved for the
        // edited record, and the "no stored password" case removes it through the same user and
        // record.
        EXPECT_TRUE(credentials->save(kConnectUser, record, "secret"));
        // The sign-in chose it as the metadata source; it serves once connected.
        broker.select_metadata(id, std::string(tessaro_kind_name(kind)));
    }
    // Most tests never create the folder; remove_all treats a missing path as nothing to remove,
    // so no check is needed.
    ~DriverConnectApp() { fs::remove_all(folder); }

    // Carries the session key and the revision the fixture was built with, so ending the session
    // or beginning a new revision turns the request stale without any change here.
    BrokerConnectionConnect request(std::string request_id = "") const {
        return {test.app, id, std::move(request_id), session_key, revision};
    }
    // Blocks until the workflow has finished. A test that has to act in the middle of a connect
    // spawns connect_broker_connection itself instead.
    ozmira_shared::Result<BrokerConnectionRecord> connect(std::string request_id = "") {
        return test.block_on(connect_broker_connection(request(std::move(request_id)), listeners));
    }
    // Returns a copy: changes need an upsert to take effect. The record must still exist, so this
    // cannot be called after a test has removed it.
    BrokerConnectionRecord stored() const { return *broker.records->get(id); }
    // The "adapter-login-progress" events pushed so far.
    std::vector<std::string> progress_events() {
        // Each captured line is the event name, a space and the payload. Matching the space as
        // well keeps out events whose names merely begin the same way.
        std::vector<std::string> found;
        for (auto& line : events->snapshot())
            if (line.starts_with("adapter-login-progress ")) found.push_back(line);
        return found;
    }
    // Whether a worker of the connection's kind runs for it.
    bool kind_worker_runs() const { return supervisor->find_worker(kind, id).has_value(); }
    // Starts a worker without connecting. Whether it still runs after a later connect is how the
    // tests tell a retirement from none.
    bool start_kind_worker() {
        auto started = test.block_on(infra::adapters::ensure_worker_task(
            test.app, std::string(tessaro_kind_name(kind)), id,
            ozmira_shared::error::api_error_from_code("VKM0002")));
        return started && kind_worker_runs();
    }
    void stop_listeners() { test.block_on(stop_broker_listeners(test.app, id)); }
    void stop_kind_worker() {
        auto steps = test.app.state<infra::adapters::AdapterWorkflowSteps>();
        EXPECT_TRUE(test.block_on(
            steps->disconnect_worker_with_ack(test.app, std::string(tessaro_kind_name(kind)), id)));
    }

    TessaroKind kind;
    // Shared with the runtimes it is registered with, so a test can hold a connect open and read
    // the connect and disconnect counts from outside. For tt it is created but stays unregistered.
    std::shared_ptr<StandInDriver> driver;
    fs::path folder = fs::temp_directory_path() / test_support::unique_id("connect");
    // Must stay declared before the credentials store, whose initializer uses it. It is kept as a
    // member so that the VKM test can put a managed password straight into it.
    std::shared_ptr<platform::credential_store::MemoryCredentialBackend> credential_backend =
        std::make_shared<platform::credential_store::MemoryCredentialBackend>();
    std::shared_ptr<infra::security::BrokerCredentialsStore> credentials =
        std::make_shared<infra::security::BrokerCredentialsStore>(credential_backend);
    // take() tells whether the coordinator was asked since the last take() and clears that mark,
    // so tests call it once before the connect to discard requests left by the setup.
    test_support::PriceCoordinatorProbe price;
    test_support::DepthCoordinatorProbe depth;
    std::shared_ptr<std::atomic<int>> resets = std::make_shared<std::atomic<int>>(0);
    // A VKM connect enters its session listener here and disconnect_vkm_session is given the same
    // map, so the map has to outlive both calls.
    AdapterListenerMap listeners;
};

TEST(ConnectWorkflow, AConfiguredCqgConnectionConnectsWithoutARetirement) {
    DriverConnectApp f;
    REQUIRE_NATS(f);
    // A worker of the connection that nobody retires keeps running through the connect.
    ASSERT_TRUE(f.start_kind_worker());
    // Marks the connection as invalidated beforehand; otherwise the contains_key check below would
    // pass even if the connect never cleared the mark.
    f.config->set_key_flag(f.id, true);

    auto connected = f.connect();
    ASSERT_TRUE(connected) << connected.error().error_msg;
    EXPECT_EQ(connected->status, BrokerConnectionStatus::connected);
    EXPECT_TRUE(f.kind_worker_runs()) << "nothing was retired";
    EXPECT_EQ(f.config->value_for_key(f.id), AdapterRuntimePhase::loaded);
    EXPECT_FALSE(f.config->contains_key(f.id));
    EXPECT_EQ(*f.resets, 0) << "only a CTP login resets the market-data caches";
    f.stop_kind_worker();
    // Order group, fill, ping, prices, depth, and product batches (the only connected connection
    // serves product metadata), and the follow-up of the worker's connection status.
    EXPECT_EQ(f.listener_count(f.id), 9U);
    // Comparing the whole list also proves that exactly one event was pushed. It counts the
    // connection as waiting (1) and not connected (0), since it goes out before the driver has
    // connected. The connection is named by its id here, not by "Desk One".
    EXPECT_EQ(
        f.progress_events(),
        std::vector<std::string>{
            R"(adapter-login-progress {"connection_id":")" + f.id +
            R"(","request_id":"","status":{"stage":"connections_connecting","adapters_starting":[],"adapters_ready":[],"total_saved_connections":1,"connected_connections":0,"waiting_connections":1,"failed_connections":0,"connecting_connection_names":[")" +
            f.id + R"("]}})"});
    f.stop_listeners();
}

// A CQG connect hands the new worker the wanted prices and depth through both coordinators; a
// coordinator that has ended leaves the connect standing.
TEST(ConnectWorkflow, ACqgConnectAsksBothMarketDataCoordinatorsToReconcile) {
    // The same connect runs with both coordinators alive and with the price one ended; the results
    // must differ in the two take() checks and nowhere else.
    for (const bool coordinator_ended : {false, true}) {
        SCOPED_TRACE(coordinator_ended ? "the price coordinator has ended" : "both running");
        DriverConnectApp f;
        REQUIRE_NATS(f);
        if (coordinator_ended) f.price.end_scheduler();
        (void)f.price.take();
        (void)f.depth.take();
        auto connected = f.connect();
        ASSERT_TRUE(connected) << connected.error().error_msg;
        EXPECT_EQ(connected->status, BrokerConnectionStatus::connected);
        EXPECT_EQ(f.price.take(), !coordinator_ended);
        // The depth coordinator is asked only once the price one took the request.
        EXPECT_EQ(f.depth.take(), !coordinator_ended);
        EXPECT_EQ(*f.resets, 0);
        f.stop_listeners();
    }
}

TEST(ConnectWorkflow, WhatAnEarlierConnectLeftIsRetiredFirst) {
    struct Case {
        const char* name;
        std::function<void(DriverConnectApp&)> leave;
    };
    // Each case leaves a single trace, and any one of them must be enough to cause the retirement.
    // The fixture's untouched record causes none, as the first test shows.
    const std::vector<Case> cases = {
        {"a failed record",
         [](DriverConnectApp& f) {
             auto record = f.stored();
             record.status = BrokerConnectionStatus::failed;
             f.broker.records->upsert(record);
         }},
        {"an enabled record",
         [](DriverConnectApp& f) {
             auto record = f.stored();
             record.enabled = true;
             f.broker.records->upsert(record);
         }},
        {"listener tasks of the connection",
         [](DriverConnectApp& f) {
             f.broker.records->register_listeners(
                 f.id, f.test.runtime.spawn(ozmira_shared::async::sleep_for(1h)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverConnectApp f;
        REQUIRE_NATS(f);
        ASSERT_TRUE(f.start_kind_worker());
        c.leave(f);
        auto connected = f.connect();
        ASSERT_TRUE(connected) << connected.error().error_msg;
        EXPECT_FALSE(f.kind_worker_runs()) << "the retirement stopped the worker";
        // Four of the nine are the data listeners of a CQG metadata source: ping, prices, depth
        // and product batches. The other five are the order group, the fill and the status
        // follow-up. The sleeping task of the third case must not be counted any more.
        EXPECT_EQ(f.listener_count(f.id), 9U) << "only this connect's listeners run";
        f.stop_listeners();
    }
}

TEST(ConnectWorkflow, RefusalsSayWhatStoppedTheConnect) {
    struct Case {
        const char* name;
        std::function<void(DriverConnectApp&)> arrange;
        std::string key;  // the error's key, else its code
        std::string message;
    };
    // The cases stop the connect at different points: before any retirement, on a runtime whose
    // record is gone, and at the password lookup. An empty message means that the text is not
    // checked.
    const std::vector<Case> cases = {
        {"a token that is no longer current",
         [](DriverConnectApp& f) {
             auto record = f.stored();
             record.enabled = true;  // would be retired, were the request current
             f.broker.records->upsert(record);
             ASSERT_TRUE(f.start_kind_worker());
             (void)f.broker.revisions->begin_adapter_revision(f.id);
         },
         "AM0001.staleEdit", ""},
        {"a runtime without a record",
         [](DriverConnectApp& f) {
             ASSERT_TRUE(f.test.block_on(f.broker.runtimes->connect(f.stored(), {"t", "p"})));
             (void)f.broker.records->remove(f.id);
         },
         "AM0001.invalidConfiguration", ""},
        {"no stored password",
         [](DriverConnectApp& f) { ASSERT_TRUE(f.credentials->remove(kConnectUser, f.stored())); },
         "KQ0014", "Broker password is not configured for 'Desk One'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverConnectApp f;
        REQUIRE_NATS(f);
        c.arrange(f);
        // Read after arrange, because the second case connects through the runtimes itself and the
        // count need not be zero. What matters is that the refused connect adds nothing to it.
        const int driver_connects = f.driver->connects;
        auto refused = f.connect();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_key.value_or(refused.error().error_code), c.key);
        if (!c.message.empty()) {
            EXPECT_EQ(refused.error().error_msg, c.message);
        }
        EXPECT_EQ(f.driver->connects, driver_connects);
        // The record was enabled, which alone would cause a retirement. The surviving worker
        // therefore shows that the stale check comes before anything is stopped.
        if (c.key == "AM0001.staleEdit") {
            EXPECT_TRUE(f.kind_worker_runs()) << "nothing was retired";
            f.stop_kind_worker();
        }
        // The refusal also writes to the stored record: a connection whose password cannot be
        // found no longer counts as having its credentials ready.
        if (c.key == "KQ0014") {
            EXPECT_FALSE(f.stored().credentials_ready);
        }
    }
}

TEST(ConnectWorkflow, AnUpperCaseVkmInstanceTakesTheSessionBranch) {
    DriverConnectApp f;
    REQUIRE_NATS(f);
    const auto id = test_support::unique_id("vkm");
    // This instance is separate from the fixture's own cqg connection and has no broker record.
    // The request is built by hand with a fresh revision for the new id, so it is not refused as
    // stale.
    f.configure(id, "VKM");
    // The session branch asks for the VKM instance's own login: the configuration has none.
    auto refused = f.test.block_on(connect_broker_connection(
        {f.test.app, id, "", f.session_key, *f.broker.revisions->begin_adapter_revision(id)},
        f.listeners));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "AM0001.invalidConfiguration");
    // The error key alone does not identify the branch, as the driver path can refuse with the
    // same one. The missing progress event does: the driver branch announces itself before it
    // connects.
    EXPECT_TRUE(f.progress_events().empty()) << "no driver connect announced";
}

// The VKM branch from the user's saved instance: its profile, endpoints and managed password read
// from the user's file and the credential store, the session logged in by the worker, the phase
// "loaded" and the start-up settled. The market-data reconcile after it may be refused (a price
// coordinator that has ended): a VKM connect stands, where a CTP one fails (above).
TEST(ConnectWorkflow, ASavedVkmInstanceConnectsThroughItsSessionWhateverTheReconcileAnswers) {
    for (const bool coordinator_ended : {false, true}) {
        SCOPED_TRACE(coordinator_ended ? "the price coordinator has ended" : "coordinators run");
        DriverConnectApp f(TessaroKind::vkm);
        REQUIRE_NATS(f);
        auto saved =
            adapter_config_test::make_record({adapter_config_test::make_instance(f.id, "vkm")});
        // The user's file belongs to the packaged runtime the program runs.
        auto runtime = *f.config->snapshot();
        // The snapshot is a copy, so the changed runtime id counts only after store_config puts it
        // back.
        runtime.runtime_id = adapter_config_test::kRuntimeId;
        f.config->store_config(runtime);
        // The user, the instance id and the number 2 recur in the credential account below,
        // alice::<id>::managed::2, so the two places must be changed together.
        saved.profiles[kConnectUser][f.id] = adapter_config_test::make_profile("trader", 2);
        fs::create_directories(f.folder / kConnectUser);
        ASSERT_TRUE(config_services::write_adapter_instances_file(
            f.folder / kConnectUser / "adapter_instances.json", saved));
        f.credential_backend->put(infra::security::kBrokerCredentialService,
                                  std::string(kConnectUser) + "::" + f.id + "::managed::2", "pw");
        // The fake worker needs its answers before the connect starts, since the login request is
        // sent and awaited during it.
        f.script_vkm(test_support::vkm_login_rules());
        if (coordinator_ended) f.price.end_scheduler();
        (void)f.price.take();

        auto connected = f.connect("req-v");
        ASSERT_TRUE(connected) << connected.error().error_key.value_or(
            connected.error().error_code);
        EXPECT_EQ(connected->status, BrokerConnectionStatus::connected);
        EXPECT_TRUE(connected->enabled);
        // The name comes from the saved profile, not from the signed-in user "alice".
        EXPECT_EQ(connected->broker_username, "trader");
        EXPECT_EQ(connected->discovered_accounts, (std::vector<std::string>{"A1", "A2"}));
        EXPECT_TRUE(f.holds_broker_session());
        EXPECT_TRUE(f.listeners.contains(f.id));
        EXPECT_TRUE(f.worker_runs());
        EXPECT_EQ(f.config->value_for_key(f.id), AdapterRuntimePhase::loaded);
        EXPECT_FALSE(f.config->contains_key(f.id)) << "no longer invalidated";
        EXPECT_TRUE(f.worker_was_asked("auth.login.req"));
        // Looks for the settled stage among all progress events; neither its position nor the
        // number of events is checked.
        bool settled = false;
        for (const auto& line : f.progress_events())
            settled = settled || line.find("startup_settled") != std::string::npos;
        EXPECT_TRUE(settled);
        EXPECT_EQ(f.price.take(), !coordinator_ended) << "the reconcile asked of a running one";

        // Disconnecting the session also stops its worker, so this test needs no stop_kind_worker.
        auto disconnected = f.test.block_on(disconnect_vkm_session(f.test.app, f.id, f.listeners));
        ASSERT_TRUE(disconnected) << disconnected.error().error_msg;
        EXPECT_FALSE(f.worker_runs());
    }
}

TEST(ConnectWorkflow, ATtConnectionHasNoDriverToConnectWith) {
    DriverConnectApp f(TessaroKind::tt);
    REQUIRE_NATS(f);
    auto refused = f.connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "KQ0004");
    // One event despite the refusal: the announcement goes out before the missing driver is
    // noticed.
    EXPECT_EQ(f.progress_events().size(), 1U) << "the driver branch announced itself";
}

TEST(ConnectWorkflow, ASessionEndingWhileTheDriverConnectsDisconnectsItAgain) {
    DriverConnectApp f;
    REQUIRE_NATS(f);
    // Keeps the driver inside its connect until release is notified, which gives the test a moment
    // at which the connect is certainly under way.
    f.driver->hold = true;
    // Spawned rather than blocked on, because this thread has to end the session while the connect
    // waits.
    auto task = f.test.runtime.spawn(connect_broker_connection(f.request(), f.listeners));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (f.driver->connects == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(f.driver->connects, 1);
    // Order matters: the session must end before the driver is released, or the connect could
    // finish while its request is still current.
    f.broker.session->end("token-1");
    f.driver->release.notify_one();

    // There are two results here: the outer one says that the task ended within 20 seconds, the
    // inner one is the connect's own answer.
    auto ended = f.test.block_on(task.join_for(20s));
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error().error_key, "AM0001.staleEdit");
    // The driver did connect, so the workflow has to undo it: one disconnect, no runtime left for
    // the id, and a phase that never became "loaded".
    EXPECT_EQ(f.driver->disconnects, 1);
    EXPECT_FALSE(f.broker.runtimes->runtime_for(f.id));
    EXPECT_NE(f.config->value_for_key(f.id), AdapterRuntimePhase::loaded);
}

TEST(ConnectWorkflow, ACtpConnectResetsTheMarketDataCachesAndNeedsTheCoordinators) {
    {
        DriverConnectApp f(TessaroKind::ctp);
        REQUIRE_NATS(f);
        auto connected = f.connect("req-7");
        ASSERT_TRUE(connected) << connected.error().error_msg;
        // A CTP connect clears the market-data caches once, where the same connect for CQG leaves
        // the counter at 0.
        EXPECT_EQ(*f.resets, 1);
        EXPECT_TRUE(f.price.take());
        EXPECT_TRUE(f.depth.take());
        // The status follow-up, the order group, the fill, prices and depth; no ping statistics.
        EXPECT_EQ(f.listener_count(f.id), 7U);
        const auto events = f.progress_events();
        ASSERT_EQ(events.size(), 1U);
        EXPECT_NE(events[0].find(R"("request_id":"req-7")"), std::string::npos);
        f.stop_listeners();
    }
    {
        SCOPED_TRACE("the price coordinator has ended");
        DriverConnectApp f(TessaroKind::ctp);
        REQUIRE_NATS(f);
        // The same arrangement lets a CQG or VKM connect stand; for CTP the refused reconcile
        // fails the whole connect.
        f.price.end_scheduler();
        auto refused = f.connect();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_key, "MD2003.sourceCoordinatorUnavailable");
        // The connect was refused late, so any listeners it had already started are stopped before
        // the fixture goes away.
        f.stop_listeners();
    }
}

TEST(ConnectWorkflow, ACtpStatusSubscriptionTheServerNeverConfirmsTimesOut) {
    DriverConnectApp f(TessaroKind::ctp);
    REQUIRE_NATS(f);
    // The shared client connects first; then the server stops answering.
    auto manager = f.test.app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    // Connecting the client now makes the later silence hit the subscription's confirmation
    // instead of the connection set-up, which would be a different failure.
    ASSERT_TRUE(f.test.block_on(manager->client()));
    // The server is paused, not ended: its sockets stay open, so the client sees no answer rather
    // than a closed connection.
    ASSERT_TRUE(ozmira_shared::testing::stop_process(f.server->pid()));
    auto refused = f.test.block_on(connect_driver_connection(f.request()));
    // Resumed before the result is checked, because a failing ASSERT returns at once and would
    // leave the fixture tearing down against a paused server.
    ASSERT_EQ(::kill(static_cast<pid_t>(f.server->pid()), SIGCONT), 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.nativeTimeout");
    // The status subscription has to be confirmed before the driver is asked to connect, so a
    // timeout there leaves nothing to disconnect.
    EXPECT_EQ(f.driver->connects, 0) << "the driver was never asked";
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
