// "settings.json" in the store: read in either of its forms with the older login layout migrated,
// written as the indented text of `SettingsFile` (24 members in file order, two spaces, no line
// break after the closing brace). Writes are atomic with the previous file kept as the newest
// backup, so a write cut off at any point leaves a readable file (the old one, or the new one),
// and a damaged file falls back to the newest backup that reads. Blocking: callers run these on
// the blocking pool.
#pragma once

#include <filesystem>
#include <optional>

#include "infra/persistence/dtos/settings_file.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence {

// The record in the file (or its newest readable backup), none when there is no file, or PV0004,
// PV0005, PV0006.
ozmira_shared::Result<std::optional<dtos::SettingsFile>, ozmira_shared::error::ApiError>
load_settings_json(const std::filesystem::path& path);

// PV0001 (no written form), PV0002 (the folder), PV0003 (the write), PV0006 (the backup copy).
ozmira_shared::Result<void, ozmira_shared::error::ApiError> save_settings_file(
    const std::filesystem::path& path, const dtos::SettingsFile& file);

}  // namespace ozmira_halvo::infra::persistence
