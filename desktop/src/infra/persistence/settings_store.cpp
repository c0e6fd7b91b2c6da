/*
 * Reads settings as the compat record and converts them in memory, but writes `SettingsFile`
 * directly, so a load leaves the file's layout unchanged.
 */
#include "infra/persistence/settings_store.hpp"

#include "infra/persistence/persistence.hpp"

namespace ozmira_halvo::infra::persistence {

ozmira_shared::Result<std::optional<dtos::SettingsFile>, ApiError> load_settings_json(
    const std::filesystem::path& path) {
    auto loaded = load_json_or_backup<dtos::SettingsFileCompat>(path);
    if (!loaded) return ozmira_shared::Err(std::move(loaded).error());
    // No file is a success without a record; `**loaded` below needs one.
    if (!*loaded) return std::optional<dtos::SettingsFile>();
    return std::optional<dtos::SettingsFile>(dtos::SettingsFile::from_compat(std::move(**loaded)));
}

ozmira_shared::Result<void, ApiError> save_settings_file(const std::filesystem::path& path,
                                                         const dtos::SettingsFile& file) {
    // `keep` defaults to 30, so a 31st copy pushes out the oldest.
    return save_with_backup(path, file);
}

}  // namespace ozmira_halvo::infra::persistence
