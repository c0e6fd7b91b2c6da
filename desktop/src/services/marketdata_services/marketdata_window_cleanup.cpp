/*
 * Runs the domain releases of one closed window from a table of names and function pointers, then
 * drops the window's registry entry if none failed. The table fixes the order and supplies the
 * name for each warning, and one flag gathers the failures across the loop. Nothing in the loop
 * waits, so the releases follow one another without a suspension between them.
 */
#include "services/marketdata_services/marketdata_window_cleanup.hpp"

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/marketdata_services/marketdata_dom_price_service.hpp"
#include "services/marketdata_services/marketdata_greeks_service.hpp"
#include "services/marketdata_services/marketdata_price_service.hpp"
#include "services/marketdata_services/marketdata_surface_service.hpp"
#include "state/app_runtime.hpp"

namespace ozmira_halvo::services::marketdata_services {

namespace {

constexpr std::string_view kWindowCleanupLog =
    "ozmira_halvo::services::marketdata_services::marketdata_window_cleanup";

}  // namespace

std::array<WindowMarketDataRelease, 4> window_market_data_releases() {
    return {{{"price", &release_price_window_sources},
             {"DOM", &release_dom_window_sources},
             {"Surface", &release_surface_window_sources},
             {"Greeks", &release_greeks_window_sources}}};
}

boost::asio::awaitable<bool> clear_window_market_data(platform::shell::AppHandle app,
                                                      std::string label,
                                                      std::uint64_t window_generation) {
    const auto releases = window_market_data_releases();
    bool all_released = true;
    for (const auto& domain : releases) {
        // `label` is the coroutine's own copy, so the views handed to the releases stay valid for
        // the whole loop.
        auto released = domain.release(app, label, window_generation);
        if (released) continue;
        all_released = false;
        lib::logging::log_fields(
            lib::logging::Level::Warn, kWindowCleanupLog,
            "failed to clear window market-data ownership",
            {{"domain", std::string(domain.domain)},
             {"error", ozmira_shared::error::to_debug_string(released.error())}});
    }
    // One failure, say DOM's, is enough to skip this even when the other three released; what the
    // call returns does not alter the result.
    if (all_released) (void)app.state<state::AppRuntime>()->clear_window(label, window_generation);
    co_return all_released;
}

}  // namespace ozmira_halvo::services::marketdata_services
