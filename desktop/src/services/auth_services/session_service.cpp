/*
 * Keeps the remembered login passwords in the credential store, picks the name and password the
 * login window starts with, takes the broker runtime down at logout and checks that an order still
 * fits the session it was prepared under. The password functions run the store's blocking calls on
 * the blocking pool, and the login preferences build on the load among them. The logout clean-up
 * looks its state objects up in the application and runs to its end whatever fails. The order
 * functions work on one snapshot: a lease is taken into it first, and later checks compare that
 * lease, the session key, the account revision and the worker with the present ones.
 */
#include "services/auth_services/session_service.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/order_routes.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/trades_services/trade_fill_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_emit_queue_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/broker_state/strategy_contract_state.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::auth_services {

namespace {
// The login and logout workflows log under this same target, so a session's lines can be filtered
// together.
constexpr const char* kSessionServiceLog = "ozmira_halvo::services::auth_services::session_service";
}

using dtos::broker_connection_dtos::AdapterConnectionRequest;
using ozmira_shared::error::ApiError;
using state::auth_state::SessionState;
using state::broker_connection_state::AdapterConnectionState;
using state::broker_connection_state::BrokerConnectionState;
using state::broker_state::MetadataRouteFenceState;
using state::trading_account_state::TradingAccountState;

namespace {

using platform::credential_store::CredentialFailure;
using platform::credential_store::CredentialStep;
using settings_services::SettingsCommitChange;

// The settings commit's limit, for admission and again for the result.
constexpr auto kForgetTimeout = std::chrono::seconds(5);

// Trims only for the test: a name of spaces counts as blank, while a name such as " ann " is
// passed on to the store with its spaces.
bool blank(std::string_view username) {
    return ozmira_shared::utils::white_space::trim_white_space(username).empty();
}

// "AU0112" for a store that cannot be reached, else the operation's own code, each with its fixed
// text and the store's words.
ApiError login_credential_error(const CredentialFailure& failure, std::string_view code,
                                std::string_view text) {
    // The step that failed decides the code, not the operation: a store that fails to open gives
    // AU0112 for load, save and delete alike.
    const bool unreachable = failure.step == CredentialStep::open;
    // With the description "locked", a failed open reads "failed to initialize login credential
    // store: locked", while a load failing at another step reads "failed to load login password:
    // locked" under AU0114.
    const std::string message =
        std::string(unreachable ? "failed to initialize login credential store" : text) + ": " +
        failure.description;
    return ozmira_shared::error::api_error_from_code(unreachable ? "AU0112" : code)
        .with_message(message);
}

// A blocking job that never ran to its end: the operation's failure in the program's own words.
ApiError login_credential_job_error(const ozmira_shared::async::JoinError& error,
                                    std::string_view code, std::string_view text) {
    // The job's own detail is preferred; without one, the name of the error's kind keeps the
    // message from ending after the colon.
    const std::string detail = error.detail.empty()
                                   ? std::string(ozmira_shared::async::to_string(error.kind))
                                   : error.detail;
    // The step is set to `access` because nothing is known about the store here; `open` would turn
    // the operation's own code into AU0112.
    return login_credential_error({CredentialStep::access, detail}, code, text);
}

}  // namespace

// Three outcomes: a password, none, or an error. None covers both a blank name and a name the
// store holds no password for, and `login_preferences` forgets a name on it, so a store failure
// must stay an error and never become none.
boost::asio::awaitable<ozmira_shared::Result<std::optional<std::string>>> load_login_password(
    CredentialBackendHandle backend, std::string username) {
    if (blank(username)) co_return std::optional<std::string>();
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    auto job = [backend, username] { return backend->load(kLoginCredentialService, username); };
    // The job runs on another thread, so it holds its own copies of the backend handle and the
    // name.
    auto loaded = co_await ozmira_shared::async::spawn_blocking(std::move(job));
    constexpr std::string_view kCode = "AU0114";
    constexpr std::string_view kText = "failed to load login password";
    // Two results are nested: the outer one tells whether the job ran to its end, the inner one
    // what the store answered. The outer must be tested first, since the inner exists only when
    // the job finished.
    if (!loaded)
        co_return ozmira_shared::Err(login_credential_job_error(loaded.error(), kCode, kText));
    if (!*loaded)
        co_return ozmira_shared::Err(login_credential_error(loaded->error(), kCode, kText));
    co_return std::move(**loaded);
}

// A blank name succeeds without touching the store, so success alone does not prove that a
// password was written. The sign-in also calls this to put a previous password back when its
// settings commit never ran.
boost::asio::awaitable<ozmira_shared::Result<void>> save_login_password(
    CredentialBackendHandle backend, std::string username, std::string password) {
    if (blank(username)) co_return ozmira_shared::Ok;
    // The password is moved into the job; the parameter must not be used after this line.
    auto job = [backend, username, password = std::move(password)] {
        return backend->save(kLoginCredentialService, username, password);
    };
    auto saved = co_await ozmira_shared::async::spawn_blocking(std::move(job));
    constexpr std::string_view kCode = "AU0113";
    constexpr std::string_view kText = "failed to save login password";
    if (!saved)
        co_return ozmira_shared::Err(login_credential_job_error(saved.error(), kCode, kText));
    if (!*saved) co_return ozmira_shared::Err(login_credential_error(saved->error(), kCode, kText));
    co_return ozmira_shared::Ok;
}

// Like the save, it does nothing and succeeds for a blank name. The sign-in uses it both to forget
// a user and to take back a newly saved password after a commit that never ran.
boost::asio::awaitable<ozmira_shared::Result<void>> delete_login_password(
    CredentialBackendHandle backend, std::string username) {
    if (blank(username)) co_return ozmira_shared::Ok;
    auto job = [backend, username] { return backend->remove(kLoginCredentialService, username); };
    auto removed = co_await ozmira_shared::async::spawn_blocking(std::move(job));
    constexpr std::string_view kCode = "AU0115";
    constexpr std::string_view kText = "failed to delete login password";
    if (!removed)
        co_return ozmira_shared::Err(login_credential_job_error(removed.error(), kCode, kText));
    if (!*removed)
        co_return ozmira_shared::Err(login_credential_error(removed->error(), kCode, kText));
    co_return ozmira_shared::Ok;
}

// Finds the first remembered name that still has a password, starting with the requested one if it
// is listed. Names without a password are dropped from the settings on the way, so this query can
// write. With names ann and bob, bob requested and no password stored for bob, the first pass
// forgets bob and the second answers ann.
boost::asio::awaitable<ozmira_shared::Result<dtos::auth_dtos::LoginPreferences>> login_preferences(
    CredentialBackendHandle backend,
    std::shared_ptr<const settings_services::SettingsCommitCoordinator> settings,
    std::optional<std::string> requested_username, bool to_login_window) {
    std::optional<std::string> requested;
    if (requested_username) {
        auto trimmed = ozmira_shared::utils::white_space::trim_white_space(*requested_username);
        if (!trimmed.empty()) requested = std::string(trimmed);
    }
    // Each pass either answers or forgets its candidate, so the passes end.
    while (true) {
        // Read anew in each pass, because the commit below changes the list and other commits may
        // have done so during the waits.
        auto names = settings->snapshot();
        if (names.empty()) co_return dtos::auth_dtos::LoginPreferences{};
        std::string candidate = names.front();
        // The comparison is exact after trimming; a requested name that is not listed falls back
        // to the front of the list without an error.
        if (requested && std::find(names.begin(), names.end(), *requested) != names.end())
            candidate = *requested;
        // The request counts for the first pass only; later passes take the front name.
        requested.reset();
        auto password = co_await load_login_password(backend, candidate);
        // A store that cannot be read ends the search here. Going on would forget a name whose
        // password may still exist.
        if (!password) co_return ozmira_shared::Err(std::move(password).error());
        if (*password) {
            dtos::auth_dtos::LoginPreferences preferences;
            preferences.username = std::move(candidate);
            // The password is loaded for other callers too, since its presence decides whether the
            // name stays, but only the login window receives it.
            if (to_login_window) {
                preferences.password = std::move(**password);
                preferences.remember_credentials = true;
            }
            preferences.recent_usernames = std::move(names);
            co_return preferences;
        }
        auto forget = SettingsCommitChange::forget(candidate);
        auto forgotten = co_await settings->commit(std::move(forget), kForgetTimeout);
        // A failed commit must end the loop: the name could still be listed, and the next pass
        // would meet it again.
        if (!forgotten) co_return ozmira_shared::Err(std::move(forgotten).error());
    }
}

// Awaited by `finish_logout_handoff` after the hand-over has begun and before the session ends, so
// the user's name can still be read here. It reports nothing to its caller; failures end up in one
// log line and the logout goes on.
boost::asio::awaitable<void> run_logout_runtime_cleanup(platform::shell::AppHandle app) {
    // 1. Session detach.
    if (auto session = app.try_state<SessionState>()) {
        auto accounts = app.try_state<TradingAccountState>();
        // The clear needs the user's name, so it is skipped when nobody is signed in; the adapter
        // sessions below are cleared either way.
        if (auto current = session->snapshot(); current && accounts)
            accounts->trading_account_clear(current->username);
        // The fence may be unregistered, so the pointer can be null. The temporary handle behind
        // it lives until the whole call has returned.
        state::broker_state::advance_all_routes_or_run(
            app.try_state<MetadataRouteFenceState>().get(),
            [&] { session->clear_adapter_sessions(); });
    }

    // 2. Route fence.
    {
        auto revisions = app.state<AdapterConnectionState>();
        state::broker_state::advance_all_routes_or_run(
            app.try_state<MetadataRouteFenceState>().get(),
            [&] { revisions->forget_adapter_revisions(); });
    }

    // 3. One request that touches every connection; it waits for every other connection request
    // to finish and holds back those that come after it.
    // Every failure on the way, in the order met; none stops the clean-up.
    std::vector<ApiError> failures;
    {
        auto connections = app.state<AdapterConnectionState>();
        auto answer = co_await connections->queue().request_reply(
            AdapterConnectionRequest::retire_all(),
            infra::runtime::kAdapterConnectionsQueue.deadline);
        // The outer error means the queue gave no answer, the inner one that the request itself
        // failed; at most one of them is recorded.
        if (!answer)
            failures.push_back(infra::runtime::request_queue_error_to_api_error(answer.error()));
        else if (!*answer)
            failures.push_back(std::move(*answer).error());
    }

    // 4. Runtime disconnect.
    {
        auto runtimes = app.state<broker_services::TessaroRuntimeSupervisor>();
        // Runs even when the request above failed or ran out of time, so the runtimes are still
        // told to disconnect.
        auto disconnected = co_await runtimes->disconnect_all();
        if (!disconnected) failures.push_back(std::move(disconnected).error());
    }

    // 5. Accounts and fence.
    {
        auto accounts = app.state<TradingAccountState>();
        auto records = app.state<BrokerConnectionState>();
        // Takes the connection records as well as the accounts, so it must run before
        // `clear_records` empties them.
        state::trading_account_state::clear_connection_accounts(*accounts, *records);
        state::broker_state::advance_all_routes_or_run(
            app.try_state<MetadataRouteFenceState>().get(), [&] { records->clear_records(); });
    }

    // 6. Summary: one line naming every failure, the coordinator's before the runtimes'.
    if (!failures.empty()) {
        std::string listed = "[";
        for (const auto& failure : failures) {
            // The opening bracket makes the size 1, so the separator is left out before the first
            // failure: a and b become "[a, b]".
            if (listed.size() > 1) listed += ", ";
            listed += ozmira_shared::error::to_debug_string(failure);
        }
        listed += "]";
        OZ_LOG_WARN(kSessionServiceLog,
                    "[logout] broker runtime cleanup reported disconnect failures: {}", listed);
    }

    // 7. Cache clear, in order; each skipped when its state is not registered. The broker
    // metadata and contract metadata caches come before the strategy contracts; the price, depth
    // and Greeks subscriptions are reset before the source revisions go, the price cache, the depth
    // books, the Greeks contract metadata and the surface emit queue after. The implied-volatility
    // results stay: the surface batches skip what is no longer subscribed.
    if (auto metadata = app.try_state<state::broker_state::BrokerMetadataState>())
        metadata->broker_metadata_clear();
    if (auto contracts = app.try_state<state::broker_state::ContractMetadataState>())
        contracts->contract_metadata_clear();
    if (auto strategy = app.try_state<state::broker_state::StrategyContractState>())
        state::broker_state::strategy_contract_state_clear(*strategy);
    // Unlike the clear in step 1, this one needs no user name, so it also runs when no session was
    // found there.
    if (auto accounts = app.try_state<TradingAccountState>()) accounts->trading_account_clear_b();
    // Every stopped connection's orders, fills and positions, as an adapter edit clears them: the
    // next profile signed in must never load, show or act on this one's trades. What its own
    // connections report after their logins fills the book again.
    if (auto orders = app.try_state<state::orders_state::OrderState>()) orders->clear_orders();
    trades_services::clear_all_fills_and_positions(app);
    namespace md = state::marketdata_state;
    if (auto prices = app.try_state<md::MarketDataSubState>())
        md::market_data_sub_state_reset(*prices);
    if (auto depth = app.try_state<md::MarketDataDomSubState>())
        md::market_data_sub_state_reset(*depth);
    if (auto greeks = app.try_state<md::MarketDataGreeksSubState>())
        md::market_data_sub_state_reset(greeks->subscriptions());
    if (auto revisions = app.try_state<md::MarketDataSourceRevisionState>())
        revisions->source_revisions_clear();
    if (auto prices = app.try_state<state::broker_state::MarketDataPriceCache>())
        prices->price_cache_clear();
    if (auto books = app.try_state<state::broker_state::MarketDataDomBookState>())
        books->dom_book_clear();
    // The same state object as above, visited a second time: its subscriptions go before the
    // source revisions, its contract metadata only after the price cache and the depth books.
    if (auto greeks = app.try_state<md::MarketDataGreeksSubState>())
        greeks->greeks_contract_meta_clear();
    if (auto pending = app.try_state<state::broker_state::MarketDataEmitQueueState>())
        pending->emit_queue_clear();
}

// The snapshot's adapter kind and connection id must be set beforehand, as they select the route.
// The lease is written only on success; after an error the snapshot keeps the one it had.
ozmira_shared::Result<void> take_order_route_lease(const platform::shell::AppHandle& app,
                                                   OrderRouteSnapshot& snapshot) {
    auto lease = metadata_services::route_order_operation(
        app, {snapshot.adapter_kind, snapshot.connection_id});
    if (!lease) return ozmira_shared::Err(std::move(lease).error());
    snapshot.lease = std::move(*lease);
    return {};
}

// Hands the stored lease back to the routing service together with the same kind and id it was
// taken for, so `take_order_route_lease` must have succeeded on this snapshot first.
ozmira_shared::Result<void> order_route_lease_current(const platform::shell::AppHandle& app,
                                                      const OrderRouteSnapshot& snapshot) {
    return metadata_services::route_order_to_broker(
        app, {snapshot.adapter_kind, snapshot.connection_id}, snapshot.lease);
}

// Checks from the outside in: route lease, session, account revision, worker. The first mismatch
// ends it. Only success or an error comes back, not the worker found, so the answer describes the
// moment of the call.
ozmira_shared::Result<void> session_worker_for_order(const platform::shell::AppHandle& app,
                                                     const OrderRouteSnapshot& snapshot) {
    const auto unavailable = [] {
        return ozmira_shared::Err(metadata_services::runtime_adapter_unavailable_error(
            metadata_services::AdapterCapability::orders));
    };
    // The routing service's own error is passed on unchanged; the general "unavailable" answer is
    // kept for the mismatches found further down.
    if (auto current = order_route_lease_current(app, snapshot); !current) return current;
    auto session = app.state<state::auth_state::SessionState>();
    // Despite its name, the call yields the signed-in session's key, and an error only when there
    // is none to give.
    auto key = state::auth_state::session_unavailable_error(*session);
    if (!key) return ozmira_shared::Err(std::move(key).error());
    // The key contains the session token besides the user name, so the same user signing in again
    // no longer matches an order prepared before.
    if (*key != snapshot.session_key) return unavailable();
    auto accounts = app.try_state<state::trading_account_state::TradingAccountState>();
    // Compared for equality, not order: a different revision in either direction refuses the
    // order, as does a missing account state.
    if (!accounts || accounts->trading_account_get() != snapshot.account_revision)
        return unavailable();
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    if (!supervisor) return unavailable();
    auto worker =
        supervisor->find_worker(snapshot.target.adapter_type, snapshot.target.connection_id);
    // Type and id alone are not enough: a worker of generation 4 is refused for a snapshot that
    // names generation 3, even on the same connection.
    if (!worker || worker->adapter_type != snapshot.target.adapter_type ||
        worker->connection_id != snapshot.target.connection_id ||
        worker->worker_generation != snapshot.target.worker_generation)
        return unavailable();
    return {};
}

}  // namespace ozmira_halvo::services::auth_services
