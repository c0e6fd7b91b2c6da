#include "services/strategy_services/strategy_contract_delete_service.hpp"

#include <memory>

#include "ozmira_shared/utils/white_space.hpp"
#include "services/broker_services/adapter_query_service.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "services/strategy_services/strategy_contract_write_frame.hpp"
#include "state/auth_state/session_monitoring.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::services::strategy_services {

namespace asio = boost::asio;
using domain::auth_dm::SessionIdentity;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;
using ozmira_shared::error::api_error_from_code;

namespace {

// The signed-in session, while the monitoring serves it (its rules are retired with the delete).
Result<SessionIdentity> signed_in_with_monitoring(const platform::shell::AppHandle& app) {
    auto identity = state::auth_state::require_login(*app.state<state::auth_state::SessionState>());
    if (!identity) return Err(api_error_from_code("MN0003"));
    const auto monitor = app.try_state<state::monitoring::MonitorState>();
    if (!monitor || !monitor->is_bound_to_session({*identity, std::nullopt}))
        return Err(api_error_from_code("MN0003"));
    return std::move(*identity);
}

// The source key of the first contract of `list` each key names (ASCII case-insensitively), so
// that the local removal takes the contracts the comparison matched; a key naming none stays.
std::vector<std::string> matched_keys(const std::vector<StrategyContract>& list,
                                      const std::vector<std::string>& keys) {
    std::vector<std::string> matched;
    matched.reserve(keys.size());
    for (const auto& key : keys) {
        const auto* contract = find_strategy_contract_by_source_key(list, key);
        matched.push_back(contract ? strategy_contract_source_key(*contract) : key);
    }
    return matched;
}

// Whether the monitoring still holds rules to remove after the deletion: each rule scheduled for
// removal goes by a delete through the central task, smallest id first, quoting the rule set's
// current revision. Where the clean-up stands is read through the session gate, for the session
// the deletion ran under only. Only a clean-up that leaves rules pending fails.
asio::awaitable<bool> clean_up_monitoring(platform::shell::AppHandle app,
                                          const SessionIdentity& identity) {
    auto status = state::auth_state::monitor_cleanup_status_for_session(app, identity);
    if (!status) co_return false;
    const auto service = app.try_state<monitor_services::MonitorService>();
    // A delete removes at least the rule it names, so the rules of one deletion run out; the bound
    // only guards against a task that keeps answering without removing.
    for (std::size_t sent = 0; status->next_rule_id; ++sent) {
        if (!service || sent > domain::monitoring::kMonitorRuleLimit) co_return false;
        auto removed = co_await monitor_services::await_monitor_mutation_reply(
            {dtos::monitoring::MonitorDeleteMutation{*status->next_rule_id}, identity,
             status->config_revision},
            *service);
        // A late answer may still have removed it: where it stands decides. A revision that moved
        // meanwhile (a strategy synchronisation) is read again and quoted anew.
        status = state::auth_state::monitor_cleanup_status_for_session(app, identity);
        if (!status) co_return false;
        if (!removed && removed.error().error_code != "MN0002" && status->next_rule_id)
            co_return false;
    }
    co_return true;
}

}  // namespace

asio::awaitable<Result<StrategyContractList>> strategy_contract_delete(
    platform::shell::AppHandle app, std::vector<std::string> contracts,
    std::uint64_t expected_revision) {
    if (contracts.empty()) co_return Err(api_error_from_code("ST0004"));
    auto identity = std::make_shared<SessionIdentity>();

    StrategyWriteSteps<std::vector<std::string>> steps;
    steps.command_code = "ST0004";
    steps.expected_revision = expected_revision;
    steps.own_check = [identity](const platform::shell::AppHandle& app) -> Result<void> {
        auto signed_in = signed_in_with_monitoring(app);
        if (!signed_in) return Err(std::move(signed_in).error());
        *identity = std::move(*signed_in);
        return Ok;
    };
    steps.compare_reread = [contracts](const StrategyWriteRun& run) -> Result<void> {
        if (!strategy_contracts_unchanged_between(run.before->contracts, run.reread->contracts,
                                                  contracts))
            return Err(api_error_from_code("ST0006"));
        // Without its group the deleted contracts' monitoring rules could not be found.
        const auto& group = run.reread->st_group;
        if (!group || ozmira_shared::utils::white_space::trim_white_space(*group).empty())
            return Err(api_error_from_code("ST0004").with_field(
                "detail", "the strategy contract list has no strategy group"));
        return Ok;
    };
    steps.request = [contracts, identity](platform::shell::AppHandle app,
                                          const StrategyMutationGuard& guard) {
        return broker_services::request_strategy_contract_delete(std::move(app), contracts,
                                                                 *identity, guard);
    };
    steps.commit = [contracts, identity](const StrategyWriteRun& run, StrategyContractState& state,
                                         StrategyMutationGuard& guard,
                                         const std::vector<std::string>&) {
        return finish_strategy_contract_delete(
            run.app, state, guard, matched_keys(run.reread->contracts, contracts), *identity);
    };
    auto committed = co_await strategy_contract_write_frame(app, std::move(steps));
    if (!committed) co_return std::move(committed);
    // The contracts are gone whatever happens now.
    const bool cleaned = co_await clean_up_monitoring(app, *identity);
    if (!cleaned) co_return Err(api_error_from_code("ST0010"));
    co_return std::move(committed);
}

}  // namespace ozmira_halvo::services::strategy_services
