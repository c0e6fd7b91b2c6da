/*
 * Runs the state machine for logout and program exit, plus the cleanup and account functions that
 * depend on its phase. A full logout calls begin_logout, start_logout_run, begin_handover and
 * finish_handover in that order, the later steps presenting the token the first one gave out.
 * Terminal is final: no transition here leaves it. Changes go through transition and reads through
 * query, both on inner_ under mutex_. finish_handover_for_app and the free functions after it come
 * in pairs, one taking the states directly and one fetching them from the app handle.
 */
#include "services/application_services/app_lifecycle_coordinator.hpp"

#include <limits>
#include <map>
#include <set>
#include <utility>

#include "infra/nats_server/nats_server.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::application_services {

using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;

std::string_view lifecycle_phase_name(LifecyclePhase phase) {
    switch (phase) {
        case LifecyclePhase::Idle:
            return "Idle";
        case LifecyclePhase::LogoutRequested:
            return "LogoutRequested";
        case LifecyclePhase::LogoutRunning:
            return "LogoutRunning";
        case LifecyclePhase::LogoutHandover:
            return "LogoutHandover";
        case LifecyclePhase::Terminal:
            return "Terminal";
    }
    // Reached only by a value that none of the cases names. Leaving out a default lets the
    // compiler warn when a new phase has no name here.
    return "Unknown";
}

AppLifecycleCoordinator::AppLifecycleCoordinator()
    : gate_(std::make_shared<state::TransitionGate>()) {}

// The gate lets one transition in at a time; the state lock is taken only inside it, and the
// pass leaves the gate also when the step throws.
template <class F>
auto AppLifecycleCoordinator::transition(F&& step) {
    // Declared before the lock and so destroyed after it: the mutex is released first, then the
    // gate opens for the next transition.
    auto pass = gate_->enter(state::GateEntry::Hold);
    std::lock_guard lock(mutex_);
    return step(inner_);
}

// Reads skip the gate and wait only for the mutex. The answer can be outdated once the lock is
// released, so two queries in a row may see different phases; use snapshot when phase and token
// must belong together.
template <class F>
auto AppLifecycleCoordinator::query(F&& read) const {
    std::lock_guard lock(mutex_);
    return read(inner_);
}

namespace {
// A connection's accounts of every user name, each once, ascending.
std::vector<std::string> connection_account_ids(
    const std::map<std::string, std::vector<std::string>>& by_user) {
    std::set<std::string> ids;
    // The set both sorts and removes duplicates: u1 with [B, A] and u2 with [B] give A, B.
    for (const auto& [user, accounts] : by_user) ids.insert(accounts.begin(), accounts.end());
    return {ids.begin(), ids.end()};
}

// The phases in which the token identifies a logout. Each transition that leaves this group sets
// the token back to 0.
bool in_logout(LifecyclePhase phase) {
    return phase == LifecyclePhase::LogoutRequested || phase == LifecyclePhase::LogoutRunning ||
           phase == LifecyclePhase::LogoutHandover;
}
}  // namespace

std::optional<std::uint64_t> AppLifecycleCoordinator::begin_logout() {
    return transition([](Inner& s) -> std::optional<std::uint64_t> {
        // A second logout during a running one, or after the program has turned Terminal, gets no
        // token and changes nothing.
        if (s.phase != LifecyclePhase::Idle) return std::nullopt;
        // Stops at the largest value instead of wrapping to 0, which stands for no logout. After
        // token 4 the next logout gets 5, so a late call still holding 4 is turned away.
        if (s.counter != std::numeric_limits<std::uint64_t>::max()) ++s.counter;
        s.phase = LifecyclePhase::LogoutRequested;
        s.token = s.counter;
        return s.token;
    });
}

bool AppLifecycleCoordinator::start_logout_run(std::uint64_t token) {
    return transition([token](Inner& s) {
        // Phase and token must both fit; a call out of order or from an earlier logout returns
        // false and leaves the state alone. The following steps use the same guard.
        if (s.phase != LifecyclePhase::LogoutRequested || s.token != token) return false;
        s.phase = LifecyclePhase::LogoutRunning;
        return true;
    });
}

bool AppLifecycleCoordinator::begin_handover(std::uint64_t token) {
    return transition([token](Inner& s) {
        if (s.phase != LifecyclePhase::LogoutRunning || s.token != token) return false;
        // While this phase lasts, claim_terminal_exit defers the exit instead of taking it.
        s.phase = LifecyclePhase::LogoutHandover;
        return true;
    });
}

std::optional<bool> AppLifecycleCoordinator::finish_handover(std::uint64_t token) {
    return transition([token](Inner& s) -> std::optional<bool> {
        // None means the call did not apply, which differs from false: the handover finished and
        // the program goes on.
        if (s.phase != LifecyclePhase::LogoutHandover || s.token != token) return std::nullopt;
        // exit_requested is not reset: once an exit was claimed, the program ends.
        s.phase = s.exit_requested ? LifecyclePhase::Terminal : LifecyclePhase::Idle;
        s.token = 0;
        return s.exit_requested;
    });
}

// Ends the handover in Terminal whether or not an exit was claimed meanwhile, unlike
// finish_handover, which can return to Idle.
bool AppLifecycleCoordinator::escalate_to_terminal(std::uint64_t token) {
    return transition([token](Inner& s) {
        if (s.phase != LifecyclePhase::LogoutHandover || s.token != token) return false;
        s.phase = LifecyclePhase::Terminal;
        s.token = 0;
        return true;
    });
}

bool AppLifecycleCoordinator::cancel_logout(std::uint64_t token) {
    return transition([token](Inner& s) {
        // Possible only before the run starts: once start_logout_run has succeeded, this returns
        // false.
        if (s.phase != LifecyclePhase::LogoutRequested || s.token != token) return false;
        s.phase = LifecyclePhase::Idle;
        s.token = 0;
        return true;
    });
}

// Only the call that makes the change gets true; a repeated call finds Terminal and gets false.
bool AppLifecycleCoordinator::enter_terminal_if_idle() {
    return transition([](Inner& s) {
        if (s.phase != LifecyclePhase::Idle) return false;
        s.phase = LifecyclePhase::Terminal;
        return true;
    });
}

TerminalExitClaim AppLifecycleCoordinator::claim_terminal_exit() {
    return transition([](Inner& s) {
        switch (s.phase) {
            case LifecyclePhase::Terminal:
                return TerminalExitClaim::AlreadyTerminal;
            case LifecyclePhase::LogoutHandover:
                // Leaves the phase alone and notes the claim for finish_handover. With token 5 in
                // handover, a claim returns Deferred; finish_handover(5) then moves to Terminal
                // and returns true.
                s.exit_requested = true;
                return TerminalExitClaim::Deferred;
            // Covers Idle, LogoutRequested and LogoutRunning. A logout cut short here fails its
            // next step, because neither its phase nor its token fits any more.
            default:
                s.phase = LifecyclePhase::Terminal;
                s.token = 0;
                return TerminalExitClaim::Claimed;
        }
    });
}

// Gentler than claim_terminal_exit: a logout that is already running is not cut short, and the
// caller receives its token with the Defer answer.
ExitDecision AppLifecycleCoordinator::request_exit() {
    return transition([](Inner& s) {
        switch (s.phase) {
            case LifecyclePhase::Idle:
            case LifecyclePhase::LogoutRequested:
                // A logout that was requested but not started is dropped; its start_logout_run
                // will return false.
                s.phase = LifecyclePhase::Terminal;
                s.token = 0;
                return ExitDecision{ExitDecision::Kind::Proceed, 0};
            case LifecyclePhase::LogoutRunning:
            case LifecyclePhase::LogoutHandover:
                // Not remembered: the logout's finish alone decides whether the program ends.
                return ExitDecision{ExitDecision::Kind::Defer, s.token};
            case LifecyclePhase::Terminal:
                break;
        }
        return ExitDecision{ExitDecision::Kind::AlreadyExiting, 0};
    });
}

bool AppLifecycleCoordinator::is_accepting() const {
    return query([](const Inner& s) { return s.phase == LifecyclePhase::Idle; });
}

bool AppLifecycleCoordinator::is_logout_active() const {
    return query([](const Inner& s) { return in_logout(s.phase); });
}

bool AppLifecycleCoordinator::is_handover() const {
    return query([](const Inner& s) { return s.phase == LifecyclePhase::LogoutHandover; });
}

bool AppLifecycleCoordinator::is_handover_for(std::uint64_t token) const {
    return query([token](const Inner& s) {
        return s.phase == LifecyclePhase::LogoutHandover && s.token == token;
    });
}

// Holds through all three logout phases, whereas is_handover_for holds only in the last.
bool AppLifecycleCoordinator::is_logout_for(std::uint64_t token) const {
    return query([token](const Inner& s) { return in_logout(s.phase) && s.token == token; });
}

bool AppLifecycleCoordinator::is_terminal() const {
    return query([](const Inner& s) { return s.phase == LifecyclePhase::Terminal; });
}

std::optional<std::uint64_t> AppLifecycleCoordinator::logout_token() const {
    return query([](const Inner& s) -> std::optional<std::uint64_t> {
        if (!in_logout(s.phase)) return std::nullopt;
        return s.token;
    });
}

LifecycleSnapshot AppLifecycleCoordinator::snapshot() const {
    return query([](const Inner& s) {
        // Both values are read under one lock. Outside a logout the token is reported as 0, where
        // logout_token returns none.
        return LifecycleSnapshot{s.phase, in_logout(s.phase) ? s.token : 0};
    });
}

bool finish_handover_for_app(AppLifecycleCoordinator& coordinator, std::uint64_t token) {
    // Folds "did not apply" into false, so true means exactly that this call finished the handover
    // and an exit had been claimed.
    return coordinator.finish_handover(token).value_or(false);
}

bool session_matches_user(const AppLifecycleCoordinator& coordinator,
                          const state::auth_state::SessionState& session,
                          std::string_view session_key) {
    // During a logout or after exit even the right key is refused, so work that depends on this
    // check stops as soon as begin_logout succeeds.
    if (!coordinator.is_accepting()) return false;
    auto current = state::auth_state::session_unavailable_error(session);
    return current && *current == session_key;
}

boost::asio::awaitable<TerminalWorkerCleanup> shutdown_workers_if_exit_claimed(
    AppLifecycleCoordinator& coordinator,
    std::shared_ptr<infra::adapters::BrokerWorkerSupervisor> supervisor) {
    // This is a claim, not just a question: outside a handover it moves the program to Terminal.
    // Claimed and AlreadyTerminal both continue, so the cleanup still runs when another step
    // claimed the exit first.
    if (coordinator.claim_terminal_exit() == TerminalExitClaim::Deferred)
        co_return TerminalWorkerCleanup{TerminalWorkerCleanup::Deferred{}};
    if (!supervisor) co_return TerminalWorkerCleanup{TerminalWorkerCleanup::NoSupervisor{}};
    auto stopped =
        co_await infra::adapters::stop_broker_workers_blocking(std::move(supervisor), true);
    if (stopped.task_error)
        co_return TerminalWorkerCleanup{TerminalWorkerCleanup::TaskFailed{*stopped.task_error}};
    // The report is dereferenced only after a task error has been ruled out.
    co_return TerminalWorkerCleanup{TerminalWorkerCleanup::Done{std::move(*stopped.report)}};
}

boost::asio::awaitable<TerminalNatsCleanup> shutdown_nats_if_exit_claimed(
    AppLifecycleCoordinator& coordinator,
    ozmira_halvo::infra::nats_server::EmbeddedNatsServer* server) {
    using ozmira_halvo::infra::nats_server::NatsServerNotRunning;
    using ozmira_halvo::infra::nats_server::NatsServerStopResult;
    // Makes the same claim as the worker cleanup. When that one ran first, this call sees
    // AlreadyTerminal and goes on to stop the server.
    if (coordinator.claim_terminal_exit() == TerminalExitClaim::Deferred)
        co_return TerminalNatsCleanup{TerminalNatsCleanup::Deferred{}};
    if (server == nullptr) co_return TerminalNatsCleanup{TerminalNatsCleanup::Done{}};
    // The shutdown runs as a blocking task, so the coroutine's thread is not held while it lasts.
    // The task captures a raw pointer, so the caller must keep the server alive until the co_await
    // returns.
    auto stopped = co_await ozmira_shared::async::spawn_blocking([server] {
        return ozmira_halvo::infra::nats_server::shutdown_embedded_nats_server(*server);
    });
    if (!stopped)
        co_return TerminalNatsCleanup{TerminalNatsCleanup::Failed{
            "embedded NATS shutdown task failed: " + stopped.error().detail}};
    NatsServerStopResult result = std::move(*stopped);
    // A string in the result is a failure text and a ChildTerminationOutcome is passed on in Done.
    // Whatever else it holds ends as a Done without an outcome, the same answer as for a null
    // server.
    if (auto* text = std::get_if<std::string>(&result))
        co_return TerminalNatsCleanup{TerminalNatsCleanup::Failed{*text}};
    if (auto* outcome =
            std::get_if<infra::process::managed_child::ChildTerminationOutcome>(&result))
        co_return TerminalNatsCleanup{TerminalNatsCleanup::Done{*outcome}};
    co_return TerminalNatsCleanup{TerminalNatsCleanup::Done{}};
}

AccountContext refresh_account_context(
    const AppLifecycleCoordinator& coordinator, const state::auth_state::SessionState& session,
    const state::trading_account_state::TradingAccountState& accounts,
    const state::broker_connection_state::BrokerConnectionState& connections,
    const state::broker_connection_state::AdapterConnectionState& revisions) {
    // Outside Idle, as without a session, the caller gets a default-constructed context rather
    // than an error.
    if (coordinator.snapshot().phase != LifecyclePhase::Idle) return {};
    auto current = session.snapshot();
    if (!current) return {};
    // Accounts and revision come from one snapshot, so the revision stored in the context belongs
    // to the accounts listed. Connection records and adapter revisions are looked up separately
    // for each entry.
    auto registry = accounts.trading_account_read_snapshot();
    AccountContext context{current->token, {}, registry.revision};
    for (auto& [connection_id, by_user] : registry.accounts_by_connection) {
        auto record = connections.get(connection_id);
        // Accounts whose connection has no record are left out of the context.
        if (!record) continue;
        // A connection without an adapter revision is given 0. The first flag needs the record to
        // be both enabled and connected: a disabled one gives false even while its status is
        // connected. The last flag is false for the tt kind alone.
        context.entries.push_back(AccountContextEntry{
            std::string(domain::broker_connection_dm::tessaro_kind_name(record->adapter_kind)),
            connection_id,
            record->display_name,
            connection_account_ids(by_user),
            revisions.current_adapter_revision(connection_id).value_or(0),
            record->enabled && record->status == BrokerConnectionStatus::connected,
            record->adapter_kind != TessaroKind::tt,
        });
    }
    return context;
}

bool finish_handover_for_app(const platform::shell::AppHandle& app, std::uint64_t token) {
    return finish_handover_for_app(*app.state<AppLifecycleCoordinator>(), token);
}

bool session_matches_user(const platform::shell::AppHandle& app, std::string_view session_key) {
    return session_matches_user(*app.state<AppLifecycleCoordinator>(),
                                *app.state<state::auth_state::SessionState>(), session_key);
}

boost::asio::awaitable<TerminalWorkerCleanup> shutdown_workers_if_exit_claimed(
    platform::shell::AppHandle app) {
    auto coordinator = app.state<AppLifecycleCoordinator>();
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    co_return co_await shutdown_workers_if_exit_claimed(*coordinator, std::move(supervisor));
}

boost::asio::awaitable<TerminalNatsCleanup> shutdown_nats_if_exit_claimed(
    platform::shell::AppHandle app) {
    auto coordinator = app.state<AppLifecycleCoordinator>();
    auto server = app.try_state<ozmira_halvo::infra::nats_server::EmbeddedNatsServer>();
    // `server` remains in this frame across the co_await, which keeps the object behind the raw
    // pointer alive while the blocking task uses it.
    co_return co_await shutdown_nats_if_exit_claimed(*coordinator, server.get());
}

AccountContext refresh_account_context(const platform::shell::AppHandle& app) {
    return refresh_account_context(
        *app.state<AppLifecycleCoordinator>(), *app.state<state::auth_state::SessionState>(),
        *app.state<state::trading_account_state::TradingAccountState>(),
        *app.state<state::broker_connection_state::BrokerConnectionState>(),
        *app.state<state::broker_connection_state::AdapterConnectionState>());
}

}  // namespace ozmira_halvo::services::application_services
