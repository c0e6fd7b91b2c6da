#include "services/strategy_services/strategy_contract_write_frame.hpp"

#include "services/broker_services/adapter_query_service.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::services::strategy_services {

namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

Result<StrategyWriteAdmission> admit_strategy_write(
    platform::shell::AppHandle app, std::string_view command_code,
    const std::optional<StrategyContract>& validated,
    const std::function<Result<void>(const platform::shell::AppHandle&)>& own_check,
    std::optional<std::uint64_t> expected_revision) {
    // A contract that cannot be sent is refused before anything is read or locked.
    if (validated) {
        if (auto valid = ozmira_shared::nats::nats_payload::validate_strategy_contract(
                *validated, command_code);
            !valid)
            return Err(std::move(valid).error());
    }
    auto config = strategy_contract_runtime_config(app);
    if (!config) return Err(std::move(config).error());
    if (auto configured = strategy_contract_not_found_error(*config); !configured)
        return Err(std::move(configured).error());
    if (own_check) {
        if (auto checked = own_check(app); !checked) return Err(std::move(checked).error());
    }
    StrategyWriteRun run{app, read_active_workspace_id(app), std::nullopt, std::nullopt};
    auto strategy = app.state<StrategyContractState>();
    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    if (auto serving = metadata_services::with_route_fence_default_adapter(*fence, app, *strategy);
        !serving)
        return Err(std::move(serving).error());
    auto guard = strategy->begin_strategy_mutation(expected_revision);
    if (!guard) return Err(std::move(guard).error());
    return StrategyWriteAdmission{std::move(run), std::move(*guard)};
}

asio::awaitable<Result<void>> reread_strategy_contracts(
    StrategyWriteRun& run, StrategyMutationGuard& guard,
    const std::function<Result<void>(const StrategyWriteRun&)>& compare) {
    auto state = run.app.state<StrategyContractState>();
    run.before = state->strategy_contract_list_snapshot().list;
    // The guard is held meanwhile: the read gets the change's deadline, so a worker that never
    // answers does not keep every other window's change out ("ST0008") for the client's minutes.
    auto fetched = co_await ozmira_shared::async::timeout(
        kStrategyWriteDeadline, broker_services::request_adapter_strategy_contracts(run.app));
    if (!fetched)
        co_return Err(api_error_from_code("ST0001").with_field(
            "detail", "the strategy contract list did not come within 5 seconds"));
    if (!*fetched) co_return Err(std::move(*fetched).error());
    auto stored = state->replace_strategy_contracts_in_mutation(guard, std::move(**fetched));
    if (!stored) co_return Err(std::move(stored).error());
    run.reread = std::move(stored->list);
    if (auto same = compare(run); !same) {
        co_await strategy_contract_refresh(run.app, *run.reread, std::nullopt, run.workspace_id);
        co_return Err(std::move(same).error());
    }
    co_return Ok;
}

asio::awaitable<ApiError> fail_strategy_write(const StrategyWriteRun& run,
                                              const StrategyMutationGuard& guard, ApiError error) {
    auto state = run.app.state<StrategyContractState>();
    if (error.error_code == "ST0007") {
        // Nobody knows whether the worker made the change: the list stays, but is stale until a
        // refresh, and every window hears so.
        auto marked = state->mark_strategy_mutation_outcome_unknown(guard);
        if (!marked) co_return api_error_from_code("ST0006");
        emit_strategy_contracts(run.app, marked->list);
        co_return error;
    }
    if (!state::broker_state::check_strategy_mutation_guard(*state, guard))
        co_return api_error_from_code("ST0006");
    // After a re-read the windows may correct their input and retry against the list they get
    // here, without a refresh.
    if (run.reread && should_attach_retry_revision(*state, guard, error)) {
        error.with_field("retry_revision", std::to_string(run.reread->revision));
        co_await strategy_contract_refresh(run.app, *run.reread, std::nullopt, run.workspace_id);
    }
    co_return error;
}

asio::awaitable<Result<StrategyContractList>> strategy_contract_create(
    platform::shell::AppHandle app, StrategyContract contract) {
    StrategyWriteSteps<StrategyContract> steps;
    steps.command_code = "ST0002";
    steps.validated = contract;
    steps.request = [contract](platform::shell::AppHandle app, const StrategyMutationGuard& guard) {
        return broker_services::request_strategy_contract_create(std::move(app), contract, guard);
    };
    steps.commit = [](const StrategyWriteRun&, StrategyContractState& state,
                      StrategyMutationGuard& guard, StrategyContract created) {
        return state.strategy_contract_create_guarded(guard, std::move(created));
    };
    co_return co_await strategy_contract_write_frame(std::move(app), std::move(steps));
}

}  // namespace ozmira_halvo::services::strategy_services
