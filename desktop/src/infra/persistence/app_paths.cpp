/*
 * Turns user, workspace and file names into paths below the config and data folders, and merges
 * contract source records into a user's file. A name that comes from a caller is checked as a
 * single path component before it is joined, so it cannot point to another folder; a refused name
 * gives PV0002. The signed-in user is asked for at each call, so user-scoped paths follow a change
 * of user. Workspace paths build on the user-scoped ones, which build on the config folder.
 */
#include "infra/persistence/app_paths.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::infra::persistence {

namespace fs = std::filesystem;
using domain::metadata_dm::ContractSourceRecord;
using domain::metadata_dm::ContractSourcesFile;
using ozmira_shared::Err;
using ozmira_shared::Result;
using ozmira_shared::utils::white_space::trim_white_space;

namespace {

// Names the program itself uses beside the user folders and beside the workspace folders.
constexpr std::array<std::string_view, 2> kConfigFolderNames = {"settings.json",
                                                                "adapter_instances.json"};
constexpr std::array<std::string_view, 2> kWorkspacesFolderNames = {"meta.json", "backup"};

bool is_plain_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 3 is given because the third character is a NUL, at which a view built from the
    // bare literal would end.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// `taken` guards names already used at the same level: a workspace called "backup" is refused, as
// its folder would be the one the program uses.
template <std::size_t N>
Result<fs::path> checked_folder_name(std::string_view name,
                                     const std::array<std::string_view, N>& taken) {
    if (!is_plain_component(name) || std::find(taken.begin(), taken.end(), name) != taken.end())
        return Err(ozmira_shared::error::api_error_from_code("PV0002").with_field(
            "detail", "invalid folder name"));
    return fs::path(name);
}

Result<fs::path> checked_file_name(std::string_view name) {
    return checked_folder_name(name, std::array<std::string_view, 0>{});
}

// The folder is created for the caller's coming save; a failure shows there, not here.
void create_parent_quietly(const fs::path& path) {
    (void)create_folders(path.parent_path());
}

}  // namespace

AppPaths::AppPaths(fs::path config_dir, fs::path data_dir, SignedInUser signed_in_user)
    : config_dir_(std::move(config_dir)),
      data_dir_(std::move(data_dir)),
      signed_in_user_(std::move(signed_in_user)) {}

Result<fs::path> profile_data_folder(const fs::path& data_dir, std::string_view owner_profile) {
    auto name = checked_file_name(owner_profile);
    if (!name) return Err(std::move(name).error());
    return data_dir / "profiles" / *name;
}

Result<fs::path> AppPaths::app_config_path(std::string_view file_name) const {
    auto name = checked_file_name(file_name);
    if (!name) return name;
    return config_dir_ / *name;
}

Result<fs::path> AppPaths::app_config_subpath(std::string_view user_name,
                                              std::string_view name) const {
    // The user name is trimmed but the file name is not: " ana " becomes the folder ana, and a
    // name of blanks becomes empty and is refused.
    auto user = checked_folder_name(trim_white_space(user_name), kConfigFolderNames);
    if (!user) return user;
    auto file = checked_file_name(name);
    if (!file) return file;
    return config_dir_ / *user / *file;
}

Result<fs::path> AppPaths::user_scoped_path(std::string_view name) const {
    // An unset callback counts as nobody signed in, which leads to the guest folder.
    const std::optional<std::string> user = signed_in_user_ ? signed_in_user_() : std::nullopt;
    return app_config_subpath(user ? std::string_view(*user) : kGuestUser, name);
}

Result<fs::path> AppPaths::workspace_file_path(std::string_view workspace_id,
                                               std::string_view file_name) const {
    auto workspaces = user_scoped_path("workspaces");
    if (!workspaces) return workspaces;
    auto workspace = checked_folder_name(workspace_id, kWorkspacesFolderNames);
    if (!workspace) return workspace;
    auto file = checked_file_name(file_name);
    if (!file) return file;
    return *workspaces / *workspace / *file;
}

// Unlike `workspace_file_path`, this also touches the disk by trying to create the folder.
Result<fs::path> AppPaths::linked_window_state_path(std::string_view workspace_id) const {
    auto path = workspace_file_path(workspace_id, "linked_window_state.json");
    if (path) create_parent_quietly(*path);
    return path;
}

Result<fs::path> AppPaths::window_shell_file_path(std::string_view workspace_id) const {
    auto path = workspace_file_path(workspace_id, "window_shell.json");
    if (path) create_parent_quietly(*path);
    return path;
}

Result<void> merge_contract_sources(const AppPaths& paths, std::string_view user_name,
                                    const std::vector<ContractSourceRecord>& records) {
    auto path = paths.app_config_subpath(user_name, "contract_sources.json");
    if (!path) return Err(std::move(path).error());
    auto stored = load_json_or_backup<ContractSourcesFile>(*path);
    // A file that cannot be loaded ends the merge here, so the stored records are not overwritten
    // with the new ones alone.
    if (!stored) return Err(std::move(stored).error());

    // The set sorts and removes duplicates: stored a, b and new b, c give a, b, c. Stored records
    // go in first, and insert keeps the one already there.
    std::set<ContractSourceRecord> merged;
    if (*stored) merged.insert((*stored)->records.begin(), (*stored)->records.end());
    merged.insert(records.begin(), records.end());
    return save_json(*path, ContractSourcesFile{{merged.begin(), merged.end()}});
}

}  // namespace ozmira_halvo::infra::persistence
