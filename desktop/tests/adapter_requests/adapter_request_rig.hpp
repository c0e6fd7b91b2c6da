// An application in virtual time for the adapter request tests: the signed-in session and its
// checks, the route fence, the runtime configuration state over a real folder, the
// "adapter_management" queue served by the real runner or by a scripted owner, and the
// "adapter_connections" queue served by a scripted connection coordinator, or by the program's
// once a test installs it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bootstrap/workflow_routes.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "lib/app_context/app_context.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/config_state/adapter_management_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "test_app.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::test_support {

using dtos::broker_connection_dtos::AdapterConnectionReply;
using dtos::broker_connection_dtos::AdapterConnectionRequest;
using dtos::broker_connection_dtos::AdapterManagementSnapshot;

// Three packaged instances, which a user's first file takes.
inline constexpr const char* kRigRuntimeYaml =
    "runtime_id: halvo\nadapter_instances:\n"
    "  - {connection_id: main, adapter_type: vkm, display_name: Main, configuration: "
    "{environment: demo}}\n"
    "  - {connection_id: feed, adapter_type: cqg, display_name: Feed, endpoint: {host: "
    "front.example.com, port: 41205}}\n"
    "  - {connection_id: spare, adapter_type: cqg, display_name: Spare, endpoint: {host: "
    "spare.example.com, port: 41206}}\n";

// Alice's stored connections, one of each packaged instance, so that her first file takes all
// three.
inline constexpr const char* kRigConnectionsFile =
    R"({"timestamps":{"create_time":"2025-01-01T00:00:00Z"},"connections":[)"
    R"({"connection_id":"main","adapter_kind":"vkm","display_name":"Main","broker_username":"u","environment":"demo"},)"
    R"({"connection_id":"feed","adapter_kind":"cqg","display_name":"Feed","broker_username":"u","environment":"demo"},)"
    R"({"connection_id":"spare","adapter_kind":"cqg","display_name":"Spare","broker_username":"u","environment":"demo"}]})";

// What a scripted owner or coordinator does with a request: answer after `delay`.
struct ScriptedAnswer {
    std::chrono::milliseconds delay{0};
    AdapterConnectionReply reply = dtos::broker_connection_dtos::AdapterConnectionCompleted{};
};

// The "adapter_connections" coordinator of a test: records each request ("<kind> <ids>" with the
// route revision of each id when the request arrived) and answers as `script` says.
class ScriptedConnectionCoordinator final
    : public services::broker_connection_services::AdapterConnectionCoordinator {
public:
    ScriptedConnectionCoordinator(
        std::shared_ptr<Journal> journal,
        std::shared_ptr<state::broker_state::MetadataRouteFenceState> fence)
        : journal_(std::move(journal)), fence_(std::move(fence)) {}

    std::function<ScriptedAnswer(const AdapterConnectionRequest&)> script = [](const auto&) {
        return ScriptedAnswer{};
    };

    boost::asio::awaitable<AdapterConnectionReply> apply(
        AdapterConnectionRequest request,
        services::broker_connection_services::AdapterListenerMap&) override {
        std::string entry = "coordinator " + kind_name(request);
        for (const auto& id :
             dtos::broker_connection_dtos::adapter_connection_request_key(request).value_or(
                 std::vector<std::string>{}))
            entry += " " + id + "@" + std::to_string(fence_->route_revision(id));
        journal_->add(entry);
        auto answer = script(request);
        co_await ozmira_shared::async::sleep_for(answer.delay);
        journal_->add("coordinator done");
        co_return std::move(answer.reply);
    }

private:
    static std::string kind_name(const AdapterConnectionRequest& request) {
        switch (request.kind()) {
            case AdapterConnectionRequest::Kind::Connect:
                return "connect";
            case AdapterConnectionRequest::Kind::Disconnect:
                return "disconnect";
            case AdapterConnectionRequest::Kind::RetireAll:
                return "retire_all";
            case AdapterConnectionRequest::Kind::Lifecycle:
                return "lifecycle";
            case AdapterConnectionRequest::Kind::Management:
                return "management";
        }
        return "?";
    }

    std::shared_ptr<Journal> journal_;
    std::shared_ptr<state::broker_state::MetadataRouteFenceState> fence_;
};

inline void put_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The error key (or code) of a failed result, "ok" otherwise.
template <class R>
std::string outcome_key(const R& result) {
    if (result) return "ok";
    return result.error().error_key.value_or(result.error().error_code);
}

class AdapterRequestRig {
public:
    // `real_runner`: "adapter_management" served by the program's runner over the rig's folder;
    // otherwise by `management_script` (a scripted owner with `management_capacity` places).
    // `with_config`: a runtime configuration is loaded, as at start-up.
    // `runner_jobs`, when given, holds the real runner's blocking jobs until the scenario runs
    // them: a change stays "being applied" for as long as the scenario wants.
    // `unserved_connections`: nobody serves "adapter_connections"; the scenario takes its requests
    // from `connection_requests` (and, dropping one, stands for an owner gone with it unanswered).
    explicit AdapterRequestRig(bool real_runner = true, std::size_t management_capacity = 64,
                               bool with_config = true,
                               std::shared_ptr<ManualExecutor> runner_jobs = {},
                               bool unserved_connections = false) {
        core->runtime = &vt.rt;
        core->context =
            std::make_shared<lib::app_context::AppContext>(lib::app_context::build_app_context());
        core->folders.config = root.path() / "config";
        core->folders.data = root.path() / "data";
        core->folders.resource = root.path() / "resources";
        put_file(root.path() / "resources" / "config" / "runtime.yaml", kRigRuntimeYaml);
        put_file(root.path() / "config" / "alice" / "broker_connections.json", kRigConnectionsFile);
        app.manage(std::make_shared<infra::adapters::AdapterWorkflowSteps>(
            bootstrap::adapter_workflow_steps()));
        app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event, std::string_view) {
                journal->add("event " + std::string(event));
            }));
        app.manage(lifecycle);
        app.manage(session);
        app.manage(records);
        app.manage(fence);
        app.manage(runtime);
        app.manage(strategy);
        app.manage(login_places);
        app.manage(std::make_shared<state::settings_state::SettingsState>());
        app.manage(std::make_shared<state::config_state::PackagedResourcesState>());
        app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
        app.manage(std::make_shared<infra::persistence::AppPaths>(
            *core->folders.config, *core->folders.data,
            [] { return std::optional<std::string>(); }));
        app.manage(std::make_shared<infra::security::BrokerCredentialsStore>(
            std::make_shared<platform::credential_store::MemoryCredentialBackend>()));
        if (with_config) {
            domain::config_dm::RuntimeConfig config;
            config.runtime_id = "ozmira-halvo-vkm";
            runtime->store_config(config);
        }

        coordinator = std::make_shared<ScriptedConnectionCoordinator>(journal, fence);
        installed->install(coordinator);
        if (unserved_connections) {
            auto [queue, receiver] = infra::runtime::bounded_request_queue<AdapterConnectionRequest,
                                                                           AdapterConnectionReply>(
                "adapter_connections", 64);
            connections =
                std::make_shared<state::broker_connection_state::AdapterConnectionState>(queue);
            connection_requests = std::move(receiver);
        } else {
            connections = services::broker_connection_services::new_adapter_connection_queue(
                vt.rt.executor(),
                {installed, std::make_shared<
                                services::broker_connection_services::AdapterListenerRegistry>()});
        }
        app.manage(connections);

        if (real_runner && runner_jobs) {
            management = std::make_shared<state::config_state::AdapterManagementState>(
                services::config_services::new_adapter_management_queue<
                    state::config_state::AdapterManagementCommand,
                    state::config_state::AdapterManagementReply>(
                    vt.rt.executor(),
                    services::config_services::AdapterManagementContext{
                        app, bootstrap::adapter_management_steps()},
                    &services::config_services::run_adapter_management_command,
                    std::move(runner_jobs)));
        } else if (real_runner) {
            management = services::config_services::new_adapter_management_state(
                app, bootstrap::adapter_management_steps());
        } else {
            auto [queue, receiver] =
                infra::runtime::bounded_request_queue<state::config_state::AdapterManagementCommand,
                                                      state::config_state::AdapterManagementReply>(
                    "adapter_management", management_capacity);
            management = std::make_shared<state::config_state::AdapterManagementState>(queue);
            ozmira_shared::async::spawn(vt.rt.executor(), scripted_owner(std::move(receiver)))
                .detach();
        }
        app.manage(management);
    }

    ~AdapterRequestRig() {
        vt.rt.shutdown();
        core->states.clear();
    }

    std::string sign_in(const std::string& user = "alice", const std::string& token = "app-token") {
        EXPECT_TRUE(session->try_begin({user, token, {}}));
        return *state::auth_state::session_unavailable_error(*session);
    }

    // "adapter_connections" served by the program's coordinator from now on. The rig configures no
    // instance, so an edit retires and clears nothing: what it shows is the coordinator's hand-over
    // to the runner and its answer.
    void use_program_coordinator() {
        installed->install(
            std::make_shared<services::broker_connection_services::AdapterConnectionServices>(app));
    }

    bool run(
        const std::function<boost::asio::awaitable<void>(boost::asio::any_io_executor)>& body) {
        return run_scenario(vt, body);
    }

    // The scripted owner's answer to each command it runs ("management <user>" journalled first);
    // a request whose caller gave up before it was taken is dropped unrun ("management dropped").
    std::function<std::pair<std::chrono::milliseconds, state::config_state::AdapterManagementReply>(
        const state::config_state::AdapterManagementCommand&)>
        management_script = [](const auto&) {
            return std::pair{
                std::chrono::milliseconds(0),
                state::config_state::AdapterManagementReply(AdapterManagementSnapshot{})};
        };

    ozmira_shared::testing::TempFolder root;
    VirtualRuntime vt;
    std::shared_ptr<platform::shell::AppCore> core = std::make_shared<platform::shell::AppCore>();
    platform::shell::AppHandle app{core};
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<services::application_services::AppLifecycleCoordinator> lifecycle =
        std::make_shared<services::application_services::AppLifecycleCoordinator>();
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate());
    std::shared_ptr<state::broker_connection_state::BrokerConnectionState> records =
        std::make_shared<state::broker_connection_state::BrokerConnectionState>(
            lifecycle->transition_gate());
    std::shared_ptr<state::broker_state::MetadataRouteFenceState> fence =
        std::make_shared<state::broker_state::MetadataRouteFenceState>();
    std::shared_ptr<state::config_state::RuntimeConfigState> runtime =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::shared_ptr<state::broker_state::StrategyContractState> strategy =
        std::make_shared<state::broker_state::StrategyContractState>();
    std::shared_ptr<state::broker_connection_state::AdapterLoginState> login_places =
        std::make_shared<state::broker_connection_state::AdapterLoginState>();
    std::shared_ptr<ScriptedConnectionCoordinator> coordinator;
    std::shared_ptr<InstallableCoordinator> installed = std::make_shared<InstallableCoordinator>();
    std::shared_ptr<state::broker_connection_state::AdapterConnectionState> connections;
    ozmira_shared::async::Receiver<
        infra::runtime::QueuedRequest<AdapterConnectionRequest, AdapterConnectionReply>>
        connection_requests;
    std::shared_ptr<state::config_state::AdapterManagementState> management;

private:
    using Queued = infra::runtime::QueuedRequest<state::config_state::AdapterManagementCommand,
                                                 state::config_state::AdapterManagementReply>;

    boost::asio::awaitable<void> scripted_owner(ozmira_shared::async::Receiver<Queued> receiver) {
        for (;;) {
            auto next = co_await receiver.recv();
            if (!next) co_return;
            if (next->reply.is_closed()) {
                journal->add("management dropped");
                continue;
            }
            journal->add("management " + next->request.user_name);
            auto [delay, reply] = management_script(next->request);
            co_await ozmira_shared::async::sleep_for(delay);
            (void)next->reply.send(std::move(reply));
        }
    }
};

}  // namespace ozmira_halvo::test_support
