// The slot through which a closed window's market data is given back. The clean-up itself lives
// with the market-data services, above the window services; start-up fills the slot, and the
// window manager (and the workspace switch) reach the clean-up through it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::window_services {

class WindowMarketDataCleanup {
public:
    // Releases every market-data source of the window incarnation (label, window generation),
    // then its registry entry when all were released; true when they were.
    using Cleanup = std::function<boost::asio::awaitable<bool>(
        platform::shell::AppHandle, std::string label, std::uint64_t window_generation)>;

    void set_cleanup(Cleanup cleanup);
    Cleanup cleanup() const;

private:
    mutable std::mutex mutex_;
    Cleanup cleanup_;
};

// A fenced window's clean-up as a task of its own: the slot's clean-up when start-up filled it,
// else (no market-data service registered) only the registry entry, at once.
void spawn_window_market_data_cleanup(const platform::shell::AppHandle& app, std::string label,
                                      std::uint64_t window_generation);

}  // namespace ozmira_halvo::services::window_services
