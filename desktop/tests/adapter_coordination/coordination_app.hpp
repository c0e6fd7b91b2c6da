// The application the adapter coordination tests run against: a real nats-server, the worker
// supervisor over the fake worker program, the program's "adapter_connections" coordinator, the
// real "adapter_management" runner over a real folder (the packaged "runtime.yaml" and Alice's
// stored connections), the memory credential backend, and the stores a retirement or an edit
// clears. Alice is signed in.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../broker_connections/stand_in_driver.hpp"
#include "../connect_workflow/connect_support.hpp"
#include "bootstrap/workflow_routes.hpp"
#include "coordinator_probe.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "lib/app_context/app_context.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/config_state/adapter_management_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace ozmira_halvo::test_support {

using dtos::broker_connection_dtos::AdapterManagementSnapshot;
using dtos::broker_connection_dtos::AdapterRuntimePhase;

// The error key (or code) of a failed result, "ok" otherwise.
template <class R>
std::string coordination_outcome(const R& result) {
    if (result) return "ok";
    return result.error().error_key.value_or(result.error().error_code);
}

struct CoordinationApp : ConnectApp {
    // `instances`: the packaged instances (connection id, adapter type), each with a stored
    // connection of Alice's, so that her first file takes them all; those named in
    // `load_on_login` are marked to load at sign-in.
    // `runner`, when given, answers "adapter_management" in place of the program's runner.
    using ScriptedRunner = std::function<state::config_state::AdapterManagementReply(
        state::config_state::AdapterManagementCommand)>;
    explicit CoordinationApp(std::vector<std::pair<std::string, std::string>> instances,
                             const std::set<std::string>& load_on_login = {},
                             ScriptedRunner runner = {}) {
        packaged = instances;
        if (!ready()) return;
        auto& core = *test.core;
        core.context =
            std::make_shared<lib::app_context::AppContext>(lib::app_context::build_app_context());
        core.folders.config = root.path() / "config";
        core.folders.data = root.path() / "data";
        core.folders.resource = root.path() / "resources";
        std::string yaml = "runtime_id: halvo\nadapter_instances:\n";
        std::string stored =
            R"({"timestamps":{"create_time":"2025-01-01T00:00:00Z"},"connections":[)";
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const auto& [id, type] = instances[i];
            yaml +=
                "  - {connection_id: " + id + ", adapter_type: " + type + ", display_name: " + id +
                ", endpoint: {host: front.example.com, port: " + std::to_string(41200 + i) + "}" +
                (type == "vkm" ? ", market_data_endpoint: {host: md.example.com, port: " +
                                     std::to_string(42200 + i) + "}"
                               : std::string()) +
                ", configuration: {environment: demo}" +
                (load_on_login.contains(id) ? ", load_on_login: true" : "") + "}\n";
            stored += std::string(i ? "," : "") + R"({"connection_id":")" + id +
                      R"(","adapter_kind":")" + type + R"(","display_name":")" + id +
                      R"(","broker_username":"u","environment":"demo"})";
        }
        stored += "]}";
        put(root.path() / "resources" / "config" / "runtime.yaml", yaml);
        put(root.path() / "config" / "alice" / "broker_connections.json", stored);
        domain::config_dm::RuntimeConfig running;
        running.runtime_id = "ozmira-halvo-vkm";
        config->store_config(running);

        auto& app = test.app;
        app.manage(std::make_shared<infra::persistence::AppPaths>(
            *core.folders.config, *core.folders.data, [] { return std::optional<std::string>(); }));
        app.manage(credentials);
        app.manage(std::make_shared<state::settings_state::SettingsState>());
        app.manage(resources);
        app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
        app.manage(std::make_shared<state::broker_state::ContractMetadataState>());
        app.manage(login_places);
        app.manage(orders);
        app.manage(fills);
        app.manage(positions);
        if (runner) {
            // A stand-in for the runner: what a test needs to happen while a change is applied.
            auto queue = services::config_services::new_adapter_management_queue<
                state::config_state::AdapterManagementCommand,
                state::config_state::AdapterManagementReply>(
                test.runtime.executor(), runner,
                [](const ScriptedRunner& run, state::config_state::AdapterManagementCommand c) {
                    return run(std::move(c));
                });
            management =
                std::make_shared<state::config_state::AdapterManagementState>(std::move(queue));
        } else {
            management = services::config_services::new_adapter_management_state(
                app, bootstrap::adapter_management_steps());
        }
        app.manage(management);
        broker.coordinator->install(
            std::make_shared<services::broker_connection_services::AdapterConnectionServices>(app));
    }

    // Makes the CQG instances `ids` connectable as the sign-in leaves them: a stored record each
    // (its endpoint the packaged one), Alice's password saved, and a stand-in driver that
    // connects at once (the real driver has tests of its own).
    void make_connectable(const std::vector<std::string>& ids) {
        auto& app = test.app;
        broker.runtimes->register_driver(driver);
        app.manage(price.coordinator);
        app.manage(depth.coordinator);
        app.manage(std::make_shared<services::metadata_services::MarketDataCacheReset>(
            services::metadata_services::MarketDataCacheReset{
                [](const platform::shell::AppHandle&) {}}));
        for (const auto& id : ids) {
            domain::broker_connection_dm::BrokerConnectionRecord record;
            record.connection_id = id;
            record.adapter_kind = domain::broker_connection_dm::TessaroKind::cqg;
            record.display_name = id;
            record.broker_username = "u";
            record.credentials_ready = true;
            for (std::size_t i = 0; i < packaged.size(); ++i)
                if (packaged[i].first == id)
                    record.api_endpoint = ozmira_shared::nats::nats_payload::NetworkEndpoint{
                        "front.example.com", static_cast<std::uint16_t>(41200 + i)};
            broker.records->upsert(record);
            EXPECT_TRUE(credentials->save("alice", record, "secret"));
        }
    }

    static void put(const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // The current snapshot, as the page reads it.
    ozmira_shared::Result<AdapterManagementSnapshot> snapshot() {
        state::config_state::AdapterManagementRequest request =
            state::config_state::AdapterSnapshotRequest{};
        return test.block_on(services::config_services::submit_adapter_management_request(
            test.app, std::move(request)));
    }

    ozmira_shared::Result<AdapterManagementSnapshot> mutate(
        dtos::broker_connection_dtos::AdapterManagementMutation mutation) {
        state::config_state::AdapterManagementRequest request = std::move(mutation);
        return test.block_on(services::config_services::submit_adapter_management_request(
            test.app, std::move(request)));
    }

    // One request through "adapter_connections", as the services send it.
    dtos::broker_connection_dtos::AdapterConnectionReply submit(
        dtos::broker_connection_dtos::AdapterConnectionRequest request) {
        auto answer = test.block_on(
            broker.revisions->queue().request_reply(std::move(request), std::chrono::seconds(120)));
        if (!answer)
            return ozmira_shared::Err(
                infra::runtime::request_queue_error_to_api_error(answer.error()));
        return std::move(*answer);
    }

    // Waits until the worker of (`kind`, `id`) was sent a request on a subject ending in `tail`.
    bool wait_until_asked_of(const std::string& kind, const std::string& id,
                             const std::string& tail,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const auto& request : workers.requests(kind, id))
                if (request.subject.ends_with(tail)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    AdapterRuntimePhase phase(const std::string& id) const { return config->value_for_key(id); }
    bool worker_of(domain::broker_connection_dm::TessaroKind kind, const std::string& id) const {
        return supervisor->find_worker(kind, id).has_value();
    }

    // The events pushed so far that are `line` ("<event> <json>"), or whose name is `line`.
    std::vector<std::string> events_named(std::string_view line) {
        std::vector<std::string> found;
        for (auto& pushed : events->snapshot())
            if (pushed == line || pushed.starts_with(std::string(line) + " "))
                found.push_back(pushed);
        return found;
    }

    std::vector<std::pair<std::string, std::string>> packaged;
    ozmira_shared::testing::TempFolder root;
    std::shared_ptr<infra::security::BrokerCredentialsStore> credentials =
        std::make_shared<infra::security::BrokerCredentialsStore>(
            std::make_shared<platform::credential_store::MemoryCredentialBackend>());
    std::shared_ptr<StandInDriver> driver =
        std::make_shared<StandInDriver>(domain::broker_connection_dm::TessaroKind::cqg);
    PriceCoordinatorProbe price;
    DepthCoordinatorProbe depth;
    std::shared_ptr<state::config_state::PackagedResourcesState> resources =
        std::make_shared<state::config_state::PackagedResourcesState>();
    std::shared_ptr<state::broker_connection_state::AdapterLoginState> login_places =
        std::make_shared<state::broker_connection_state::AdapterLoginState>();
    std::shared_ptr<state::orders_state::OrderState> orders =
        std::make_shared<state::orders_state::OrderState>();
    std::shared_ptr<state::trades_state::TradeFillState> fills =
        std::make_shared<state::trades_state::TradeFillState>();
    std::shared_ptr<state::trades_state::TraderPositionState> positions =
        std::make_shared<state::trades_state::TraderPositionState>();
    std::shared_ptr<state::config_state::AdapterManagementState> management;
};

}  // namespace ozmira_halvo::test_support
