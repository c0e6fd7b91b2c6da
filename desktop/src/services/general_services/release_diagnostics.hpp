// The runtime snapshot the updater's log records carry: the system, the running executable, the
// enclosing application bundle (a folder named "*.app", which this system's installs never have)
// and its parent, the resource folder, and whether the system moved or quarantined the program.
#pragma once

#include <filesystem>
#include <optional>

#include "dtos/general_dtos/release_dto.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::general_services {

// The nearest of `path` and its ancestors whose extension is "app" in any letter case.
std::optional<std::filesystem::path> find_app_bundle_path(const std::filesystem::path& path);

// The record for these two paths (either may be unknown).
dtos::general_dtos::UpdateRuntimeDiagnostics update_runtime_diagnostics_for(
    const std::optional<std::filesystem::path>& current_exe,
    const std::optional<std::filesystem::path>& resource_dir);

// The command: the resource folder as the shell resolved it, the executable from the system.
dtos::general_dtos::UpdateRuntimeDiagnostics get_update_runtime_diagnostics(
    platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::general_services
