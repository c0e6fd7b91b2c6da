// Fills the freshly registered state from what earlier runs saved, in this order: the runtime
// configuration (without it the program does not start), then the application settings, the
// order alerts and the workspace list (their failures are only logged).
#pragma once

#include <functional>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::bootstrap {

// The loaders, each taking the application handle; tests put their own in. A loader left empty
// is skipped.
struct HydrationLoaders {
    std::function<ozmira_shared::Result<domain::config_dm::RuntimeConfig>(
        const platform::shell::AppHandle&)>
        runtime_config;
    std::function<ozmira_shared::Result<void>(const platform::shell::AppHandle&)> settings;
    std::function<void(const platform::shell::AppHandle&)> workspace_meta;

    // The program's own loaders.
    static HydrationLoaders standard();
};

ozmira_shared::Result<void> hydrate_repo(
    const platform::shell::AppHandle& app,
    const HydrationLoaders& loaders = HydrationLoaders::standard());

}  // namespace ozmira_halvo::bootstrap
