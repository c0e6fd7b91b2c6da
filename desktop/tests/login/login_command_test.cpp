// The `login` command as a page invokes it, on a real (headless) shell over the program's own
// state in a temporary configuration folder: the credential store in memory, the real settings
// commit (its file work held or let through by the test), the real adapter management queue and
// order journal. Only the start-up after the sign-in and, where a row says so, the journal are the
// test's own. What each failure leaves behind: no session, and the credential store as the rules
// say.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../command_frame/command_harness.hpp"
#include "../order_book/order_book_fixture.hpp"
#include "adapters/worker_supervisor.hpp"
#include "api/auth_api/session_api.hpp"
#include "api/orders_api/order_audit_api.hpp"
#include "bootstrap/app_bootstrap.hpp"
#include "bootstrap/hydrate_repo.hpp"
#include "bootstrap/register_state.hpp"
#include "bootstrap/workflow_routes.hpp"
#include "domain/config_dm/adapter_profile_dm.hpp"
#include "fake_worker.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/dtos/panels_state_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "lib/app_context/app_context.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "scripted_backend.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/metadata_services/login_catalogue.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/settings_services/settings_service.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/monitoring/monitor_state.hpp"
#include "state/orders_state/order_operation_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace ozmira_halvo {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using command_frame_test::CommandAnswer;
using command_frame_test::CommandHarness;
using command_frame_test::invocation;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using dtos::auth_dtos::LoginRequest;
using dtos::auth_dtos::UserSession;
using ozmira_shared::Err;
using ozmira_shared::Result;
using platform::credential_store::MemoryCredentialBackend;
using services::auth_services::kLoginCredentialService;
using services::settings_services::SettingsCommitCoordinator;
using Names = std::vector<std::string>;

constexpr auto kSignInDeadline = std::chrono::seconds(30);

constexpr const char* kSignInRuntimeYaml =
    "runtime_id: halvo\nadapter_instances:\n"
    "  - {connection_id: main, adapter_type: vkm, display_name: Main, configuration: "
    "{environment: demo}}\n";

void put_sign_in_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string sign_in_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The settings commit's file work: run at once, or held until the test lets it go.
class HeldSettingsJobs final : public infra::runtime::BlockingExecutor {
public:
    void execute(std::function<void()> job) override {
        std::unique_lock lock(mutex_);
        if (!holding_) {
            lock.unlock();
            job();
            return;
        }
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    bool wait_for_job() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kSignInDeadline, [&] { return !jobs_.empty(); });
    }
    // Forgets the held jobs unrun.
    void drop() {
        std::deque<std::function<void()>> jobs;
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    // Runs the held jobs on the calling thread and holds no more.
    void release() {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::deque<std::function<void()>> jobs_;
};

// Stands in for the CQG driver: every disconnect succeeds and is recorded.
class SignInCqgDriver final : public infra::adapters::AdapterDriver {
public:
    std::vector<std::string> disconnected;
    TessaroKind kind() const override { return TessaroKind::cqg; }
    asio::awaitable<Result<infra::adapters::AdapterRuntimeEntry>> connect(
        BrokerConnectionRecord record, infra::adapters::BrokerLoginCredentials) override {
        // "orphan" claims a kind whose driver is not registered.
        const auto kind = record.connection_id == "orphan" ? TessaroKind::ctp : TessaroKind::cqg;
        co_return infra::adapters::AdapterRuntimeEntry{
            std::nullopt, record.connection_id, {}, kind};
    }
    asio::awaitable<Result<void>> disconnect(infra::adapters::AdapterRuntimeEntry entry) override {
        disconnected.push_back(entry.connection_id);
        co_return Result<void>{};
    }
    asio::awaitable<Result<std::vector<infra::adapters::Product>>> product_list(
        infra::adapters::AdapterRuntimeEntry) override {
        co_return std::vector<infra::adapters::Product>{};
    }
    asio::awaitable<Result<std::vector<infra::adapters::Product>>> query_product_list(
        infra::adapters::AdapterRuntimeEntry, std::optional<std::vector<std::string>>) override {
        co_return std::vector<infra::adapters::Product>{};
    }
    asio::awaitable<Result<infra::adapters::ContractsByProduct>> contract_list(
        infra::adapters::AdapterRuntimeEntry, std::vector<std::string>) override {
        co_return infra::adapters::ContractsByProduct{};
    }
};

std::string sign_in_settings_json(const Names& names) {
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
    return R"({"theme": "light", "language": "en", "timestamps": {"create_time": )"
           R"("2024-05-01T08:00:00Z"}, "remembered_login_usernames": [)" +
           list + "]}";
}

// Polls `condition` until it holds or `deadline` passes; whether it held.
bool sign_in_holds_within(const std::function<bool()>& condition,
                          std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct SignInOptions {
    Names remembered = {};
    // The start-up after the sign-in: the program's (opens Main, closes Login) when true, else
    // the test's, which records its calls and answers `startup_error` when set.
    bool real_startup = false;
    bool journal_unavailable = false;
    // Over the scripted shell (common/scripted_backend.hpp) instead of the headless one, so a
    // window can be refused and each window's bootstrap script read.
    bool scripted_shell = false;
    // The product catalogue's side of the start-up, in place of the program's.
    std::optional<services::metadata_services::LoginCatalogueSteps> catalogue = std::nullopt;
    // The runtime configuration's instances (YAML list items), in place of the one VKM instance.
    std::optional<std::string> instances_yaml = std::nullopt;
    // A real nats-server and the worker supervisor over the fake worker program, so that the
    // instances the start-up loads run a worker each; CQG connects through `SignInCqgDriver`.
    bool workers = false;
    // When set, installing a workspace's dock layouts fails with it (the program's other cache
    // installs stay).
    std::optional<ozmira_shared::error::ApiError> dock_install_error = std::nullopt;
};

std::unique_ptr<platform::shell::ShellBackend> sign_in_backend(
    bool scripted, ozmira_desktop_test::ScriptedBackend*& script) {
    if (!scripted) return nullptr;
    auto backend = std::make_unique<ozmira_desktop_test::ScriptedBackend>();
    script = backend.get();
    return backend;
}

class SignIn {
public:
    explicit SignIn(SignInOptions options = {})
        : harness(sign_in_backend(options.scripted_shell, script)) {
        auto& core = *harness.core;
        core.context =
            std::make_shared<lib::app_context::AppContext>(lib::app_context::build_app_context());
        core.folders.config = root.path() / "config";
        core.folders.data = root.path() / "data";
        core.folders.resource = root.path() / "resources";
        put_sign_in_file(root.path() / "resources" / "config" / "runtime.yaml",
                         options.instances_yaml
                             ? "runtime_id: halvo\nadapter_instances:\n" + *options.instances_yaml
                             : std::string(kSignInRuntimeYaml));
        put_sign_in_file(config() / "settings.json", sign_in_settings_json(options.remembered));

        // Registered before the program's own state, which then keeps them.
        app().manage<platform::credential_store::CredentialBackend>(credentials);
        // The shell's own bus, each push also noted.
        app().manage(std::make_shared<outbound_events::AppEventBus>(
            [pushed = pushed_, shell = outbound_events::AppEventBus::for_shell(harness.core)](
                const std::optional<std::string>& label, std::string_view event,
                std::string_view json) {
                pushed->add(std::string(event) + " " + std::string(json));
                return label ? shell->emit_to(*label, event, json) : shell->emit(event, json);
            }));
        if (options.workers) {
            auto started = ozmira_shared::testing::NatsTestServer::start();
            if (started) {
                server = std::move(*started);
                app().manage(
                    ozmira_shared::nats::nats_client::NatsConnectionManager::new_disconnected(
                        server->client_settings()));
                app().manage(std::make_shared<infra::adapters::BrokerWorkerSupervisor>(
                    infra::adapters::BrokerWorkerSupervisorOptions{
                        fake_workers.program_folders()}));
            } else {
                ADD_FAILURE() << started.error();
            }
        }
        std::weak_ptr<platform::shell::AppCore> weak_core = harness.core;
        auto paths = std::make_shared<infra::persistence::AppPaths>(
            config(), root.path() / "data", [weak_core]() -> std::optional<std::string> {
                auto live = weak_core.lock();
                if (!live) return std::nullopt;
                auto session = live->states.try_get<state::auth_state::SessionState>();
                auto current = session ? session->snapshot() : std::nullopt;
                if (!current) return std::nullopt;
                return current->username;
            });
        app().manage(paths);
        app().manage(settings);
        settings_commit = SettingsCommitCoordinator::start(harness.runtime.executor(),
                                                           {settings, paths}, {.blocking = jobs});
        app().manage(settings_commit);
        auto steps = bootstrap::login_steps();
        if (options.journal_unavailable) {
            steps.recover_journal_owner = [](platform::shell::AppHandle,
                                             std::string) -> asio::awaitable<Result<void>> {
                co_return Err(ozmira_shared::error::api_error_from_code("OR0001").with_key(
                    "OR0001.operationJournalUnavailable"));
            };
        }
        if (options.catalogue)
            app().manage(std::make_shared<services::metadata_services::LoginCatalogueSteps>(
                std::move(*options.catalogue)));
        if (options.dock_install_error) {
            app().manage(std::make_shared<services::window_services::WorkspaceCacheInstalls>(
                services::window_services::WorkspaceCacheInstalls{
                    .hydrate_dockview = [error = *options.dock_install_error](
                                            platform::shell::AppHandle, std::string,
                                            infra::persistence::dtos::AllWindowsDockviewLayoutFile)
                        -> asio::awaitable<Result<void>> { co_return Err(error); },
                    .load_panel_state = &services::general_services::load_workspace_panel_state,
                    .clear_window_panel_state =
                        &services::general_services::clear_window_panel_state}));
        }
        if (options.real_startup) {
            // The program's start-up, its progress recorded on the way to the page.
            steps.run_login_startup =
                [this](platform::shell::AppHandle app, UserSession session, std::string key,
                       std::optional<services::auth_services::StartupProgressSink> progress)
                -> asio::awaitable<Result<void>> {
                services::auth_services::StartupProgressSink recorded =
                    [this, progress](const dtos::auth_dtos::ApplicationStartupProgress& record) {
                        {
                            std::lock_guard lock(mutex_);
                            progress_.push_back(progress_text(record));
                        }
                        if (progress) (*progress)(record);
                    };
                co_return co_await services::auth_services::run_login_startup(
                    std::move(app), std::move(session), std::move(key), std::move(recorded));
            };
        } else {
            steps.run_login_startup =
                [this](platform::shell::AppHandle, UserSession session, std::string key,
                       std::optional<services::auth_services::StartupProgressSink>)
                -> asio::awaitable<Result<void>> {
                {
                    std::lock_guard lock(mutex_);
                    startups_.push_back(session.username + "/" + session.token + "/" +
                                        std::string(key.empty() ? "none" : "key"));
                }
                if (startup_error) co_return Err(*startup_error);
                co_return Result<void>{};
            };
        }
        app().manage(std::make_shared<services::auth_services::LoginSteps>(std::move(steps)));

        EXPECT_TRUE(bootstrap::register_state(app(), 2));
        EXPECT_TRUE(bootstrap::hydrate_repo(app()));
        bootstrap::register_worker_supervisors(app());
        if (options.workers)
            app().state<services::broker_services::TessaroRuntimeSupervisor>()->register_driver(
                cqg_driver);
        EXPECT_TRUE(bootstrap::build_windows(app(), std::chrono::minutes(10)));
    }

    // What holds tasks of the runtime goes while the runtime still runs; the harness ends it.
    ~SignIn() {
        jobs->drop();
        settings_commit.reset();
    }
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    const platform::shell::AppHandle& app() const { return harness.app; }
    fs::path config() const { return root.path() / "config"; }

    // The answer's result, or its error key (its code when it has none).
    std::string login(const std::string& user, const std::string& password, bool remember) {
        return outcome(harness.call(login_invocation(user, password, remember)));
    }
    platform::shell::InvokeRequest login_invocation(const std::string& user,
                                                    const std::string& password, bool remember) {
        LoginRequest request{user, password, remember};
        auto text = ozmira_shared::codec::write_text(request);
        EXPECT_TRUE(text);
        return invocation("login", R"({"request":)" + text.value_or("null") + "}", "login");
    }
    static std::string outcome(const CommandAnswer& answer) {
        auto value = ozmira_shared::codec::parse_value(answer.json);
        if (!value) return "unreadable " + answer.json;
        if (answer.ok) {
            const auto* result = value->find("result");
            if (result == nullptr) return "unreadable " + answer.json;
            auto session = ozmira_shared::codec::read_value<UserSession>(*result);
            if (!session) return "unreadable " + answer.json;
            return "ok " + session->username + " " + session->token + " " +
                   std::to_string(session->trader_accs.size());
        }
        auto error = ozmira_shared::codec::read_value<ozmira_shared::error::ApiError>(*value);
        if (!error) return "unreadable " + answer.json;
        return error->error_key.value_or(error->error_code);
    }

    std::optional<UserSession> session() const {
        return app().state<state::auth_state::SessionState>()->snapshot();
    }
    void sign_out() { app().state<state::auth_state::SessionState>()->end_for_logout(); }
    std::optional<std::string> password(const std::string& user) const {
        return credentials->stored(kLoginCredentialService, user);
    }
    Names names_in_file() const {
        state::settings_state::SettingsState reread;
        EXPECT_TRUE(services::settings_services::load_settings_file(
            *app().state<infra::persistence::AppPaths>(), reread));
        return reread.remembered_login_usernames();
    }
    std::vector<std::string> startups() const {
        std::lock_guard lock(mutex_);
        return startups_;
    }
    // Each progress record the start-up sent, as
    // "<worker id>:<phase>/<connection status> ... | <products>(<source>)".
    std::vector<std::string> progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    static std::string progress_text(const dtos::auth_dtos::ApplicationStartupProgress& record) {
        using dtos::auth_dtos::ApplicationStartupProductsPhase;
        std::string text;
        // In the order the enumerations declare them.
        static constexpr const char* kPhases[] = {"unloaded", "loading", "loaded", "unloading",
                                                  "failed"};
        static constexpr const char* kStatuses[] = {"configured", "connecting", "connected",
                                                    "disconnected", "failed"};
        static_assert(
            static_cast<std::size_t>(dtos::broker_connection_dtos::AdapterRuntimePhase::failed) +
                1 ==
            std::size(kPhases));
        static_assert(
            static_cast<std::size_t>(domain::broker_connection_dm::BrokerConnectionStatus::failed) +
                1 ==
            std::size(kStatuses));
        for (const auto& worker : record.workers) {
            text += worker.connection_id + ":" + kPhases[static_cast<std::size_t>(worker.phase)] +
                    "/" +
                    (worker.connection_status
                         ? kStatuses[static_cast<std::size_t>(*worker.connection_status)]
                         : "none") +
                    " ";
        }
        text += "|";
        if (record.products_phase) {
            switch (*record.products_phase) {
                case ApplicationStartupProductsPhase::loading:
                    text += " loading";
                    break;
                case ApplicationStartupProductsPhase::ready:
                    text += " ready";
                    break;
                case ApplicationStartupProductsPhase::failed:
                    text += " failed";
                    break;
            }
        }
        if (record.product_source) text += "(" + *record.product_source + ")";
        return text;
    }
    // The workspace file `name` of the user's workspace `id`, written as `record`.
    template <class Record>
    void put_workspace_record(const std::string& user, const std::string& id,
                              const std::string& name, const Record& record) {
        auto text = ozmira_shared::codec::write_text(record);
        ASSERT_TRUE(text);
        put_sign_in_file(config() / user / "workspaces" / id / name, *text);
    }
    // The windows the shell built, in order (scripted shell only).
    std::vector<std::string> built_windows() const {
        std::vector<std::string> built;
        for (const auto& call : script->calls()) {
            if (call.starts_with("build_window:")) built.push_back(call.substr(13));
        }
        return built;
    }
    // Every push to the windows, as "<event> <JSON>", in order.
    std::vector<std::string> pushes() const { return pushed_->all(); }
    std::vector<std::string> connection_ids() const {
        std::vector<std::string> ids;
        for (const auto& record :
             app().state<state::broker_connection_state::BrokerConnectionState>()->list())
            ids.push_back(record.connection_id);
        return ids;
    }

    ozmira_shared::testing::TempFolder root;
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    test_support::FakeWorkerFolder fake_workers;
    std::shared_ptr<SignInCqgDriver> cqg_driver = std::make_shared<SignInCqgDriver>();
    std::shared_ptr<MemoryCredentialBackend> credentials =
        std::make_shared<MemoryCredentialBackend>();
    std::shared_ptr<state::settings_state::SettingsState> settings =
        std::make_shared<state::settings_state::SettingsState>();
    std::shared_ptr<HeldSettingsJobs> jobs = std::make_shared<HeldSettingsJobs>();
    std::shared_ptr<SettingsCommitCoordinator> settings_commit;
    std::optional<ozmira_shared::error::ApiError> startup_error;
    ozmira_desktop_test::ScriptedBackend* script = nullptr;
    CommandHarness harness;

private:
    // Outlives the harness's runtime: the bus that fills it goes with the application's state.
    struct Pushed {
        void add(std::string push) {
            std::lock_guard lock(mutex);
            pushes.push_back(std::move(push));
        }
        std::vector<std::string> all() const {
            std::lock_guard lock(mutex);
            return pushes;
        }
        mutable std::mutex mutex;
        std::vector<std::string> pushes;
    };
    std::shared_ptr<Pushed> pushed_ = std::make_shared<Pushed>();
    mutable std::mutex mutex_;
    std::vector<std::string> startups_;
    std::vector<std::string> progress_;
};

// ---- the request ----------------------------------------------------------------------------

TEST(LoginRequestCheck, RefusesNamesNoProfileFolderMayHaveAndEmptyPasswords) {
    struct Row {
        std::string username;
        std::string password;
        std::string expected;  // the key, or the session's user name
    };
    const std::vector<Row> rows = {
        {"", "pw", "US0001.usernameRequired"},
        {" \t\u3000 ", "pw", "US0001.usernameRequired"},
        {std::string(128, 'a'), "pw", std::string(128, 'a')},
        {std::string(129, 'a'), "pw", "US0001.usernameInvalid"},
        {" " + std::string(128, 'b') + " ", "pw", std::string(128, 'b')},
        {"a.", "pw", "US0001.usernameInvalid"},
        {".", "pw", "US0001.usernameInvalid"},
        {"..", "pw", "US0001.usernameInvalid"},
        {"con.txt", "pw", "US0001.usernameInvalid"},
        {"COM1", "pw", "US0001.usernameInvalid"},
        {"lpt9.log", "pw", "US0001.usernameInvalid"},
        {"Aux", "pw", "US0001.usernameInvalid"},
        {"COM10", "pw", "COM10"},
        {"com1.backup", "pw", "US0001.usernameInvalid"},
        {"COM0", "pw", "COM0"},
        {"auxiliary", "pw", "auxiliary"},
        {"console", "pw", "console"},
        {"a\tb", "pw", "US0001.usernameInvalid"},
        {"x/y", "pw", "US0001.usernameInvalid"},
        {"x\\y", "pw", "US0001.usernameInvalid"},
        {"a\x01z", "pw", "US0001.usernameInvalid"},
        {"a\x7Fz", "pw", "US0001.usernameInvalid"},
        {"a\u0085z", "pw", "US0001.usernameInvalid"},
        {"a:b", "pw", "US0001.usernameInvalid"},
        {"a*b", "pw", "US0001.usernameInvalid"},
        {"交易员.一", "pw", "交易员.一"},
        // 43 three-byte characters: 129 bytes.
        {[] {
             std::string name;
             for (int i = 0; i < 43; ++i) name += "交";
             return name;
         }(),
         "pw", "US0001.usernameInvalid"},
        {"alice", "", "US0002.passwordRequired"},
        {"alice", " ", "alice"},
        {"a/b", "", "US0001.usernameInvalid"},
    };
    for (const auto& row : rows) {
        auto session = api::auth_api::validate_login_request({row.username, row.password, false});
        const std::string got =
            session ? session->username : session.error().error_key.value_or("none");
        EXPECT_EQ(got, row.expected) << "user name " << row.username;
        if (session) {
            EXPECT_TRUE(session->trader_accs.empty());
        } else {
            const std::string code = row.expected.substr(0, 6);
            EXPECT_EQ(session.error().error_code, code);
        }
    }
}

TEST(LoginRequestCheck, EverySessionGetsATokenOfItsOwn) {
    auto first = api::auth_api::validate_login_request({" bob ", "pw", false});
    auto second = api::auth_api::validate_login_request({"bob", "pw", false});
    ASSERT_TRUE(first && second);
    const std::string prefix = "local-token-bob-";
    ASSERT_EQ(first->token.rfind(prefix, 0), 0U) << first->token;
    ASSERT_EQ(second->token.rfind(prefix, 0), 0U) << second->token;
    const auto n = std::stoull(first->token.substr(prefix.size()));
    EXPECT_GE(n, 1U);
    EXPECT_EQ(second->token, prefix + std::to_string(n + 1));
}

// ---- the workflow ---------------------------------------------------------------------------

TEST(LoginCommand, ANewUserSignsInWithSeededWorkspacesAndNothingRemembered) {
    SignIn s;
    const auto answer = s.login(" newbie ", "pw", false);
    ASSERT_EQ(answer.rfind("ok newbie local-token-newbie-", 0), 0U) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 2), " 0") << "no trading accounts";
    auto session = s.session();
    ASSERT_TRUE(session);
    EXPECT_EQ(answer, "ok newbie " + session->token + " 0");
    EXPECT_TRUE(fs::exists(s.config() / "newbie" / "workspaces" / "meta.json"));
    EXPECT_TRUE(fs::exists(s.config() / "newbie" / "adapter_instances.json"));
    EXPECT_FALSE(s.password("newbie"));
    EXPECT_EQ(s.names_in_file(), Names{});
    EXPECT_EQ(s.startups(), (std::vector<std::string>{"newbie/" + session->token + "/key"}));
    EXPECT_TRUE(s.connection_ids().empty());

    // Signed in: a second sign-in is refused and leaves the first one alone.
    EXPECT_EQ(s.login("other", "pw", false), "US0002.sessionActive");
    EXPECT_EQ(s.session(), session);
}

TEST(LoginCommand, RememberingReplacesThePasswordAndForgettingDeletesIt) {
    SignIn s({.remembered = {"bob", "alice"}});
    s.credentials->put(kLoginCredentialService, "alice", "old");
    ASSERT_EQ(s.login("alice", " new ", true).substr(0, 8), "ok alice");
    EXPECT_EQ(s.password("alice"), " new ");
    EXPECT_EQ(s.names_in_file(), (Names{"alice", "bob"}));
    s.sign_out();

    ASSERT_EQ(s.login("alice", "typed", false).substr(0, 8), "ok alice");
    EXPECT_FALSE(s.password("alice"));
    EXPECT_EQ(s.names_in_file(), Names{"bob"});
}

// A settings commit that surely never ran puts the credential change back; one that may have run
// keeps it. Either way the sign-in fails with the commit's error and leaves no session.
TEST(LoginCommand, AFailedSettingsCommitUndoesTheCredentialChangeOnlyWhenItNeverRan) {
    struct Row {
        const char* name;
        bool remember;
        bool running_when_stopped;  // the commit is running when the coordinator stops
        std::string expected;
        std::optional<std::string> password_after;
    };
    const std::vector<Row> rows = {
        {"forget, never ran", false, false, "IN0001.settingsCommitCoordinatorUnavailable", "old"},
        {"remember, never ran", true, false, "IN0001.settingsCommitCoordinatorUnavailable", "old"},
        {"forget, may have run", false, true, "IN0001.settingsCommitCoordinatorStopped",
         std::nullopt},
        {"remember, may have run", true, true, "IN0001.settingsCommitCoordinatorStopped", "new"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SignIn s({.remembered = {"alice"}});
        s.credentials->put(kLoginCredentialService, "alice", "old");
        std::string answer;
        if (row.running_when_stopped) {
            s.jobs->hold();
            auto slot = s.harness.send(s.login_invocation("alice", "new", row.remember));
            ASSERT_TRUE(s.jobs->wait_for_job());
            s.settings_commit->stop();
            auto got = slot->wait(kSignInDeadline);
            ASSERT_TRUE(got);
            answer = SignIn::outcome(*got);
        } else {
            s.settings_commit->stop();
            answer = s.login("alice", "new", row.remember);
        }
        EXPECT_EQ(answer, row.expected);
        EXPECT_EQ(s.password("alice"), row.password_after);
        EXPECT_FALSE(s.session());
        EXPECT_TRUE(s.startups().empty());
    }
}

TEST(LoginCommand, ALogoutDuringTheSettingsCommitStopsTheSignIn) {
    SignIn s;
    s.jobs->hold();
    auto slot = s.harness.send(s.login_invocation("alice", "pw", true));
    ASSERT_TRUE(s.jobs->wait_for_job());
    auto lifecycle = s.app().state<services::application_services::AppLifecycleCoordinator>();
    auto logout = lifecycle->begin_logout();
    ASSERT_TRUE(logout);
    s.jobs->release();
    auto got = slot->wait(kSignInDeadline);
    ASSERT_TRUE(got);
    EXPECT_EQ(SignIn::outcome(*got), "LO0001.inProgress");
    EXPECT_FALSE(s.session());
    EXPECT_TRUE(s.startups().empty());
    // The remembered name was committed before the check: only a failed commit undoes it.
    EXPECT_EQ(s.names_in_file(), Names{"alice"});

    // While the logout runs no sign-in starts at all.
    EXPECT_EQ(s.login("bob", "pw", false), "LO0001.inProgress");
    ASSERT_TRUE(lifecycle->cancel_logout(*logout));
    EXPECT_EQ(s.login("bob", "pw", false).substr(0, 6), "ok bob");
}

TEST(LoginCommand, AnUnavailableOrderJournalOnlyWarns) {
    SignIn s({.journal_unavailable = true});
    EXPECT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    EXPECT_TRUE(s.session());
}

// The order book's overlays (amendment chains, outcome-unknown markers) belong to one owner
// profile: a sign-in drops those another user's operations left, never the orders, and keeps the
// user's own. The journal, which would start the overlays over itself, does not answer here.
TEST(LoginCommand, TheOrderBooksOverlaysOfAnotherUserGoAtTheSignIn) {
    struct Case {
        const char* name;
        std::string overlay_owner;
        bool amendment_shown;
        std::uint64_t numbers_used;  // by the sign-in
    };
    const Case cases[] = {
        {"another user's", "bob", false, 1},
        {"the user's own", "alice", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignIn s({.journal_unavailable = true});
        auto book = s.app().state<state::orders_state::OrderState>();
        (void)test_support::stored_view(*book, test_support::book_order("O1"));
        auto amend = test_support::book_operation(
            "op-1", {"A1"}, {"O1"}, *ozmira_shared::codec::sha256_hex(c.overlay_owner));
        amend.amendment = ozmira_shared::domain::orders::Amendment{};
        amend.amendment->chain_id = "chain-1";
        ASSERT_EQ(test_support::project(*book, amend).size(), 1U);
        const auto before = book->snapshot().last_seq;

        ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
        const auto after = book->snapshot();
        ASSERT_EQ(after.orders.size(), 1U) << "the order stays";
        EXPECT_EQ(after.orders[0].amendment.has_value(), c.amendment_shown);
        EXPECT_EQ(after.last_seq, before + c.numbers_used);
    }
}

TEST(LoginCommand, ARuntimeWithoutDriverFailsTheSignInAfterTheOthersAreDisconnected) {
    SignIn s;
    auto supervisor = s.app().state<services::broker_services::TessaroRuntimeSupervisor>();
    auto driver = std::make_shared<SignInCqgDriver>();
    supervisor->register_driver(driver);
    for (const char* id : {"c1", "orphan", "c2"}) {
        BrokerConnectionRecord record;
        record.connection_id = id;
        record.adapter_kind = TessaroKind::cqg;
        ASSERT_TRUE(s.harness.runtime.block_on(supervisor->connect(record, {"u", "p"})));
    }
    const auto answer = s.login("alice", "pw", false);
    EXPECT_EQ(answer, "KQ0004");
    std::sort(driver->disconnected.begin(), driver->disconnected.end());
    EXPECT_EQ(driver->disconnected, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_TRUE(supervisor->runtime_for("orphan"));
    EXPECT_FALSE(supervisor->runtime_for("c1"));
    EXPECT_FALSE(s.session());
    EXPECT_TRUE(s.startups().empty());
}

TEST(LoginCommand, AFailedStartUpEndsTheSession) {
    SignIn s;
    s.startup_error =
        ozmira_shared::error::api_error_from_code("WN0001").with_key("WN0001.windowCreateFailed");
    EXPECT_EQ(s.login("alice", "pw", false), "WN0001.windowCreateFailed");
    EXPECT_FALSE(s.session());
    EXPECT_EQ(s.startups().size(), 1U);
    s.startup_error.reset();
    EXPECT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
}

// The saved connections as the user's adapter record still lists them: an entry of another kind
// or a retired id is dropped, an instance the user has a profile of is taken from the record. The
// program never writes "broker_connections.json": a damaged one without a backup must not lock
// the user out for good.
TEST(LoginCommand, SavedConnectionsAreKeptOnlyWhereTheAdapterRecordListsThem) {
    using domain::config_dm::AdapterManagementFile;
    struct Row {
        const char* name;
        std::string file;
        // Applied to the user's adapter record between a first and a second sign-in.
        std::function<void(AdapterManagementFile&)> edit;
        std::vector<std::string> expected;
    };
    const std::string entry_main =
        R"({"connection_id":"main","adapter_kind":"vkm","display_name":"Main","broker_username":"u","environment":"demo"})";
    const std::string entry_gone =
        R"({"connection_id":"gone","adapter_kind":"vkm","display_name":"Gone","broker_username":"u","environment":"demo"})";
    const std::string entry_kind =
        R"({"connection_id":"main","adapter_kind":"cqg","display_name":"Main","broker_username":"u","environment":"demo"})";
    const auto file = [](const std::vector<std::string>& entries) {
        std::string list;
        for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
        return R"({"timestamps":{"create_time":"2025-01-01T00:00:00Z"},"connections":[)" + list +
               "]}";
    };
    const std::vector<Row> rows = {
        {"an instance of the record", file({entry_main, entry_gone}), {}, {"main"}},
        {"another kind", file({entry_kind}), {}, {}},
        {"retired, without a profile",
         file({entry_main}),
         [](AdapterManagementFile& record) {
             record.profiles.clear();
             record.retired_ids = {"main"};
         },
         {}},
        {"listed, without a profile",
         file({entry_main}),
         [](AdapterManagementFile& record) { record.profiles.clear(); },
         {"main"}},
        {"damaged, no backup", "{not json", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SignIn s;
        const auto path = s.config() / "alice" / "broker_connections.json";
        put_sign_in_file(path, row.file);
        ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
        if (row.edit) {
            const auto record_path = s.config() / "alice" / "adapter_instances.json";
            auto record = ozmira_shared::codec::read_text<AdapterManagementFile>(
                sign_in_file_text(record_path));
            ASSERT_TRUE(record) << sign_in_file_text(record_path);
            row.edit(*record);
            put_sign_in_file(record_path, *ozmira_shared::codec::write_text(*record));
            s.sign_out();
            ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
        }
        EXPECT_EQ(s.connection_ids(), row.expected);
        EXPECT_EQ(sign_in_file_text(path), row.file) << "the file stays as it was";
    }
}

// A saved connections file that cannot be read signs the user in without its connections, tells
// the user on "sys:error" with the file's path, and stays as it is.
TEST(LoginCommand, AnUnreadableConnectionsFileIsToldOfByNameAndLeftAsItIs) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* code;
    };
    const std::vector<Row> rows = {
        {"damaged, no backup", [](const fs::path& path) { put_sign_in_file(path, "{not json"); },
         "PV0004"},
        {"a folder at its name", [](const fs::path& path) { fs::create_directories(path); },
         "PV0005"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SignIn s;
        const auto path = s.config() / "alice" / "broker_connections.json";
        row.make(path);
        ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
        EXPECT_TRUE(s.connection_ids().empty());
        std::vector<std::string> told;
        for (const auto& push : s.pushes())
            if (push.starts_with("sys:error ") && push.find(row.code) != std::string::npos &&
                push.find(path.string()) != std::string::npos)
                told.push_back(push);
        EXPECT_EQ(told.size(), 1U) << ::testing::PrintToString(s.pushes());
        if (fs::is_directory(path))
            EXPECT_TRUE(fs::is_empty(path));
        else
            EXPECT_EQ(sign_in_file_text(path), "{not json") << "the file stays as it was";
    }
}

TEST(LoginCommand, TheProgramsStartUpOpensMainAndClosesLogin) {
    SignIn s({.real_startup = true});
    ASSERT_TRUE(s.harness.shell().has_window("login"));
    EXPECT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    EXPECT_TRUE(s.harness.shell().has_window("main"));
    const auto deadline = std::chrono::steady_clock::now() + kSignInDeadline;
    while (s.harness.shell().has_window("login") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(s.harness.shell().has_window("login"));
}

// ---- the start-up after the sign-in ------------------------------------------------------------

namespace pdtos = infra::persistence::dtos;

pdtos::WindowFile startup_window(std::string label, std::uint32_t z_index,
                                 std::optional<std::string> url = std::nullopt) {
    pdtos::WindowFile window;
    window.label = std::move(label);
    window.z_index = z_index;
    window.url = std::move(url);
    return window;
}

pdtos::WorkspaceFile startup_workspace(std::vector<pdtos::WindowFile> windows) {
    pdtos::WorkspaceFile file;
    file.workspace_id = "Classic";
    file.name = "Classic";
    file.windows = std::move(windows);
    return file;
}

pdtos::WindowFile placed_main() {
    auto main = startup_window("main", 1, "/main");
    main.x = 40;
    main.y = 30;
    main.width = 1300;
    main.height = 850;
    return main;
}

// The workspace's windows open back to front, each with the context its files hold for it and the
// caches installed under the workspace's id; Login goes. Without a stored window, Main at "/main".
// Main opens maximized unless a save gave it a place of its own: on a new profile (whose
// workspace is seeded with a Main record without one), and from that seeded record when no save
// replaced it.
TEST(LoginStartUp, RestoresTheWorkspacesWindowsBackToFrontOrOpensMain) {
    struct Case {
        std::string name;
        std::optional<std::vector<pdtos::WindowFile>> windows;  // none: no workspace file
        std::vector<std::string> built;
        bool main_maximized = false;
        double main_width = 0;  // checked unless 0
    };
    const Case cases[] = {
        {"stored",
         std::vector{startup_window("c", 3, "/orders"), startup_window("a", 1),
                     startup_window("b", 2)},
         {"login", "a", "b", "c"}},
        {"none", std::vector<pdtos::WindowFile>{}, {"login", "main"}, true},
        {"a new profile", std::nullopt, {"login", "main"}, true},
        {"Main as seeded, without a place",
         std::vector{startup_window("main", 1, "/main")},
         {"login", "main"},
         true},
        {"Main saved restored, with its place",
         std::vector{placed_main()},
         {"login", "main"},
         false,
         1300},
    };
    for (const Case& c : cases) {
        SignIn s({.real_startup = true, .scripted_shell = true});
        if (c.windows) {
            s.put_workspace_record("alice", "Classic", "workspace.json",
                                   startup_workspace(*c.windows));
            pdtos::AllWindowsDockviewLayoutFile dockview;
            dockview.workspace_id = "Classic";
            dockview.dockview_layouts["a"] = {"a", {{"dashboard", ozmira_shared::codec::Value(7)}}};
            s.put_workspace_record("alice", "Classic", "dockview.json", dockview);
            pdtos::PanelsStateFile panels;
            panels.workspace_id = "Classic";
            panels.panel_snapshots["a::p1"] = {"a", "", "p1", "orders", {}};
            s.put_workspace_record("alice", "Classic", "panels.json", panels);
        }

        ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice") << c.name;
        EXPECT_EQ(s.built_windows(), c.built) << c.name;
        EXPECT_FALSE(s.harness.shell().has_window("login")) << c.name;
        EXPECT_EQ(s.progress(), std::vector<std::string>{"|"}) << "no worker on its way";
        if (const auto main = s.script->window("main")) {
            EXPECT_EQ(main->spec.route, "/main") << c.name;
            EXPECT_EQ(main->geometry.maximized, c.main_maximized) << c.name;
            if (c.main_width != 0) EXPECT_EQ(main->geometry.width, c.main_width) << c.name;
            continue;
        }
        EXPECT_EQ(s.script->window("c")->spec.route, "/orders");
        const auto scripts = s.script->window("a")->spec.init_scripts;
        const std::string all = std::accumulate(scripts.begin(), scripts.end(), std::string());
        EXPECT_NE(all.find(R"("workspaceId":"Classic")"), std::string::npos) << all;
        EXPECT_NE(all.find(R"("dockviewLayouts":{"dashboard":7})"), std::string::npos) << all;
        EXPECT_NE(all.find(R"("panelStateMap":{"a::p1":)"), std::string::npos) << all;
        const auto dock = s.app().state<state::general_state::DockviewState>();
        auto layouts = s.harness.runtime.block_on([dock]() -> asio::awaitable<std::size_t> {
            auto cache = co_await dock->cache().read();
            const auto found = cache->layouts.find("Classic");
            co_return found == cache->layouts.end() ? 0 : found->second.count("a");
        }());
        EXPECT_EQ(layouts, 1u) << "the dock layouts under the opened id";
    }
}

// The workspace's caches are installed before any of its windows opens: an install that fails
// fails the sign-in with its error, no window opens, Login stays and nobody is signed in.
TEST(LoginStartUp, ARefusedCacheInstallFailsTheSignInBeforeAnyWindowOpens) {
    SignIn s({.real_startup = true,
              .scripted_shell = true,
              .dock_install_error = ozmira_shared::error::api_error_with_detail(
                  "PV0003", "the dock layout cache refused")});
    s.put_workspace_record("alice", "Classic", "workspace.json",
                           startup_workspace({startup_window("a", 1)}));
    pdtos::AllWindowsDockviewLayoutFile dockview;
    dockview.workspace_id = "Classic";
    s.put_workspace_record("alice", "Classic", "dockview.json", dockview);
    EXPECT_EQ(s.login("alice", "pw", false), "PV0003");
    EXPECT_EQ(s.session(), std::nullopt);
    EXPECT_EQ(s.built_windows(), std::vector<std::string>{"login"});
    EXPECT_TRUE(s.harness.shell().has_window("login"));
}

// A window the toolkit refuses fails the sign-in with its error: the windows opened before it go
// again, none after it opens, Login stays and nobody is signed in.
TEST(LoginStartUp, ARefusedWindowClosesTheWindowsOpenedBeforeItAndKeepsLogin) {
    SignIn s({.real_startup = true, .scripted_shell = true});
    s.put_workspace_record("alice", "Classic", "workspace.json",
                           startup_workspace({startup_window("a", 1), startup_window("b", 2),
                                              startup_window("c", 3)}));
    s.script->fail("build_window", "b", "the toolkit refused");
    EXPECT_EQ(s.login("alice", "pw", false), "WN0001");
    EXPECT_EQ(s.session(), std::nullopt);
    EXPECT_TRUE(
        sign_in_holds_within([&] { return !s.harness.shell().has_window("a"); }, kSignInDeadline));
    EXPECT_FALSE(s.harness.shell().has_window("c"));
    EXPECT_TRUE(s.harness.shell().has_window("login"));
}

// ---- the adapters and catalogues of the start-up ------------------------------------------------

// CQG instances the sign-in loads, each with Alice's stored connection and saved password, so
// that its worker starts and its connect succeeds; `products` marks those whose catalogue loads
// too.
struct StartupInstance {
    std::string id;
    bool products = true;
};

SignInOptions startup_instances_options(const std::vector<StartupInstance>& instances) {
    std::string yaml;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        yaml += "  - {connection_id: " + instances[i].id +
                ", adapter_type: cqg, display_name: " + instances[i].id +
                ", endpoint: {host: front.example.com, port: " + std::to_string(41300 + i) +
                "}, configuration: {environment: demo}" + ", load_on_login: true" +
                (instances[i].products ? ", load_products_on_login: true" : "") + "}\n";
    }
    return {.real_startup = true, .instances_yaml = yaml, .workers = true};
}

void store_startup_connections(SignIn& s, const std::vector<StartupInstance>& instances) {
    std::string stored = R"({"timestamps":{"create_time":"2025-01-01T00:00:00Z"},"connections":[)";
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const auto& id = instances[i].id;
        stored += std::string(i ? "," : "") + R"({"connection_id":")" + id +
                  R"(","adapter_kind":"cqg","display_name":")" + id +
                  R"(","broker_username":"u","environment":"demo","credentials_ready":true})";
        BrokerConnectionRecord record;
        record.connection_id = id;
        record.adapter_kind = TessaroKind::cqg;
        record.broker_username = "u";
        EXPECT_TRUE(s.app().state<infra::security::BrokerCredentialsStore>()->save("alice", record,
                                                                                   "secret"));
    }
    put_sign_in_file(s.config() / "alice" / "broker_connections.json", stored + "]}");
}

// What the catalogue answers for a connection's preload.
enum class Preload : std::uint8_t { loaded, empty, refused, replaces_session };

// The program's catalogue steps, its preload replaced by `answers` (by connection id); every
// preload asked is noted in `asked`.
services::metadata_services::LoginCatalogueSteps scripted_catalogue(
    std::map<std::string, Preload> answers, std::shared_ptr<std::vector<std::string>> asked) {
    auto steps = services::metadata_services::login_catalogue_steps();
    steps.preload_products = [answers, asked](
                                 platform::shell::AppHandle app,
                                 domain::config_dm::AdapterInstanceConfig instance, std::string,
                                 services::metadata_services::ProductSourceReport report)
        -> asio::awaitable<Result<services::metadata_services::LoginProductPreload>> {
        asked->push_back(instance.connection_id);
        if (report) report("cqg");
        const auto answer = answers.at(instance.connection_id);
        if (answer == Preload::refused)
            co_return Err(ozmira_shared::error::api_error_from_code("IN0001"));
        if (answer == Preload::replaces_session) {
            // Alice signs in anew meanwhile: the start-up's session is no longer the current one.
            auto session = app.state<state::auth_state::SessionState>();
            session->end(session->snapshot()->token);
            EXPECT_TRUE(session->try_begin({"alice", "a-newer-token", {}}));
        }
        co_return services::metadata_services::LoginProductPreload{answer == Preload::loaded};
    };
    return steps;
}

// The loaded instances start for real and report their steps on the login channel; then each
// catalogue reports its phase in the same record, a refused or empty catalogue failing only its
// row, an instance without "load products on login" not asked; the sign-in ends in Main.
TEST(LoginStartUpProducts, EachCatalogueReportsLoadingThenReadyOrFailedAfterTheAdapters) {
    const std::vector<StartupInstance> instances = {{"c1"}, {"c2"}, {"c3", false}, {"c4"}};
    auto asked = std::make_shared<std::vector<std::string>>();
    auto options = startup_instances_options(instances);
    options.catalogue = scripted_catalogue(
        {{"c1", Preload::loaded}, {"c2", Preload::refused}, {"c4", Preload::empty}}, asked);
    SignIn s(options);
    if (!s.server) GTEST_SKIP() << "nats-server is not installed";
    store_startup_connections(s, instances);

    ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    EXPECT_EQ(*asked, (std::vector<std::string>{"c1", "c2", "c4"}));
    const auto progress = s.progress();
    const std::string waiting =
        "c1:unloaded/configured c2:unloaded/configured c3:unloaded/configured "
        "c4:unloaded/configured |";
    const std::string up =
        "c1:loaded/connected c2:loaded/connected c3:loaded/connected c4:loaded/connected |";
    // Each phase keeps the source the last preload named.
    const std::vector<std::string> catalogues = {
        up + " loading",      up + " loading(cqg)", up + " ready(cqg)",
        up + " loading(cqg)", up + " loading(cqg)", up + " failed(cqg)",
        up + " loading(cqg)", up + " loading(cqg)", up + " failed(cqg)"};
    ASSERT_GT(progress.size(), catalogues.size() + 1) << ::testing::PrintToString(progress);
    EXPECT_EQ(progress.front(), waiting);
    // The adapters' last record, then the catalogues'.
    const auto tail = progress.end() - static_cast<std::ptrdiff_t>(catalogues.size());
    EXPECT_EQ(*(tail - 1), up);
    EXPECT_EQ(std::vector<std::string>(tail, progress.end()), catalogues)
        << ::testing::PrintToString(progress);
    for (const auto& instance : instances)
        EXPECT_FALSE(s.fake_workers.records("cqg", instance.id).empty()) << instance.id;
    EXPECT_TRUE(s.harness.shell().has_window("main"));
    EXPECT_FALSE(s.harness.shell().has_window("login"));
}

// The status a record command answers with ("ok <status>"), or its error key (its code when it
// has none).
std::string record_status(const CommandAnswer& answer) {
    auto value = ozmira_shared::codec::parse_value(answer.json);
    if (!value) return "unreadable " + answer.json;
    if (!answer.ok) {
        auto error = ozmira_shared::codec::read_value<ozmira_shared::error::ApiError>(*value);
        if (!error) return "unreadable " + answer.json;
        return error->error_key.value_or(error->error_code);
    }
    const auto* result = value->find("result");
    const auto* status = result ? result->find("status") : nullptr;
    if (status == nullptr) return "unreadable " + answer.json;
    auto text = ozmira_shared::codec::read_value<std::string>(*status);
    return text ? "ok " + *text : "unreadable " + answer.json;
}

// A Connect is the connection's login: after a Disconnect, the Connect of an instance that loads
// products on login loads them again as the sign-in did, before it answers, and a catalogue that
// does not load leaves the connect standing; an instance that does not load products on login is
// not asked.
TEST(LoginStartUpProducts, AConnectAfterADisconnectLoadsTheProductsAsTheSignInDid) {
    const std::vector<StartupInstance> instances = {{"c1"}, {"c2"}, {"c3", false}};
    auto asked = std::make_shared<std::vector<std::string>>();
    auto options = startup_instances_options(instances);
    options.catalogue =
        scripted_catalogue({{"c1", Preload::loaded}, {"c2", Preload::refused}}, asked);
    SignIn s(options);
    if (!s.server) GTEST_SKIP() << "nats-server is not installed";
    store_startup_connections(s, instances);
    ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    EXPECT_EQ(*asked, (std::vector<std::string>{"c1", "c2"}));

    for (const auto& instance : instances) {
        SCOPED_TRACE(instance.id);
        const std::string req = R"({"req":{"connection_id":")" + instance.id + R"("}})";
        EXPECT_EQ(
            record_status(s.harness.call(invocation("disconnect_broker_connection", req, "main"))),
            "ok disconnected");
        asked->clear();
        EXPECT_EQ(
            record_status(s.harness.call(invocation("connect_broker_connection", req, "main"))),
            "ok connected");
        EXPECT_EQ(*asked, instance.products ? std::vector<std::string>{instance.id}
                                            : std::vector<std::string>{});
    }
}

bool startup_worker_runs(const SignIn& s, const std::string& id) {
    return s.app()
        .state<infra::adapters::BrokerWorkerSupervisor>()
        ->find_worker(TessaroKind::cqg, id)
        .has_value();
}

// A newer session while a catalogue loads: the start-up stops with AM0001.unauthenticated and
// rolls nothing back (the adapters are the newer session's now); no window opens and the newer
// session stays signed in.
TEST(LoginStartUpProducts, ASessionReplacedDuringTheCataloguesStopsTheStartUpWithoutRollback) {
    const std::vector<StartupInstance> instances = {{"c1"}, {"c2"}};
    auto asked = std::make_shared<std::vector<std::string>>();
    auto options = startup_instances_options(instances);
    options.catalogue =
        scripted_catalogue({{"c1", Preload::replaces_session}, {"c2", Preload::loaded}}, asked);
    SignIn s(options);
    if (!s.server) GTEST_SKIP() << "nats-server is not installed";
    store_startup_connections(s, instances);

    EXPECT_EQ(s.login("alice", "pw", false), "AM0001.unauthenticated");
    EXPECT_EQ(*asked, std::vector<std::string>{"c1"});
    ASSERT_TRUE(s.session());
    EXPECT_EQ(s.session()->token, "a-newer-token");
    for (const auto& instance : instances)
        EXPECT_TRUE(startup_worker_runs(s, instance.id)) << instance.id;
    EXPECT_FALSE(s.harness.shell().has_window("main"));
    EXPECT_TRUE(s.harness.shell().has_window("login"));
}

// A window refused, or a workspace cache whose install fails, after the adapters were loaded:
// every one of them is unloaded again (its worker stopped) and the windows opened before go;
// Login stays, nobody is signed in.
TEST(LoginStartUpProducts, ARefusedWindowOrCacheInstallUnloadsTheAdaptersTheStartUpLoaded) {
    struct Case {
        const char* name;
        bool refused_install;  // else window "b" is refused
        std::string expected;
    };
    const Case cases[] = {{"a refused window", false, "WN0001"},
                          {"a refused cache install", true, "PV0003"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<StartupInstance> instances = {{"c1"}, {"c2", false}};
        auto options = startup_instances_options(instances);
        options.scripted_shell = true;
        if (c.refused_install)
            options.dock_install_error = ozmira_shared::error::api_error_with_detail(
                "PV0003", "the dock layout cache refused");
        SignIn s(options);
        if (!s.server) GTEST_SKIP() << "nats-server is not installed";
        store_startup_connections(s, instances);
        s.put_workspace_record("alice", "Classic", "workspace.json",
                               startup_workspace({startup_window("a", 1), startup_window("b", 2)}));
        pdtos::AllWindowsDockviewLayoutFile dockview;
        dockview.workspace_id = "Classic";
        s.put_workspace_record("alice", "Classic", "dockview.json", dockview);
        s.script->fail("build_window", "b", "the toolkit refused");

        EXPECT_EQ(s.login("alice", "pw", false), c.expected);
        EXPECT_EQ(s.session(), std::nullopt);
        const auto progress = s.progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(progress.back().starts_with("c1:loaded/connected c2:loaded/connected |"))
            << "both were started: " << progress.back();
        for (const auto& instance : instances) {
            EXPECT_TRUE(sign_in_holds_within([&] { return !startup_worker_runs(s, instance.id); },
                                             kSignInDeadline))
                << instance.id;
            EXPECT_EQ(s.app().state<state::config_state::RuntimeConfigState>()->value_for_key(
                          instance.id),
                      dtos::broker_connection_dtos::AdapterRuntimePhase::unloaded)
                << instance.id;
        }
        EXPECT_FALSE(s.harness.shell().has_window("a"));
        EXPECT_TRUE(s.harness.shell().has_window("login"));
    }
}

// ---- the logout -------------------------------------------------------------------------------

// The answer of a command that gives text: "ok <text>", or its error key (its code when it has
// none).
std::string text_outcome(const CommandAnswer& answer) {
    auto value = ozmira_shared::codec::parse_value(answer.json);
    if (!value) return "unreadable " + answer.json;
    if (answer.ok) {
        const auto* result = value->find("result");
        if (result == nullptr) return "unreadable " + answer.json;
        auto text = ozmira_shared::codec::read_value<std::string>(*result);
        return text ? "ok " + *text : "unreadable " + answer.json;
    }
    auto error = ozmira_shared::codec::read_value<ozmira_shared::error::ApiError>(*value);
    if (!error) return "unreadable " + answer.json;
    return error->error_key.value_or(error->error_code);
}

using services::application_services::AppLifecycleCoordinator;
using services::application_services::LifecyclePhase;

// The command only begins a logout: once, and with Main to close; without Main the program ends
// with exit code 1 instead of showing Login.
TEST(LogoutCommand, BeginsOnceAndWithoutMainEndsTheProgramWithCodeOne) {
    {
        SignIn s({.real_startup = true});
        ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
        ASSERT_TRUE(s.harness.shell().has_window("main"));
        // Asked from a window that stays while Main closes.
        ASSERT_TRUE(services::window_services::open_app_window(s.app(), std::nullopt, "orders",
                                                               "/orders", std::nullopt));
        EXPECT_EQ(text_outcome(s.harness.call(invocation("logout", "{}", "orders"))), "ok success");
        EXPECT_EQ(s.app().state<AppLifecycleCoordinator>()->snapshot().phase,
                  LifecyclePhase::LogoutRequested);
        EXPECT_EQ(text_outcome(s.harness.call(invocation("logout", "{}", "orders"))),
                  "LO0001.inProgress")
            << "a second logout while the first runs";
        EXPECT_EQ(s.session()->username, "alice") << "the hand-off ends the session, not the "
                                                     "command";
    }
    {
        SignIn s;
        ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
        ASSERT_FALSE(s.harness.shell().has_window("main"));
        // The program may end before the answer reaches the page.
        const auto answer = text_outcome(s.harness.call(invocation("logout", "{}", "login")));
        EXPECT_TRUE(answer == "ok success" || answer.find("without a reply") != std::string::npos)
            << answer;
        EXPECT_TRUE(sign_in_holds_within([&] { return s.harness.exit_code().has_value(); },
                                         kSignInDeadline));
        EXPECT_EQ(s.harness.exit_code(), std::optional<int>(1));
        EXPECT_EQ(s.app().state<AppLifecycleCoordinator>()->snapshot().phase,
                  LifecyclePhase::Terminal);
    }
}

// Main gone between the command's look and its close request: the logout is called off, the
// lifecycle back at Idle with the close's error returned, and the session still signed in.
TEST(LogoutCommand, AMainCloseThatCannotBeRequestedReturnsTheLifecycleToIdle) {
    SignIn s({.real_startup = true, .scripted_shell = true});
    ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    ASSERT_TRUE(services::window_services::open_app_window(s.app(), std::nullopt, "orders",
                                                           "/orders", std::nullopt));
    // Main's show fallback has run: nothing else looks for Main before the command does.
    const auto shown = [&] {
        const auto calls = s.script->calls();
        return std::find(calls.begin(), calls.end(), "show:main") != calls.end();
    };
    ASSERT_TRUE(sign_in_holds_within(shown, kSignInDeadline));
    auto* script = s.script;
    script->before_next("has_window", [script] {
        script->before_next("has_window", [script] { (void)script->destroy_window("main"); });
    });
    EXPECT_EQ(text_outcome(s.harness.call(invocation("logout", "{}", "orders"))), "WN0003");
    EXPECT_EQ(s.app().state<AppLifecycleCoordinator>()->snapshot().phase, LifecyclePhase::Idle);
    ASSERT_TRUE(s.session());
    EXPECT_EQ(s.session()->username, "alice");
    EXPECT_FALSE(s.harness.exit_code());
}

// The hand-off acts only for the logout that owns the lifecycle: a stale one touches nothing; the
// current one ends the session, forgets its monitoring binding and closes the profile's records,
// whose snapshots then answer nobody.
TEST(LogoutHandoff, OnlyTheCurrentLogoutEndsTheSessionAndEmptiesTheProfilesRecords) {
    SignIn s;
    ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    auto lifecycle = s.app().state<AppLifecycleCoordinator>();
    auto monitor = s.app().state<state::monitoring::MonitorState>();
    const auto identity = s.app().state<state::auth_state::SessionState>()->identity();
    ASSERT_TRUE(identity);
    monitor->bind_session(*identity);
    auto handoff = [&](std::uint64_t token) {
        auto ran = s.harness.runtime.block_on(
            services::auth_services::finish_logout_handoff(s.app(), token));
        EXPECT_TRUE(ran);
        return ran && *ran;
    };
    auto alerts = [&] {
        return text_outcome(s.harness.call(invocation("order_alert_snapshot", "{}", "main")));
    };

    // No logout at all, then one that was never started.
    EXPECT_FALSE(handoff(1));
    const auto token = lifecycle->begin_logout();
    ASSERT_TRUE(token);
    EXPECT_FALSE(handoff(*token)) << "the shut-down has not run yet";
    EXPECT_TRUE(s.session());
    EXPECT_TRUE(monitor->is_bound_to_session({*identity, std::nullopt}));

    ASSERT_TRUE(lifecycle->start_logout_run(*token));
    EXPECT_TRUE(handoff(*token));
    EXPECT_EQ(s.session(), std::nullopt);
    EXPECT_FALSE(monitor->is_bound_to_session({*identity, std::nullopt}));
    EXPECT_EQ(lifecycle->snapshot().phase, LifecyclePhase::LogoutHandover);
    EXPECT_EQ(alerts(), "US0002");
    EXPECT_FALSE(handoff(*token)) << "a hand-off runs once";
}

// Each profile's alerts and audit trail are its own: written in its folder, gone from memory at
// its sign-out, not shown to the next profile; the shared files of old stay as they are.
TEST(LogoutHandoff, AProfilesAlertsAndAuditStayInItsFolderAndAreNotShownToTheNext) {
    SignIn s;
    const fs::path data = s.root.path() / "data";
    put_sign_in_file(data / "order-alerts.json", "shared alerts");
    put_sign_in_file(data / "order-audit" / "2024-05-01.jsonl", "shared audit");
    ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    const auto alice = state::auth_state::operation_owner_profile(s.app());
    ASSERT_TRUE(alice);
    const auto now = s.app().runtime().wall_clock().now_unix_ms();
    services::orders_services::register_order_alert(
        s.app(), services::orders_services::arm_order_alert_entry("cid-alice", "ACC1", "ES", "buy",
                                                                  "limit", 600'000, now));
    dtos::orders_dtos::OrderAuditEventInput event;
    event.audit_id = "audit-alice";
    event.timestamp_ms = now;
    event.action = "submit";
    event.status = "sent";
    event.source = "test";
    ASSERT_TRUE(api::orders_api::append_order_audit_event(s.app(), event));
    auto snapshot = [&](const std::string& command, const std::string& args) {
        return s.harness.call(invocation(command, args, "main"));
    };
    EXPECT_NE(snapshot("order_alert_snapshot", "{}").json.find("cid-alice"), std::string::npos);

    auto lifecycle = s.app().state<AppLifecycleCoordinator>();
    const auto token = lifecycle->begin_logout();
    ASSERT_TRUE(token && lifecycle->start_logout_run(*token));
    const auto handed =
        s.harness.runtime.block_on(services::auth_services::finish_logout_handoff(s.app(), *token));
    ASSERT_TRUE(handed && *handed);
    ASSERT_EQ(lifecycle->finish_handover(*token), std::optional<bool>(false));
    EXPECT_EQ(text_outcome(snapshot("order_audit_snapshot", R"({"filter":{}})")), "US0002");

    const fs::path folder = data / "profiles" / *alice;
    EXPECT_TRUE(sign_in_holds_within(
        [&] {
            return sign_in_file_text(folder / "order-alerts.json").find("cid-alice") !=
                   std::string::npos;
        },
        kSignInDeadline));
    std::string audit_lines;
    for (const auto& day : fs::directory_iterator(folder / "order-audit"))
        audit_lines += sign_in_file_text(day.path());
    EXPECT_NE(audit_lines.find("audit-alice"), std::string::npos);

    ASSERT_EQ(s.login("bob", "pw", false).substr(0, 6), "ok bob");
    EXPECT_EQ(snapshot("order_alert_snapshot", "{}").json.find("cid-alice"), std::string::npos);
    EXPECT_EQ(snapshot("order_audit_snapshot", R"({"filter":{}})").json.find("audit-alice"),
              std::string::npos);

    // Alice's records read again, and her session gone without a hand-off (as a sign-in that
    // failed after reading them leaves it): the next profile still sees none of them.
    s.sign_out();
    ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    EXPECT_NE(snapshot("order_audit_snapshot", R"({"filter":{}})").json.find("audit-alice"),
              std::string::npos);
    s.sign_out();
    ASSERT_EQ(s.login("bob", "pw", false).substr(0, 6), "ok bob");
    EXPECT_EQ(snapshot("order_alert_snapshot", "{}").json.find("cid-alice"), std::string::npos);
    EXPECT_EQ(snapshot("order_audit_snapshot", R"({"filter":{}})").json.find("audit-alice"),
              std::string::npos);
    EXPECT_EQ(sign_in_file_text(data / "order-alerts.json"), "shared alerts");
    EXPECT_EQ(sign_in_file_text(data / "order-audit" / "2024-05-01.jsonl"), "shared audit");
}

// An order the user sent that never got its answer before the sign-out (another user signed in
// since) comes back at the user's next sign-in as of unknown outcome: that resolution is in the
// user's audit trail and file, beside what was recorded before, and nothing is recorded twice.
TEST(LogoutHandoff, AnOperationResolvedAtTheSignInIsInTheProfilesAuditTrail) {
    SignIn s;
    ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    const auto alice = state::auth_state::operation_owner_profile(s.app());
    ASSERT_TRUE(alice);
    auto sent = test_support::book_operation("7d2e4c1a-0b3f-4e5d-9a6c-000000000001", {"ACC1"},
                                             {"cid-alice"}, *alice);
    sent.identity.created_ms = s.app().runtime().wall_clock().now_unix_ms();
    sent.identity.deadline_ms = sent.identity.created_ms + 30'000;
    sent.identity.payload_hash = std::string(64, 'b');
    sent.progress.milestones.backend = {true, true};
    sent.progress.worker = ozmira_shared::domain::orders::WorkerStage::pending;
    sent.progress.provider = ozmira_shared::domain::orders::ProviderStage::pending;
    ASSERT_TRUE(s.harness.runtime.block_on(services::orders_services::submit_journal_command(
        s.app(), *alice, state::orders_state::journal_command::RecordIntent{sent})));
    const auto statuses = [&] {
        const auto answer =
            s.harness.call(invocation("order_audit_snapshot", R"({"filter":{}})", "main"));
        std::vector<std::string> found;
        for (std::size_t at = answer.json.find(R"("status":")"); at != std::string::npos;
             at = answer.json.find(R"("status":")", at + 1)) {
            const auto from = at + 10;
            found.push_back(answer.json.substr(from, answer.json.find('"', from) - from));
        }
        return found;
    };
    const auto recorded = statuses();
    ASSERT_EQ(recorded, std::vector<std::string>{"pending"});

    s.sign_out();
    ASSERT_EQ(s.login("bob", "pw", false).substr(0, 6), "ok bob");
    s.sign_out();
    ASSERT_EQ(s.login("alice", "pw", false).substr(0, 8), "ok alice");
    EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "unresolved"}));
    const fs::path folder = s.root.path() / "data" / "profiles" / *alice / "order-audit";
    EXPECT_TRUE(sign_in_holds_within(
        [&] {
            std::string lines;
            for (const auto& day : fs::directory_iterator(folder))
                lines += sign_in_file_text(day.path());
            return lines.find(R"("unresolved")") != std::string::npos;
        },
        kSignInDeadline));
}

}  // namespace
}  // namespace ozmira_halvo
