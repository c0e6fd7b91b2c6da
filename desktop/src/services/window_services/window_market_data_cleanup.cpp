/*
 * Holds the market-data clean-up behind a mutex and starts it as a detached task for a closed
 * window; while the slot is empty, the window's registry entry is cleared in the call itself.
 */
#include "services/window_services/window_market_data_cleanup.hpp"

#include "ozmira_shared/async/runtime.hpp"
#include "state/app_runtime.hpp"

namespace ozmira_halvo::services::window_services {

void WindowMarketDataCleanup::set_cleanup(Cleanup cleanup) {
    std::lock_guard lock(mutex_);
    cleanup_ = std::move(cleanup);
}

WindowMarketDataCleanup::Cleanup WindowMarketDataCleanup::cleanup() const {
    std::lock_guard lock(mutex_);
    // The caller gets a copy, so the clean-up is run after the mutex is released.
    return cleanup_;
}

void spawn_window_market_data_cleanup(const platform::shell::AppHandle& app, std::string label,
                                      std::uint64_t window_generation) {
    WindowMarketDataCleanup::Cleanup cleanup;
    if (auto slot = app.try_state<WindowMarketDataCleanup>()) cleanup = slot->cleanup();
    if (!cleanup) {
        (void)app.state<state::AppRuntime>()->clear_window(label, window_generation);
        return;
    }
    app.runtime().spawn(cleanup(app, std::move(label), window_generation)).detach();
}

}  // namespace ozmira_halvo::services::window_services
