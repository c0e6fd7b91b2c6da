// The sign-in workflow: everything between the login command installing a new session and the
// start-up that follows it. Every step that waits re-checks the session at a fixed point instead of
// holding a lock across the wait, so a logout or a newer sign-in stops this one at its next check.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/broker_connections.hpp"
#include "lib/logging/structured_log.hpp"
#include "outbound_events/error_emit_manager.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "services/config_services/adapter_management_service.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/adapter_management_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/orders_state/order_state.hpp"

namespace ozmira_halvo::services::auth_services {

namespace {

constexpr std::string_view kLoginLog = "ozmira_halvo::services::auth_services::session_service";

using dtos::auth_dtos::LoginRequest;
using dtos::auth_dtos::UserSession;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::error::ApiError;
using settings_services::SettingsCommitChange;
using settings_services::SettingsCommitCoordinator;
using state::auth_state::SessionState;

// The settings commit's limit, for admission and again for the result.
constexpr auto kRememberCommitTimeout = std::chrono::seconds(5);

ApiError unauthenticated_error() {
    return ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.unauthenticated");
}

bool session_is_current(const platform::shell::AppHandle& app, const std::string& key) {
    return application_services::session_matches_user(app, key);
}

// Whether a failed commit surely never ran: then the credential change is put back. A reply
// time-out or a stopped coordinator may have written it, and the store must then agree.
bool commit_never_ran(const ApiError& error) {
    return error.error_key == "IN0001.settingsCommitAdmissionTimedOut" ||
           error.error_key == "IN0001.settingsCommitCoordinatorUnavailable";
}

// Step 2: the remembered password and name.
boost::asio::awaitable<Result<void>> remember_or_forget(platform::shell::AppHandle app,
                                                        LoginContext context,
                                                        LoginRequest request) {
    auto settings = app.state<SettingsCommitCoordinator>();
    auto backend = std::shared_ptr<const platform::credential_store::CredentialBackend>(
        app.state<platform::credential_store::CredentialBackend>());
    const auto names = settings->snapshot();
    const bool listed = std::find(names.begin(), names.end(), context.username) != names.end();
    std::optional<std::string> previous;
    if (listed) {
        auto loaded = co_await load_login_password(backend, context.username);
        if (!loaded) co_return Err(std::move(loaded).error());
        previous = std::move(*loaded);
    }
    const bool remember = context.remember_credentials;
    const bool newly_remembered = remember && !listed;
    const bool forgotten = !remember && listed;
    if (remember) {
        auto saved = co_await save_login_password(backend, context.username, request.password);
        if (!saved) co_return Err(std::move(saved).error());
    } else if (listed) {
        auto removed = co_await delete_login_password(backend, context.username);
        if (!removed) co_return Err(std::move(removed).error());
    }

    auto change = remember ? SettingsCommitChange::remember(context.username)
                           : SettingsCommitChange::forget(context.username);
    auto committed = co_await settings->commit(std::move(change), kRememberCommitTimeout);
    if (committed) co_return Ok;
    ApiError error = std::move(committed).error();
    if (commit_never_ran(error)) {
        // The previous password comes back where one was replaced or deleted; a newly remembered
        // one goes again. The rollback's own failures change nothing about the answer: the
        // commit's error is it.
        if (previous && (remember || forgotten)) {
            (void)co_await save_login_password(backend, context.username, *previous);
        } else if (remember && newly_remembered) {
            (void)co_await delete_login_password(backend, context.username);
        }
    }
    co_return Err(std::move(error));
}

// Step 4: the order book's overlays and the order journal, both of the user's owner profile.
boost::asio::awaitable<Result<void>> recover_journal_owner(platform::shell::AppHandle app,
                                                           LoginSteps steps) {
    auto owner = state::auth_state::operation_owner_profile(app);
    if (!owner) co_return Err(std::move(owner).error());
    bool same = false;
    const auto book = app.state<state::orders_state::OrderState>();
    app.state<state::broker_state::MetadataRouteFenceState>()->with_route_fence([&] {
        auto again = state::auth_state::operation_owner_profile(app);
        same = again && *again == *owner;
        // Still this user under the fence: the overlays another user's operations left go.
        if (same) book->bind_owner(*owner);
    });
    if (!same)
        co_return Err(ozmira_shared::error::api_error_from_code("OR0001").with_key(
            "OR0001.operationInvalid"));
    if (!steps.recover_journal_owner)
        co_return Err(ozmira_shared::error::api_error_from_code("OR0001")
                          .with_key("OR0001.operationJournalUnavailable")
                          .with_field("detail", "the order journal is not running"));
    co_return co_await steps.recover_journal_owner(app, std::move(*owner));
}

// Step 6: the session's user, read under the route fence.
Result<void> check_fenced_identity(const platform::shell::AppHandle& app,
                                   const UserSession& session) {
    auto sessions = app.state<SessionState>();
    auto key = state::auth_state::session_unavailable_error(*sessions);
    if (!key) return Err(std::move(key).error());
    Result<void> outcome = Ok;
    app.state<state::broker_state::MetadataRouteFenceState>()->with_route_fence([&] {
        if (!session_is_current(app, *key)) {
            outcome = Err(unauthenticated_error());
            return;
        }
        auto user = state::auth_state::current_session_user(*sessions);
        if (!user) {
            outcome = Err(std::move(user).error());
        } else if (*user != session.username) {
            outcome = Err(unauthenticated_error());
        }
    });
    return outcome;
}

// Step 7: the user's adapter instances, loaded by the adapter management snapshot (dropped).
boost::asio::awaitable<Result<void>> load_adapter_instances(platform::shell::AppHandle app) {
    auto snapshot = co_await config_services::submit_adapter_management_request(
        std::move(app), state::config_state::AdapterSnapshotRequest{});
    if (!snapshot) co_return Err(std::move(snapshot).error());
    co_return Ok;
}

// The store's error about the saved connections' file (PV0004 damaged without a readable backup,
// PV0005 unreadable), its "detail" led by the file's path.
ApiError unreadable_connections_error(const ApiError& read, const std::filesystem::path& path) {
    std::string detail = path.string();
    for (const auto& field : read.error_fields)
        if (field.key == "detail" && !field.value.empty()) detail += ": " + field.value;
    return ozmira_shared::error::api_error_with_detail(read.error_code, detail);
}

// Steps 8 and 9: the user's saved connections, as the adapter record still lists them.
Result<std::vector<domain::broker_connection_dm::BrokerConnectionRecord>> saved_connection_records(
    const platform::shell::AppHandle& app, const UserSession& session) {
    auto paths = app.state<infra::persistence::AppPaths>();
    auto path = paths->app_config_subpath(session.username, "broker_connections.json");
    if (!path) return Err(std::move(path).error());
    auto read = infra::persistence::load_broker_connection_records(*path);
    std::vector<domain::broker_connection_dm::BrokerConnectionRecord> records;
    if (read) {
        records = std::move(*read);
    } else {
        // The program never writes this file, so refusing the sign-in over it would refuse every
        // later one too: the user signs in without its records and the file stays as it is.
        lib::logging::log_fields(lib::logging::Level::Error, kLoginLog,
                                 "Broker connections file unreadable; signing in without its "
                                 "connections",
                                 {{"path", path->string()}, {"error", read.error().error_msg}});
        // The user is told too, with the file named, or the saved connections would simply be
        // missing without a word.
        outbound_events::emit_websocket_error(app,
                                              unreadable_connections_error(read.error(), *path));
    }
    auto runtime = app.state<state::config_state::RuntimeConfigState>();
    if (runtime->applied_user_is(session.username)) {
        if (auto record = runtime->clone_record())
            return config_services::rebuild_runtime_entries(*record, session.username, records);
    }
    return records;
}

}  // namespace

ApiError login_in_progress_error() {
    return ozmira_shared::error::api_error_from_code("LO0001").with_key("LO0001.inProgress");
}

Result<void> ensure_no_conflicting_login(const platform::shell::AppHandle& app,
                                         const UserSession& session) {
    if (!app.state<application_services::AppLifecycleCoordinator>()->is_accepting())
        return Err(login_in_progress_error());
    auto current = app.state<SessionState>()->identity();
    if (!current || current->second != session.token) return Err(login_in_progress_error());
    return Ok;
}

boost::asio::awaitable<Result<UserSession>> perform_login(
    platform::shell::AppHandle app, LoginContext context, LoginRequest request, UserSession session,
    std::optional<StartupProgressSink> progress) {
    auto steps_handle = app.try_state<LoginSteps>();
    const LoginSteps steps = steps_handle ? *steps_handle : LoginSteps{};

    // 1. Workspaces: an unreadable list is only logged there; other failures end the sign-in.
    if (auto workspaces = window_services::load_or_seed_workspace_meta(app); !workspaces)
        co_return Err(std::move(workspaces).error());

    // 2. Remembered credentials.
    if (auto remembered = co_await remember_or_forget(app, context, request); !remembered)
        co_return Err(std::move(remembered).error());

    // 3.
    if (auto guard = ensure_no_conflicting_login(app, session); !guard)
        co_return Err(std::move(guard).error());

    // 4. The profile's order alerts and audit trail, then the order journal: its recovery
    // records what it resolves (an order left without its answer) in that trail and its file,
    // and settles those alerts. The journal fails with a warning at worst, as orders stay
    // blocked until it recovers.
    if (steps.open_profile_records) {
        if (auto owner = state::auth_state::operation_owner_profile(app))
            steps.open_profile_records(app, *owner);
    }
    if (auto recovered = co_await recover_journal_owner(app, steps); !recovered)
        lib::logging::log_fields(lib::logging::Level::Warn, kLoginLog,
                                 "Order journal recovery is unavailable; order dispatch remains "
                                 "blocked until storage recovers",
                                 {{"error_key", recovered.error().error_key.value_or("")}});

    // 5.
    if (auto guard = ensure_no_conflicting_login(app, session); !guard)
        co_return Err(std::move(guard).error());

    // 6.
    if (auto identity = check_fenced_identity(app, session); !identity)
        co_return Err(std::move(identity).error());

    // 7.
    if (auto loaded = co_await load_adapter_instances(app); !loaded)
        co_return Err(std::move(loaded).error());

    // 8 and 9.
    auto records = saved_connection_records(app, session);
    if (!records) co_return Err(std::move(records).error());

    // 10. Still this session: a newer one (of the same user, too) has another token.
    const std::string key = state::auth_state::session_key_of(session);
    if (!session_is_current(app, key)) co_return Err(unauthenticated_error());

    // 11. Runtimes an earlier session left behind.
    {
        auto runtimes = app.state<broker_services::TessaroRuntimeSupervisor>();
        auto cleaned = co_await runtimes->disconnect_all();
        if (!cleaned) co_return Err(std::move(cleaned).error());
    }

    // 12. A new route-fence epoch with the records, while the session is current.
    {
        auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
        broker_services::FencedConnectionCommit commit{std::move(*records), key, {}};
        auto installed = broker_services::commit_connection_records_fenced(
            app, fence.get(), std::nullopt, std::move(commit));
        if (!installed) co_return Err(std::move(installed).error());
    }

    // 13.
    if (auto guard = ensure_no_conflicting_login(app, session); !guard)
        co_return Err(std::move(guard).error());

    // 14.
    auto startup_key = state::auth_state::session_unavailable_error(*app.state<SessionState>());
    if (!startup_key) co_return Err(std::move(startup_key).error());
    if (steps.run_login_startup) {
        auto started = co_await steps.run_login_startup(app, session, std::move(*startup_key),
                                                        std::move(progress));
        if (!started) co_return Err(std::move(started).error());
    }

    // 15.
    co_return UserSession{session.username, session.token, {}};
}

}  // namespace ozmira_halvo::services::auth_services
