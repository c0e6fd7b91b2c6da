// What a closed window gives back of its market data: the back end's clean-up is authoritative,
// whatever releases the page did or did not send before it went. The window manager runs it as a
// task of its own once the window is fenced (no acquire for it can start any more); the workspace
// switch and the update install await it inline.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

// One domain's release of a window incarnation's sources, by the name its warning carries.
struct WindowMarketDataRelease {
    std::string_view domain;
    ozmira_shared::Result<void> (*release)(const platform::shell::AppHandle&,
                                           std::string_view label, std::uint64_t window_generation);
};

// Price, then "DOM", "Surface", "Greeks": the surface release supersedes the window's surface and
// Greeks commands before the Greeks sources go, so none of them recreates one afterwards.
std::array<WindowMarketDataRelease, 4> window_market_data_releases();

// Runs every domain's release in that order. A failure is logged as a warning ("failed to clear
// window market-data ownership", with `domain` and `error`) and the next domain still runs. Only
// when all four succeeded does the window's registry entry go (`AppRuntime::clear_window`, which
// keeps an entry a reopened window under the same label now holds); otherwise the entry stays
// fenced, so the window's label keeps refusing acquires until a new window takes it. True when
// every domain was released.
boost::asio::awaitable<bool> clear_window_market_data(platform::shell::AppHandle app,
                                                      std::string label,
                                                      std::uint64_t window_generation);

}  // namespace ozmira_halvo::services::marketdata_services
