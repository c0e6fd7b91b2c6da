// An application as the services see it, for tests of services that look their state up through
// the application handle: a runtime with threads and a blocking pool, and the managed state the
// test registers. The state is dropped after the runtime has shut down.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::test_support {

// "<prefix>-<pid>-<n>": unique on the machine for the life of this process. Tests that start
// workers use such connection ids: a VKM start kills every other process of its kind and id on
// the machine, so an id must never meet another test's.
inline std::string unique_id(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// An application as the services see it: a runtime with threads and blocking pool, and the
// managed state the test registers. The state is dropped after the runtime has shut down.
struct TestApp {
    TestApp() { core->runtime = &runtime; }
    // With the runtime's clocks of the test's choosing (a frozen wall clock, say).
    explicit TestApp(ozmira_shared::async::RuntimeOptions options) : runtime(std::move(options)) {
        core->runtime = &runtime;
    }
    ~TestApp() {
        runtime.shutdown();
        core->states.clear();
    }

    // A connection manager for `server` (connected on first need).
    void manage_nats(const ozmira_shared::testing::NatsTestServer& server) {
        app.manage(ozmira_shared::nats::nats_client::NatsConnectionManager::new_disconnected(
            server.client_settings()));
    }

    // Runs an operation to its end; a task that fails fails the test (by exception).
    template <class T>
    T block_on(boost::asio::awaitable<T> operation) {
        auto done = runtime.block_on(std::move(operation));
        if (!done) throw std::runtime_error("the operation's task failed: " + done.error().detail);
        if constexpr (!std::is_void_v<T>) return std::move(*done);
    }

    std::shared_ptr<platform::shell::AppCore> core = std::make_shared<platform::shell::AppCore>();
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
    platform::shell::AppHandle app{core};
};

// The coordinator of a test's "adapter_connections": the stand-in without connection services
// until a test installs another (the program's), before its first request.
class InstallableCoordinator final
    : public services::broker_connection_services::AdapterConnectionCoordinator {
public:
    void install(std::shared_ptr<AdapterConnectionCoordinator> coordinator) {
        std::lock_guard lock(mutex_);
        installed_ = std::move(coordinator);
    }
    boost::asio::awaitable<dtos::broker_connection_dtos::AdapterConnectionReply> apply(
        dtos::broker_connection_dtos::AdapterConnectionRequest request,
        services::broker_connection_services::AdapterListenerMap& borrowed) override {
        std::shared_ptr<AdapterConnectionCoordinator> target;
        {
            std::lock_guard lock(mutex_);
            target = installed_;
        }
        co_return co_await target->apply(std::move(request), borrowed);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<AdapterConnectionCoordinator> installed_ =
        std::make_shared<services::broker_connection_services::NoConnectionServices>();
};

// The state of a signed-in application with broker connections, registered in `test`: the
// lifecycle coordinator, the session, the connection records, their adapter revisions, the route
// fence, the broker runtimes and the strategy contract cache.
struct BrokerApp {
    explicit BrokerApp(TestApp& test) : app(test.app) {
        app.manage(lifecycle);
        app.manage(session);
        app.manage(records);
        revisions = services::broker_connection_services::new_adapter_connection_queue(
            test.runtime.executor(),
            {coordinator,
             std::make_shared<services::broker_connection_services::AdapterListenerRegistry>()});
        app.manage(revisions);
        app.manage(fence);
        app.manage(runtimes);
        app.manage(strategy);
    }

    // Signs `user` in; the identity that work started now captures.
    std::string sign_in(const std::string& user = "alice", const std::string& token = "app-token") {
        EXPECT_TRUE(session->try_begin({user, token, {}}));
        return *state::auth_state::session_unavailable_error(*session);
    }

    // A connection record (connected and enabled unless said otherwise) with a fresh adapter
    // revision, which is returned.
    std::uint64_t add_connection(const std::string& id,
                                 domain::broker_connection_dm::TessaroKind kind,
                                 bool connected = true) {
        domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = id;
        record.adapter_kind = kind;
        record.broker_username = "trader";
        record.enabled = connected;
        record.status = connected
                            ? domain::broker_connection_dm::BrokerConnectionStatus::connected
                            : domain::broker_connection_dm::BrokerConnectionStatus::configured;
        records->upsert(record);
        return *revisions->begin_adapter_revision(id);
    }

    // The runtime configuration's instance of the connection, which the resolvers look connections
    // up in (the configuration state registered with an empty configuration when the test has
    // none); nothing when the configuration already holds that id. A connection record with its
    // instance, a VKM one with its broker session too: what the resolvers find live.
    void add_live_connection(const std::string& id,
                             domain::broker_connection_dm::TessaroKind kind) {
        add_connection(id, kind);
        configure_instance(id, std::string(domain::broker_connection_dm::tessaro_kind_name(kind)));
        if (kind == domain::broker_connection_dm::TessaroKind::vkm)
            session->store_adapter_login({"vkm", id, "trader"}, {"trader", "vkm-token", {}});
    }
    void configure_instance(const std::string& id, const std::string& adapter_type) {
        auto config = app.try_state<state::config_state::RuntimeConfigState>();
        if (!config) {
            config = std::make_shared<state::config_state::RuntimeConfigState>();
            app.manage(config);
        }
        auto current = config->snapshot().value_or(domain::config_dm::RuntimeConfig{});
        for (const auto& instance : current.adapter_instances)
            if (instance.connection_id == id) return;
        domain::config_dm::AdapterInstanceConfig instance;
        instance.connection_id = id;
        instance.adapter_type = adapter_type;
        current.adapter_instances.push_back(std::move(instance));
        config->store_config(std::move(current));
    }

    // The connection the sign-in chose as the metadata source (the metadata state registered when
    // the test has none).
    void select_metadata(const std::string& id, const std::string& kind) {
        auto metadata = app.try_state<state::broker_state::BrokerMetadataState>();
        if (!metadata) {
            metadata = std::make_shared<state::broker_state::BrokerMetadataState>();
            app.manage(metadata);
        }
        metadata->broker_metadata_set_selected_identity(
            state::broker_state::RouteIdentity{id, kind});
    }

    platform::shell::AppHandle app;
    std::shared_ptr<InstallableCoordinator> coordinator =
        std::make_shared<InstallableCoordinator>();
    std::shared_ptr<services::application_services::AppLifecycleCoordinator> lifecycle =
        std::make_shared<services::application_services::AppLifecycleCoordinator>();
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate());
    std::shared_ptr<state::broker_connection_state::BrokerConnectionState> records =
        std::make_shared<state::broker_connection_state::BrokerConnectionState>(
            lifecycle->transition_gate());
    std::shared_ptr<state::broker_connection_state::AdapterConnectionState> revisions;
    std::shared_ptr<state::broker_state::MetadataRouteFenceState> fence =
        std::make_shared<state::broker_state::MetadataRouteFenceState>();
    std::shared_ptr<services::broker_services::TessaroRuntimeSupervisor> runtimes =
        std::make_shared<services::broker_services::TessaroRuntimeSupervisor>();
    std::shared_ptr<state::broker_state::StrategyContractState> strategy =
        std::make_shared<state::broker_state::StrategyContractState>();
};

}  // namespace ozmira_halvo::test_support
