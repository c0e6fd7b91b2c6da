// The front end's read of the runtime configuration.
#pragma once

#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::config_api {

// "get_runtime_config": the configuration in use, loaded now from the packaged file when none is
// yet (its failure: "IN0001" with the cause as "detail"). A first call answers what every later
// one does: the configuration as kept, without the packaged adapter instances (each user's own
// are applied after sign-in).
ozmira_shared::Result<domain::config_dm::RuntimeConfig> get_runtime_config(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::api::config_api
