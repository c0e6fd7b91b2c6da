// The update of one strategy contract on the frame of every change: admitted only at the caller's
// revision, after the worker's list, read again under the guard, still holds the original contract
// unchanged (looked up by its source key, ASCII case-insensitively; a missing or changed original
// publishes the worker's list and answers "ST0006"). The worker's contract replaces the original in
// the list (it goes to the end) and, when its source key differs from the original's byte for byte,
// the renaming is published with the list. A refusal of the worker carries "retry_revision": the
// revision of the list read again, which the windows then hold.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"

namespace ozmira_halvo::services::strategy_services {

boost::asio::awaitable<ozmira_shared::Result<StrategyContractList>> strategy_contract_update(
    platform::shell::AppHandle app, std::string original_contract_name,
    std::string original_contract_date, StrategyContract modified, std::uint64_t expected_revision);

}  // namespace ozmira_halvo::services::strategy_services
