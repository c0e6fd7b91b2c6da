// The application the driver tests run against: a real NATS server, the worker supervisor over a
// folder with the fake worker program, the runtime configuration naming the test's connections,
// and the broker state of a signed-in user.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "adapter_instance_support.hpp"
#include "adapters/worker_supervisor.hpp"
#include "bootstrap/workflow_routes.hpp"
#include "fake_worker.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::test_support {

using domain::broker_connection_dm::TessaroKind;

struct DriverApp {
    DriverApp()
        : DriverApp(
              ozmira_shared::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}) {}
    // With the runtime's clocks of the test's choosing (a virtual clock the test moves, say).
    explicit DriverApp(ozmira_shared::async::RuntimeOptions options) : test(std::move(options)) {
        if (ozmira_shared::testing::nats_server_program().empty()) return;
        auto started = ozmira_shared::testing::NatsTestServer::start();
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        server = std::move(*started);
        test.manage_nats(*server);
        auto operations = infra::adapters::WorkerProcessOperations::system();
        operations.stop =
            [hang = stops_hang, stop = operations.stop](
                infra::adapters::ManagedChild& child) -> infra::adapters::WorkerTermination {
            if (hang->load()) return infra::adapters::WorkerTermination::TimedOut{std::nullopt};
            return stop(child);
        };
        supervisor = std::make_shared<infra::adapters::BrokerWorkerSupervisor>(
            infra::adapters::BrokerWorkerSupervisorOptions{workers.program_folders(),
                                                           std::move(operations)});
        test.app.manage(supervisor);
        test.app.manage(config);
        config->store_config({});
        // The services' steps, as the program's start-up registers them.
        bootstrap::register_workflow_routes(test.app);
    }

    bool ready() const { return server != nullptr; }

    // Adds an adapter instance to the runtime configuration, as `edit` shapes it.
    void configure(
        const std::string& id, const std::string& adapter_type,
        const std::function<void(domain::config_dm::AdapterInstanceConfig&)>& edit = {}) {
        add_adapter_instance(*config, id, adapter_type, edit);
    }

    // While set, no worker's stop sees its process end (the stop times out), as with a worker that
    // hangs in its shutdown: what a retirement does when it cannot stop a worker.
    std::shared_ptr<std::atomic<bool>> stops_hang = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    FakeWorkerFolder workers;
    TestApp test;
    BrokerApp broker{test};
    std::shared_ptr<infra::adapters::BrokerWorkerSupervisor> supervisor;
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
};

#define REQUIRE_NATS(fixture) \
    if (!(fixture).ready()) GTEST_SKIP() << "nats-server is not installed"

// The JSON value of a text (for scripting replies).
inline ozmira_shared::codec::Value json(std::string_view text) {
    return ozmira_shared::codec::parse_value(text).value();
}

}  // namespace ozmira_halvo::test_support
