// Retiring a connection: its caches and route dropped at once, the broker side closed, the worker
// stopped whatever happened before, the phase written, the first error reported; the market-data
// coordinators asked twice, and a coordinator that is gone only warned about.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bootstrap/workflow_routes.hpp"
#include "child_log.hpp"
#include "connect_support.hpp"
#include "coordinator_probe.hpp"
#include "market_data_cache_states.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/broker_connection_services/session_connection_service.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"

namespace ozmira_halvo::services::config_services {
namespace {

using namespace std::chrono_literals;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using dtos::broker_connection_dtos::AdapterRuntimePhase;
using state::broker_state::RouteIdentity;

// The caches a retirement clears, and both coordinators as probes.
struct RetirementCaches {
    // The member initialisers below run before this body, so each pointer handed over here is
    // already set. The fixture keeps its own pointer to each object the retirement looks up in the
    // app, which lets a test seed a cache first and inspect the same one afterwards.
    explicit RetirementCaches(const platform::shell::AppHandle& app) {
        app.manage(metadata);
        app.manage(contracts);
        app.manage(price.coordinator);
        app.manage(depth.coordinator);
        test_support::manage_provider_routing_states(app);
    }
    std::shared_ptr<state::broker_state::BrokerMetadataState> metadata =
        std::make_shared<state::broker_state::BrokerMetadataState>();
    std::shared_ptr<state::broker_state::ContractMetadataState> contracts =
        std::make_shared<state::broker_state::ContractMetadataState>();
    test_support::PriceCoordinatorProbe price;
    test_support::DepthCoordinatorProbe depth;
};

// The base builds the app first, so `test.app` is ready when `caches` registers its states in it.
struct RetireApp : test_support::ConnectApp {
    RetireApp() : caches(test.app) {}

    // Blocks until the retirement has finished, so a test may check its effects on the next line.
    // `listeners` is the fixture's own map, changed in place, and the adapter type goes through as
    // spelled: the tests pass both "VKM" and "vkm".
    ozmira_shared::Result<void> retire(const std::string& adapter_type, const std::string& id) {
        return test.block_on(retire_adapter(test.app, adapter_type, id, listeners));
    }
    AdapterRuntimePhase phase(const std::string& id) const { return config->value_for_key(id); }
    // Starts a worker without any login, for tests that need only a process to stop. True means
    // the start succeeded and the supervisor can also find the worker; the error text is reported
    // here because a bare false would lose it.
    bool started_worker(TessaroKind kind, const std::string& id) {
        auto started = test.block_on(infra::adapters::ensure_worker_task(
            test.app, std::string(domain::broker_connection_dm::tessaro_kind_name(kind)), id,
            ozmira_shared::error::api_error_from_code("VKM0002")));
        if (!started) ADD_FAILURE() << started.error().error_msg;
        return started && supervisor->find_worker(kind, id).has_value();
    }

    RetirementCaches caches;
    outbound_events::AdapterListenerMap listeners;
};

TEST(AdapterRetirement, ALoggedInVkmConnectionIsTakenDownWhole) {
    RetireApp f;
    REQUIRE_NATS(f);
    // Added as not connected, so the live state taken down below comes from the login workflow and
    // not from the fixture. The revision is kept because the attempt must carry the current one.
    f.revision = f.broker.add_connection(f.id, TessaroKind::vkm, /*connected=*/false);
    f.configure(f.id, "vkm");
    f.script_vkm(test_support::vkm_login_rules());
    broker_connection_services::VkmSessionConnect attempt{
        f.test.app,    *f.broker.records->get(f.id), f.session_key, f.revision, std::nullopt,
        f.vkm_inputs()};
    broker_connection_services::VkmSessionTimings timings;
    timings.login.ws_status_wait = 5s;
    // The login has to succeed first: without a listener, broker session, accounts and worker in
    // place, the checks after the retirement would pass with nothing taken down.
    ASSERT_TRUE(f.test.block_on(broker_connection_services::run_session_connect_workflow(
        std::move(attempt), f.listeners, timings)));
    // The connection owns the live catalogue and a contract route; another one's stays.
    f.caches.metadata->broker_metadata_set_owner(RouteIdentity{f.id, "vkm"});
    // Read after the login, so a rise from here on belongs to the retirement. The price probe is
    // emptied next for the same reason: its later `take` must report a new request.
    const auto before = f.broker.fence->route_revision(f.id);
    (void)f.caches.price.take();

    ASSERT_TRUE(f.retire("VKM", f.id));
    // Only a rise is required, not a particular number, so the retirement may advance the route
    // revision more than once.
    EXPECT_GT(f.broker.fence->route_revision(f.id), before);
    // The entry stays in the runtime config and carries the phase `unloaded`; a retired connection
    // is marked there, not erased.
    EXPECT_TRUE(f.config->contains_key(f.id));
    EXPECT_FALSE(f.caches.metadata->broker_metadata_owner_matches(RouteIdentity{f.id, "vkm"}));
    EXPECT_EQ(f.phase(f.id), AdapterRuntimePhase::unloaded);
    EXPECT_EQ(f.broker.records->get(f.id)->status, BrokerConnectionStatus::disconnected);
    EXPECT_FALSE(f.listeners.contains(f.id));
    EXPECT_FALSE(f.holds_broker_session());
    EXPECT_TRUE(f.registry_accounts(f.id).empty());
    EXPECT_FALSE(f.worker_runs());
    EXPECT_TRUE(f.caches.price.take()) << "the price coordinator asked to reconcile";
    EXPECT_TRUE(f.caches.depth.take()) << "the depth coordinator asked to reconcile";

    // Once more: still retired, the same phase, the connection still invalidated.
    ASSERT_TRUE(f.retire("vkm", f.id));
    EXPECT_TRUE(f.config->contains_key(f.id));
    EXPECT_EQ(f.phase(f.id), AdapterRuntimePhase::unloaded);
}

// No record is ever added for this id, so the retirement has to reach the worker by adapter kind
// and id alone.
TEST(AdapterRetirement, AConnectionWithoutARecordStillHasItsWorkerStopped) {
    RetireApp f;
    REQUIRE_NATS(f);
    const auto id = test_support::unique_id("cqg");
    // The catalogue's owner has the same adapter kind but another id. A clear that compared only
    // the kind would drop it and fail the last check.
    f.caches.metadata->broker_metadata_set_owner(RouteIdentity{"other", "cqg"});
    f.configure(id, "cqg");
    // Proves that a worker is there to stop; otherwise the lookup after the retirement would come
    // back empty in any case.
    ASSERT_TRUE(f.started_worker(TessaroKind::cqg, id));

    ASSERT_TRUE(f.retire("cqg", id));
    EXPECT_FALSE(f.supervisor->find_worker(TessaroKind::cqg, id));
    // Retiring an unknown connection must not create a record for it, though its phase is still
    // written.
    EXPECT_FALSE(f.broker.records->get(id));
    EXPECT_EQ(f.phase(id), AdapterRuntimePhase::unloaded);
    EXPECT_TRUE(f.caches.metadata->broker_metadata_owner_matches(RouteIdentity{"other", "cqg"}))
        << "another connection's catalogue stays";
}

TEST(AdapterRetirement, AFailedSessionTearDownStillStopsTheWorkerAndWins) {
    RetireApp f;
    REQUIRE_NATS(f);
    f.broker.add_connection(f.id, TessaroKind::vkm);
    f.configure(f.id, "vkm");
    // A worker without a login is enough here, since the session step is replaced below and only
    // the stop that follows it is under test.
    ASSERT_TRUE(f.started_worker(TessaroKind::vkm, f.id));
    // A session tear-down fails only when its worker cannot be ended, which a test cannot make:
    // the step fails instead, and the worker stop after it must still run.
    auto steps = f.test.app.state<AdapterRetirementSteps>();
    // The steps object is shared with the app, so this assignment takes effect in the retirement
    // that follows. It belongs to this fixture's app and needs no restoring.
    steps->disconnect_vkm_session = [](platform::shell::AppHandle, std::string,
                                       outbound_events::AdapterListenerMap&)
        -> boost::asio::awaitable<ozmira_shared::Result<void>> {
        co_return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("VKM0002"));
    };

    auto result = f.retire("vkm", f.id);
    ASSERT_FALSE(result);
    // The worker stop succeeds after the failed step, yet the caller still gets the step's error,
    // and the phase ends as `failed` although no worker is left.
    EXPECT_EQ(result.error().error_code, "VKM0002");
    EXPECT_FALSE(f.worker_runs());
    EXPECT_EQ(f.phase(f.id), AdapterRuntimePhase::failed);
}

TEST(AdapterRetirementLogDeathTest, ACoordinatorThatIsGoneIsWarnedAboutOnce) {
    // In this style the child runs the test binary afresh instead of continuing from a fork, so it
    // does not inherit a copy of a process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in_child = [] {
        // Set inside the callback and read after it, so the outcome of the retirement survives the
        // app, which is destroyed when the callback returns.
        bool unloaded = false;
        const auto text = test_support::logged_in_child([&] {
            test_support::TestApp test;
            test_support::BrokerApp broker{test};
            broker.sign_in();
            auto config = std::make_shared<state::config_state::RuntimeConfigState>();
            test.app.manage(config);
            test.app.manage(std::make_shared<infra::adapters::BrokerWorkerSupervisor>(
                infra::adapters::BrokerWorkerSupervisorOptions{}));
            test.app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
            test.app.manage(std::make_shared<state::broker_state::ContractMetadataState>());
            bootstrap::register_workflow_routes(test.app);
            test_support::manage_provider_routing_states(test.app);
            test_support::manage_silent_event_bus_if_missing(test.app);
            // No price or depth coordinator is held.
            outbound_events::AdapterListenerMap listeners;
            auto retired = test.block_on(retire_adapter(test.app, "CQG", "gone-1", listeners));
            // A failed retirement leaves this false through the short circuit, so a missing
            // coordinator must neither fail the call nor keep the phase from reaching `unloaded`.
            unloaded = retired && config->value_for_key("gone-1") == AdapterRuntimePhase::unloaded;
        });
        // Both coordinators are absent, yet exactly one line is expected: a count of 0 or of 2
        // fails alike.
        const bool once =
            test_support::occurrences(
                text,
                "WARN Market-data reconciliation unavailable during adapter retirement adapter=CQG "
                "connection_id=gone-1 code=MD2003") == 1;
        // The exit code is how the verdict reaches the parent: 0 when both conditions hold, 2
        // otherwise. `_Exit` leaves at once, without running static destructors or exit handlers.
        std::_Exit(unloaded && once ? 0 : 2);
    };
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ozmira_halvo::services::config_services
