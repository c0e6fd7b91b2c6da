// The one frame every strategy contract change (create, update, delete) runs in, and the create.
//
// In order: the contract checked (create, update), the runtime configuration, a configured VKM
// instance ("ST0005"), the change's own check (the delete's sign-in), the active workspace, the
// serving connection under the route fence, admission (one change at a time: "ST0007" while an
// earlier outcome is unknown, "ST0006" when no ready list is loaded or the expected revision is
// stale, "ST0008" while another change runs; never queued), the worker's list read again under the
// guard (update, delete), the monitoring's strategy rules reset, then the worker request, which
// with its route checks must end within 5 seconds of its start.
//
// Outcomes: success commits the worker's answer under the guard and publishes the committed list
// before the reply; an outcome nobody learnt (the deadline, a lost or garbled reply, a route that
// went while the change was in flight, the worker's own "ST0007") marks the list stale until a
// refresh ("strategy-contracts-invalidated") and answers "ST0007"; any other error is passed on
// ("retry_revision" attached after a re-read). Losing the guard at any check answers "ST0006" and
// writes nothing. The guard goes with the frame's coroutine, so every exit releases it, a dropped
// task's too.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"
#include "state/auth_state/session_monitoring.hpp"

namespace ozmira_halvo::services::strategy_services {

// How long a change's worker request (and a re-read) may take, from the moment it starts.
inline constexpr std::chrono::seconds kStrategyWriteDeadline{5};

// What a change carries between its steps.
struct StrategyWriteRun {
    platform::shell::AppHandle app;
    std::optional<std::string> workspace_id;
    // The cached list just before the re-read, and the worker's list it stored (update, delete).
    std::optional<StrategyContractList> before;
    std::optional<StrategyContractList> reread;
};

// One change as the frame runs it. `Reply` is what the worker's acknowledgement carries.
template <class Reply>
struct StrategyWriteSteps {
    // "ST0002" (create), "ST0003" (update) or "ST0004" (delete).
    std::string command_code;
    // Checked first, under `command_code` (create, update).
    std::optional<StrategyContract> validated;
    // The change's own check after the configuration (the delete's sign-in); none to skip.
    std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle&)> own_check;
    std::optional<std::uint64_t> expected_revision;
    // With it the worker's list is read again under the guard and stored; this then compares the
    // list before it with the one it stored. Its error ends the change after the stored list was
    // published (the windows hold the list they were refused on).
    std::function<ozmira_shared::Result<void>(const StrategyWriteRun&)> compare_reread;
    // The worker request; it checks the guard itself just before it sends.
    std::function<boost::asio::awaitable<ozmira_shared::Result<Reply>>(
        platform::shell::AppHandle, const StrategyMutationGuard&)>
        request;
    // The guarded commit of the worker's answer.
    std::function<ozmira_shared::Result<StrategyContractSnapshot>(
        const StrategyWriteRun&, StrategyContractState&, StrategyMutationGuard&, Reply)>
        commit;
    // The renaming the worker's answer brings, published with the committed list (an update's);
    // none: no renaming.
    std::function<std::optional<StrategyContractRename>(const Reply&)> rename;
};

// ---- the frame's steps (the template below strings them together) ----

// Everything up to and including admission: the guard, or the first refusal. Nothing is changed
// or sent before the guard is given.
struct StrategyWriteAdmission {
    StrategyWriteRun run;
    StrategyMutationGuard guard;
};
ozmira_shared::Result<StrategyWriteAdmission> admit_strategy_write(
    platform::shell::AppHandle app, std::string_view command_code,
    const std::optional<StrategyContract>& validated,
    const std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle&)>& own_check,
    std::optional<std::uint64_t> expected_revision);

// The worker's list read again (within the deadline) and stored under the guard, then compared;
// a failed comparison publishes the stored list before its error is given.
boost::asio::awaitable<ozmira_shared::Result<void>> reread_strategy_contracts(
    StrategyWriteRun& run, StrategyMutationGuard& guard,
    const std::function<ozmira_shared::Result<void>(const StrategyWriteRun&)>& compare);

// The error a failed worker request ends the change with, after the unknown outcome was marked
// and announced, or "retry_revision" attached and the re-read list published.
boost::asio::awaitable<ozmira_shared::error::ApiError> fail_strategy_write(
    const StrategyWriteRun& run, const StrategyMutationGuard& guard,
    ozmira_shared::error::ApiError error);

// The frame.
template <class Reply>
boost::asio::awaitable<ozmira_shared::Result<StrategyContractList>> strategy_contract_write_frame(
    platform::shell::AppHandle app, StrategyWriteSteps<Reply> steps) {
    using ozmira_shared::Err;
    auto admitted = admit_strategy_write(app, steps.command_code, steps.validated, steps.own_check,
                                         steps.expected_revision);
    if (!admitted) co_return Err(std::move(admitted).error());
    auto run = std::move(admitted->run);
    auto guard = std::move(admitted->guard);
    auto state = app.state<StrategyContractState>();

    if (steps.compare_reread) {
        auto reread = co_await reread_strategy_contracts(run, guard, steps.compare_reread);
        if (!reread) co_return Err(std::move(reread).error());
    }
    // The answer will change what the monitoring's strategy rules watch: they start afresh.
    state::auth_state::refresh_monitor_strategy_bindings(app, std::nullopt, std::nullopt);

    auto reply =
        co_await ozmira_shared::async::timeout(kStrategyWriteDeadline, steps.request(app, guard));
    ozmira_shared::Result<Reply> answer = Err(ozmira_shared::error::api_error_from_code("ST0007"));
    if (reply) answer = std::move(*reply);
    if (!answer) {
        auto failed = co_await fail_strategy_write(run, guard, std::move(answer).error());
        co_return Err(std::move(failed));
    }

    if (auto holds = state::broker_state::check_strategy_mutation_guard(*state, guard); !holds)
        co_return Err(std::move(holds).error());
    auto rename = steps.rename ? steps.rename(*answer) : std::nullopt;
    auto committed = steps.commit(run, *state, guard, std::move(*answer));
    if (!committed) co_return Err(std::move(committed).error());
    co_await strategy_contract_refresh(app, committed->list, std::move(rename), run.workspace_id);
    co_return std::move(committed->list);
}

// "strategy_contract_create": the contract as the worker returned it put into the list (in place
// of the entry with the same name and date, byte for byte after trimming, else at the end); the
// committed list.
boost::asio::awaitable<ozmira_shared::Result<StrategyContractList>> strategy_contract_create(
    platform::shell::AppHandle app, StrategyContract contract);

}  // namespace ozmira_halvo::services::strategy_services
