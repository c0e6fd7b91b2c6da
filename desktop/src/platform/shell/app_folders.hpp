// The program's folders on Linux: configuration and data under the XDG base folders, named by the
// application identifier, and the resource folder (the program's own folder, where its packaged
// files lie beside it).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ozmira_halvo::platform::shell {

struct AppFolders {
    // $XDG_CONFIG_HOME/<identifier>, else $HOME/.config/<identifier>.
    std::optional<std::filesystem::path> config;
    // $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>.
    std::optional<std::filesystem::path> data;
    // The folder of the program's executable.
    std::optional<std::filesystem::path> resource;
};

// Reads an environment variable; none when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

std::optional<std::string> process_environment(const char* name);

// A folder is "not determined" when neither the XDG variable nor HOME gives an absolute path
// (relative XDG values are ignored, as the XDG rules say). Nothing is created here.
AppFolders resolve_app_folders(std::string_view identifier, const EnvironmentReader& environment,
                               std::optional<std::filesystem::path> executable);

// The user's downloads folder, as the desktop names it: XDG_DOWNLOAD_DIR of the user's folder list
// (user-dirs.dirs in $XDG_CONFIG_HOME, else in $HOME/.config), a double-quoted "$HOME/..." or
// absolute path; else $HOME/Downloads. None without an absolute HOME. Nothing is created.
std::optional<std::filesystem::path> resolve_downloads_folder(const EnvironmentReader& environment);

}  // namespace ozmira_halvo::platform::shell
