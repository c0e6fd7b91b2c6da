// The delete of strategy contracts on the frame of every change. Refused at once for an empty key
// list ("ST0004"), then, after the configuration checks, unless a user is signed in and the
// monitoring serves that session ("MN0003"). Admitted only at the caller's revision; the worker's
// list, read again under the guard, must still hold every named contract unchanged ("ST0006")
// and name its strategy group ("ST0004": without it the monitoring rules cannot be retired), or
// that list is published and nothing is sent. The keys go to the worker as given; locally the
// contracts the comparison matched are removed, their monitoring rules retired, the list
// published, and the monitoring's central task asked once to remove the retired rules: when that
// fails and rules remain pending, "ST0010" (the contracts are deleted all the same).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"

namespace ozmira_halvo::services::strategy_services {

boost::asio::awaitable<ozmira_shared::Result<StrategyContractList>> strategy_contract_delete(
    platform::shell::AppHandle app, std::vector<std::string> contracts,
    std::uint64_t expected_revision);

}  // namespace ozmira_halvo::services::strategy_services
