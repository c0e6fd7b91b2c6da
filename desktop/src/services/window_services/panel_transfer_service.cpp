/*
 * Runs one panel-move command in up to two phases: the coordinator decides it under the state's
 * lock, and a command left waiting then sends its request and suspends with no lock held. The
 * outcome it waits for is decided by another command's run on the same tables, so no locked
 * stretch here contains a co_await. The remaining functions apply a window's destruction, a stored
 * window's rebuilding and a sign-in to those tables.
 */
#include "services/window_services/panel_transfer_service.hpp"

#include <boost/asio/this_coro.hpp>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/panel_transfer_coordinator.hpp"

namespace ozmira_halvo::services::window_services {
namespace async = ozmira_shared::async;
namespace dto = dtos::window_dtos;
using state::window_state::PanelTransferState;

namespace {

constexpr std::string_view kPanelTransferLog =
    "ozmira_halvo::services::window_services::panel_transfer_coordinator";

dto::PanelTransferResult refused(bool uncertain) {
    return dto::PanelTransferFailed{uncertain};
}

// The action as the windows name it.
std::string_view action_name(const dto::PanelTransferCommand& command) {
    // The order must match the alternatives of the command variant, since its index picks the
    // name: index 2 gives "prepare". An alternative appended without a name would read past the
    // array.
    static constexpr std::string_view kNames[] = {"register", "dispose", "prepare", "commit",
                                                  "cancel",   "claim",   "reply"};
    return kNames[command.index()];
}

// Fails the transfer a command waited for, and answers whoever else waits for it.
void fail_waited_transfer(PanelTransferState& state, const std::string& transfer_id, bool uncertain,
                          async::Clock::time_point now) {
    // This path bypasses `handle`, which delivers outcomes itself, so delivery is called here
    // under the same lock; otherwise other waiters would sit until their own deadlines.
    auto tables = state.lock();
    PanelTransferCoordinator::fail_transfer(*tables, transfer_id, uncertain, now);
    PanelTransferCoordinator::deliver_outcomes(*tables);
}

}  // namespace

// The strings, command and emitter are taken by value so that the coroutine owns them across
// suspensions; `state` is a reference and must outlive the run.
boost::asio::awaitable<dto::PanelTransferResult> run_panel_transfer(
    PanelTransferState& state, std::string caller, std::string active_workspace_id,
    dto::PanelTransferCommand command, PanelTransferEmit emit) {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto& clock = async::clock_of(executor);
    const PanelTransferNow at{clock.now(), async::wall_clock_of(executor).now_unix_ms()};
    const auto action = action_name(command);
    std::string_view refusal;
    // The lambda bounds the lock: its guard is destroyed on return, before the first suspension
    // below.
    auto dispatch = [&] {
        auto tables = state.lock();
        return PanelTransferCoordinator::handle(*tables, caller, active_workspace_id,
                                                std::move(command), at, &refusal);
    }();
    if (auto* result = std::get_if<dto::PanelTransferResult>(&dispatch)) {
        if (!refusal.empty()) log_refused_panel_transfer(caller, action, refusal);
        co_return std::move(*result);
    }

    // Refers into `dispatch`, which stays in the coroutine's frame, so it remains valid across the
    // awaits.
    auto& wait = std::get<PanelTransferWait>(dispatch);
    // Once the removal has been asked for, the source may have dropped its copy.
    const bool commit_stage = !wait.request || wait.request->panel.has_value();
    if (wait.request) {
        // A request that cannot be written as JSON leaves `delivered` false and fails the move
        // like one the page did not take.
        auto json = ozmira_shared::codec::write_text(*wait.request);
        bool delivered = false;
        if (json) delivered = co_await emit(wait.source_window, std::move(*json));
        if (!delivered) {
            log_refused_panel_transfer(caller, action,
                                       "the giving window did not take the request");
            fail_waited_transfer(state, wait.transfer_id, commit_stage, clock.now());
            co_return refused(commit_stage);
        }
    }

    // Counted from after the hand-over: if `emit` took 2 seconds, the 15-second limit ends 17
    // seconds after the command began.
    const auto deadline = clock.now() + state::window_state::kPanelTransferStageLimit;
    auto outcome = co_await async::timeout_at(clock, deadline, wait.outcome.recv());
    // The outer value is empty when the deadline passed, the inner one when the channel gave no
    // result; both continue below.
    if (outcome && *outcome) co_return std::move(**outcome);
    lib::logging::log_fields(lib::logging::Level::Warn, kPanelTransferLog,
                             "Panel transfer timed out",
                             {{"stage", commit_stage ? "commit" : "prepare"},
                              {"transfer_id", wait.transfer_id},
                              {"source", wait.source_window},
                              {"target", caller}});
    // Certain failure is right here because the source has not yet been asked to remove anything.
    if (!commit_stage) fail_waited_transfer(state, wait.transfer_id, false, clock.now());
    co_return refused(commit_stage);
}

void log_refused_panel_transfer(std::string_view caller, std::string_view action,
                                std::string_view reason) {
    lib::logging::log_fields(lib::logging::Level::Warn, kPanelTransferLog, "Panel transfer refused",
                             {{"action", std::string(action)},
                              {"window", std::string(caller)},
                              {"reason", std::string(reason)}});
}

void release_window_panel_transfers(const platform::shell::AppHandle& app,
                                    const std::string& label) {
    auto transfers = app.state<PanelTransferState>();
    const auto now = async::clock_of(app.runtime().executor()).now();
    auto tables = transfers->lock();
    PanelTransferCoordinator::window_destroyed(*tables, label, now);
}

void forget_window_panel_identities(const platform::shell::AppHandle& app,
                                    const std::string& workspace_id, const std::string& label) {
    // Unlike its neighbours, this tolerates a program without the transfer state: there is then
    // nothing to forget.
    auto transfers = app.try_state<PanelTransferState>();
    if (!transfers) return;
    // The temporary guard lives to the end of the statement, so the removal runs locked.
    transfers->lock()->identities.forget_window(workspace_id, label);
}

void reset_panel_transfer_state(const platform::shell::AppHandle& app) {
    auto transfers = app.state<PanelTransferState>();
    const auto now = async::clock_of(app.runtime().executor()).now();
    auto tables = transfers->lock();
    PanelTransferCoordinator::reset(*tables, now);
}

}  // namespace ozmira_halvo::services::window_services
