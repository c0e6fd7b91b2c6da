// The monitoring task's price source ("task:monitoring:central"): the contracts its rules watch,
// kept in the price subscriptions between its evaluation rounds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

// Brings the monitoring source to `symbols`. The task keeps `held_generation` (none at first) and
// `revision` between calls; both are updated here. With nothing held and nothing wanted it does
// nothing; every other call takes the next revision (wrapping). An empty list releases the source
// (the held generation is forgotten first, even when the release then fails); a list while
// nothing is held acquires the source first. A change that leaves work pending asks the price
// coordinator to run; its refusal is returned like the subscription's own errors.
ozmira_shared::Result<void> sync_monitoring_source(const platform::shell::AppHandle& app,
                                                   std::optional<std::uint64_t>& held_generation,
                                                   std::uint64_t& revision,
                                                   std::span<const std::string> symbols);

}  // namespace ozmira_halvo::services::marketdata_services
