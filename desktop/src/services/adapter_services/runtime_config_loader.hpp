// Loading the packaged runtime configuration "runtime.yaml" from the program's resource folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::adapter_services {

// The folder of "runtime.yaml": "_up_/config" or "config" under the resource folder when one of
// them exists, else the first of "_up_/config", "config", "../Resources/_up_/config",
// "../Resources/config" under the executable's folder that exists, else the first of those.
// "Unable to resolve runtime config directory" without an executable folder.
ozmira_shared::Result<std::filesystem::path, std::string> runtime_config_folder(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::optional<std::filesystem::path>& executable_folder);

// Reads, normalises and checks the file in `folder`, then stamps it with the packaged identity.
// The error is the outermost message ("Failed to read runtime config at <path>: <cause>", ...).
ozmira_shared::Result<domain::config_dm::RuntimeConfig, std::string> load_runtime_config_from(
    const std::filesystem::path& folder, const lib::app_context::AppContext& context);

// The packaged configuration read afresh from the program's "runtime.yaml", stored nowhere; the
// error is the loader's message.
ozmira_shared::Result<domain::config_dm::RuntimeConfig, std::string> load_packaged_runtime_config(
    const platform::shell::AppHandle& app);

// The start-up loader: loads the packaged configuration, stores a copy in RuntimeConfigState and
// returns it; a failure is "IN0001" with the message as "detail", already logged.
ozmira_shared::Result<domain::config_dm::RuntimeConfig> load_runtime_config_or_error(
    const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::adapter_services
