/*
 * Runs the three start-up loaders in a fixed order and decides which failures stop the start. A
 * failed runtime configuration is logged and returned at once, so the settings and workspace
 * loaders do not run after it; a failed settings load is logged as a warning and the sequence goes
 * on. The loaded configuration is read here just for the log line, so keeping it is the loader's
 * task.
 */
#include "bootstrap/hydrate_repo.hpp"

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/adapter_services/runtime_config_loader.hpp"
#include "services/settings_services/settings_service.hpp"
#include "services/window_services/workspace_manager.hpp"

namespace ozmira_halvo::bootstrap {
namespace error = ozmira_shared::error;
using lib::logging::Level;
using lib::logging::log_fields;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {
constexpr std::string_view kHydrateRepoLog = "ozmira_halvo::bootstrap::hydrate_repo";
}

HydrationLoaders HydrationLoaders::standard() {
    HydrationLoaders loaders;
    loaders.runtime_config = services::adapter_services::load_runtime_config_or_error;
    loaders.settings = [](const platform::shell::AppHandle& app) {
        return services::settings_services::load_settings_file(app);
    };
    // Its failures are its own to log.
    loaders.workspace_meta = [](const platform::shell::AppHandle& app) {
        (void)services::window_services::load_or_seed_workspace_meta(app);
    };
    return loaders;
}

ozmira_shared::Result<void> hydrate_repo(const platform::shell::AppHandle& app,
                                         const HydrationLoaders& loaders) {
    OZ_LOG_INFO(kHydrateRepoLog, "💾 [bootstrap] Hydrating from persisted repos...");

    // Calling an empty std::function would throw std::bad_function_call, hence the test before
    // each loader. A test that fills in just `settings` runs that step alone and gets Ok.
    if (loaders.runtime_config) {
        auto config = loaders.runtime_config(app);
        if (!config) {
            OZ_LOG_ERROR(kHydrateRepoLog, "❌ [bootstrap] Failed to load runtime configuration: {}",
                         error::to_debug_string(config.error()));
            // Logging comes first because the move may leave nothing readable in `config`.
            return Err(std::move(config).error());
        }
        log_fields(Level::Info, kHydrateRepoLog, "Loaded runtime adapter configuration",
                   {{"runtime_id", config->runtime_id},
                    {"adapter_instances", std::to_string(config->adapter_instances.size())}});
    }
    if (loaders.settings) {
        // The returned result does not show this failure: the workspace step still runs and the
        // caller receives Ok.
        if (auto loaded = loaders.settings(app); !loaded) {
            OZ_LOG_WARN(kHydrateRepoLog, "⚠️ [bootstrap] Failed to load settings: {}",
                        error::to_debug_string(loaded.error()));
        }
    }
    if (loaders.workspace_meta) loaders.workspace_meta(app);
    return Ok;
}

}  // namespace ozmira_halvo::bootstrap
