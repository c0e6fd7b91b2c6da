#include "services/strategy_services/strategy_contract_update_service.hpp"

#include "services/broker_services/adapter_query_service.hpp"
#include "services/strategy_services/strategy_contract_write_frame.hpp"

namespace ozmira_halvo::services::strategy_services {

namespace asio = boost::asio;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;

asio::awaitable<Result<StrategyContractList>> strategy_contract_update(
    platform::shell::AppHandle app, std::string original_contract_name,
    std::string original_contract_date, StrategyContract modified,
    std::uint64_t expected_revision) {
    StrategyContract original;
    original.contract_name = original_contract_name;
    original.contract_date = original_contract_date;
    const auto original_key = strategy_contract_source_key(original);

    StrategyWriteSteps<StrategyContract> steps;
    steps.command_code = "ST0003";
    steps.validated = modified;
    steps.expected_revision = expected_revision;
    steps.compare_reread = [original](const StrategyWriteRun& run) -> Result<void> {
        if (strategy_contract_unchanged_between(run.before->contracts, run.reread->contracts,
                                                original.contract_name, original.contract_date))
            return Ok;
        return Err(ozmira_shared::error::api_error_from_code("ST0006"));
    };
    steps.request = [original, modified](platform::shell::AppHandle app,
                                         const StrategyMutationGuard& guard) {
        return broker_services::request_strategy_contract_update(
            std::move(app), original.contract_name, original.contract_date, modified, guard);
    };
    steps.rename = [original](const StrategyContract& updated) {
        return strategy_contract_rename_between(original.contract_name, original.contract_date,
                                                updated);
    };
    steps.commit = [original, original_key](
                       const StrategyWriteRun& run, StrategyContractState& state,
                       StrategyMutationGuard& guard, StrategyContract updated) {
        // The entry the comparison matched goes, even when the caller's name differs from it in
        // letter case only: the cache's own key is exact, and leaving the matched entry beside
        // the worker's contract would list the contract twice.
        const auto* matched =
            find_strategy_contract_by_source_key(run.reread->contracts, original_key);
        const auto& replaced = matched ? *matched : original;
        return state.strategy_contract_update_guarded(guard, replaced.contract_name,
                                                      replaced.contract_date, std::move(updated));
    };
    co_return co_await strategy_contract_write_frame(std::move(app), std::move(steps));
}

}  // namespace ozmira_halvo::services::strategy_services
