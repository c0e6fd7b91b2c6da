// The application lifecycle coordinator: whether the signed-in session runs normally, is being
// logged out, hands the Main window over to the Login window, or the program is ending for good.
//
// One instance lives for the whole program (registered as managed state). Logout, the Main
// window's close, the exit sequence and the update installer move it through its phases; work
// that finishes after a delay asks `session_matches_user` before it applies its result.
//
//     Idle --begin_logout--> LogoutRequested(t) --start_logout_run--> LogoutRunning(t)
//          --begin_handover--> LogoutHandover(t) --finish_handover--> Idle, or Terminal when an
//          exit was claimed meanwhile
//     LogoutRequested(t) --cancel_logout--> Idle
//     LogoutHandover(t) --escalate_to_terminal--> Terminal
//     Idle, LogoutRequested, LogoutRunning --claim_terminal_exit--> Terminal
//     Idle, LogoutRequested --request_exit--> Terminal; Idle --enter_terminal_if_idle--> Terminal
//
// Terminal is final. Logout tokens come from a saturating counter, so the token of a finished or
// cancelled logout never matches a later one, and every step of a logout names its token: a step
// whose token no longer matches does nothing.
//
// For the exit sequence (run when the shell asks to exit):
//   - `request_exit()` answers Proceed (the program may exit now: run the clean-up), Defer with
//     the logout's token (a logout runs or hands over: prevent the exit, touch nothing; the
//     logout's own finish decides later) or AlreadyExiting (the program is already terminal: run
//     the clean-up again, every step of it is idempotent);
//   - `claim_terminal_exit()` is the variant for callers that must own the terminal exit (the Main
//     window's shut-down, the update installer, the exit sequence for a termination signal):
//     during a hand-over it is remembered (`exit_requested`) and honoured by `finish_handover`;
//   - `snapshot()` / `is_terminal()` tell whether the program is terminal.
// `shutdown_workers_if_exit_claimed` and `shutdown_nats_if_exit_claimed` run the worker and
// message-server shut-downs only for a caller that owns the terminal exit.
//
// Thread safety: any thread or task may call any operation. Transitions pass the shared
// `TransitionGate` one at a time and then change the state under the coordinator's own lock;
// queries take only that lock. The gate and the lock are never held together, and no operation
// waits for anything while it holds the lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "ozmira_shared/platform/managed_child.hpp"
#include "state/trading_account_state/account_summary_state.hpp"
#include "state/transition_gate.hpp"

namespace ozmira_halvo::infra::nats_server {
class EmbeddedNatsServer;
}
namespace ozmira_halvo::platform::shell {
class AppHandle;
}
namespace ozmira_halvo::state::auth_state {
class SessionState;
}
namespace ozmira_halvo::state::trading_account_state {
class TradingAccountState;
}
namespace ozmira_halvo::state::broker_connection_state {
class BrokerConnectionState;
class AdapterConnectionState;
}  // namespace ozmira_halvo::state::broker_connection_state

namespace ozmira_halvo::services::application_services {

enum class LifecyclePhase : std::uint8_t {
    Idle,             // a session may be running; work is accepted
    LogoutRequested,  // a logout was opened and has not started its work
    LogoutRunning,    // the logout's clean-up runs
    LogoutHandover,   // the logout replaces the Main window by the Login window
    Terminal,         // the program is ending; no phase follows
};

std::string_view lifecycle_phase_name(LifecyclePhase phase);

// The phase and, in the three logout phases, the logout's token (0 otherwise).
struct LifecycleSnapshot {
    LifecyclePhase phase = LifecyclePhase::Idle;
    std::uint64_t token = 0;
    friend bool operator==(const LifecycleSnapshot&, const LifecycleSnapshot&) = default;
};

struct ExitDecision {
    enum class Kind : std::uint8_t { Proceed, Defer, AlreadyExiting };
    Kind kind = Kind::Proceed;
    std::uint64_t token = 0;  // Defer: the running logout's token
    friend bool operator==(const ExitDecision&, const ExitDecision&) = default;
};

enum class TerminalExitClaim : std::uint8_t { Claimed, Deferred, AlreadyTerminal };

class AppLifecycleCoordinator {
public:
    // Creates the transition gate that the gated state objects share with the coordinator.
    AppLifecycleCoordinator();
    AppLifecycleCoordinator(const AppLifecycleCoordinator&) = delete;
    AppLifecycleCoordinator& operator=(const AppLifecycleCoordinator&) = delete;

    const std::shared_ptr<state::TransitionGate>& transition_gate() const noexcept { return gate_; }

    // Transitions; one whose condition does not hold changes nothing.
    std::optional<std::uint64_t> begin_logout();  // Idle: the new token
    bool start_logout_run(std::uint64_t token);   // LogoutRequested(token)
    bool begin_handover(std::uint64_t token);     // LogoutRunning(token)
    // LogoutHandover(token): Terminal when an exit was claimed meanwhile (true: the program now
    // ends), else Idle (false). None when the condition fails.
    std::optional<bool> finish_handover(std::uint64_t token);
    bool escalate_to_terminal(std::uint64_t token);  // LogoutHandover(token)
    bool cancel_logout(std::uint64_t token);         // LogoutRequested(token)
    bool enter_terminal_if_idle();                   // Idle
    TerminalExitClaim claim_terminal_exit();
    ExitDecision request_exit();

    // Queries (no gate).
    bool is_accepting() const;      // Idle
    bool is_logout_active() const;  // any logout phase
    bool is_handover() const;
    bool is_handover_for(std::uint64_t token) const;
    bool is_logout_for(std::uint64_t token) const;
    bool is_terminal() const;
    std::optional<std::uint64_t> logout_token() const;
    LifecycleSnapshot snapshot() const;

private:
    struct Inner {
        LifecyclePhase phase = LifecyclePhase::Idle;
        std::uint64_t token = 0;
        std::uint64_t counter = 0;
        bool exit_requested = false;
    };
    template <class F>
    auto transition(F&& step);
    template <class F>
    auto query(F&& read) const;

    std::shared_ptr<state::TransitionGate> gate_;
    mutable std::mutex mutex_;
    Inner inner_;
};

// Calls `finish_handover` with the token; true only when the hand-over finished into Terminal.
bool finish_handover_for_app(AppLifecycleCoordinator& coordinator, std::uint64_t token);

// Whether work started under `session_key` (user name, NUL, session token) may still apply its
// result: the coordinator accepts work (Idle), a session is signed in, and its key is exactly the
// given one. Nothing is logged.
bool session_matches_user(const AppLifecycleCoordinator& coordinator,
                          const state::auth_state::SessionState& session,
                          std::string_view session_key);

// ---- terminal clean-up ---------------------------------------------------------------------

struct TerminalWorkerCleanup {
    struct Deferred {};
    struct NoSupervisor {};
    struct TaskFailed {
        std::string error;
    };
    struct Done {
        infra::adapters::WorkerShutdownReport summary;
    };
    std::variant<Deferred, NoSupervisor, TaskFailed, Done> value;
};

// Claims the terminal exit; unless the claim is deferred by a running hand-over, stops every
// broker worker on the blocking pool (terminal mode, 2-second drain) and waits for it. A null
// supervisor means none is registered. The caller puts its own deadline around the wait.
boost::asio::awaitable<TerminalWorkerCleanup> shutdown_workers_if_exit_claimed(
    AppLifecycleCoordinator& coordinator,
    std::shared_ptr<infra::adapters::BrokerWorkerSupervisor> supervisor);

struct TerminalNatsCleanup {
    struct Deferred {};
    // The server's stop outcome; none when no server was running (or none is registered).
    struct Done {
        std::optional<infra::process::managed_child::ChildTerminationOutcome> outcome;
    };
    struct Failed {
        std::string error;
    };
    std::variant<Deferred, Done, Failed> value;
};

// Claims the terminal exit; unless deferred, stops the local NATS server on the blocking pool and
// waits for it. A null server means none is registered.
boost::asio::awaitable<TerminalNatsCleanup> shutdown_nats_if_exit_claimed(
    AppLifecycleCoordinator& coordinator,
    ozmira_halvo::infra::nats_server::EmbeddedNatsServer* server);

// ---- account summary inputs ----------------------------------------------------------------

// The records live with the summary's state, which stores the context its rows belong to.
using state::trading_account_state::AccountContext;
using state::trading_account_state::AccountContextEntry;

// The inputs of the account summary refresh: empty while the coordinator is not Idle or nobody
// is signed in; otherwise one entry per connection the account registry knows that still has a
// connection record, in connection id order.
AccountContext refresh_account_context(
    const AppLifecycleCoordinator& coordinator, const state::auth_state::SessionState& session,
    const state::trading_account_state::TradingAccountState& accounts,
    const state::broker_connection_state::BrokerConnectionState& connections,
    const state::broker_connection_state::AdapterConnectionState& revisions);

// ---- the same, looking their state objects up in the application --------------------------
// The coordinator, the session, the account registry, the connection records and revisions are
// required (missing: the program stops); the worker supervisor and the NATS server are optional.

bool finish_handover_for_app(const platform::shell::AppHandle& app, std::uint64_t token);
bool session_matches_user(const platform::shell::AppHandle& app, std::string_view session_key);
boost::asio::awaitable<TerminalWorkerCleanup> shutdown_workers_if_exit_claimed(
    platform::shell::AppHandle app);
boost::asio::awaitable<TerminalNatsCleanup> shutdown_nats_if_exit_claimed(
    platform::shell::AppHandle app);
AccountContext refresh_account_context(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::application_services
