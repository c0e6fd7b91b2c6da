// The Greeks sources' services: what a closed or replaced window gives back of its Greeks
// subscriptions.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

// What follows when option contracts stop being wanted for Greeks: their implied-volatility
// points leave the cache (a contract still wanted by another window is not among them).
void remove_released_contracts_from_iv_cache(const platform::shell::AppHandle& app,
                                             const std::set<std::string, std::less<>>& contracts);

// Releases and applies at once every Greeks source the window incarnation holds, then hands the
// contracts no source wants any more to `remove_released_contracts_from_iv_cache`. The source
// revisions are the surface release's (which runs before this one).
ozmira_shared::Result<void> release_greeks_window_sources(const platform::shell::AppHandle& app,
                                                          std::string_view label,
                                                          std::uint64_t window_token);

}  // namespace ozmira_halvo::services::marketdata_services
