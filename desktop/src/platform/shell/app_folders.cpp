/*
 * Works out folder paths from environment variables, passed in as a function so that callers can
 * supply their own values. XDG variables are tried before HOME, and the downloads folder may also
 * come from a line in the user's folder list. Paths are only computed, and a folder that cannot be
 * determined comes back empty.
 */
#include "platform/shell/app_folders.hpp"

#include <cstdlib>
#include <fstream>

namespace ozmira_halvo::platform::shell {
namespace fs = std::filesystem;

// A variable set to nothing gives an empty string, not none, so callers test for both.
std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

// An empty or relative XDG value counts as unset. With HOME=/home/u and no XDG_CONFIG_HOME, the
// suffix ".config" gives /home/u/.config.
std::optional<fs::path> base_folder(const EnvironmentReader& environment, const char* xdg_name,
                                    const char* home_suffix) {
    if (auto xdg = environment(xdg_name); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        return fs::path(*xdg);
    if (auto home = environment("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) {
        return fs::path(*home) / home_suffix;
    }
    return std::nullopt;
}

// The folder a line of the user's folder list gives, or none when it is not `name`'s or not of the
// list's form: NAME="$HOME/path" or NAME="/path", a backslash taking the next character as it is.
std::optional<fs::path> listed_folder(std::string_view line, std::string_view name,
                                      const fs::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(name)) return std::nullopt;
    line.remove_prefix(name.size());
    // Needs the equals sign and quote right after the name, which rules out longer names that
    // merely begin with it.
    if (!line.starts_with("=\"")) return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
        // An escaped quote is added to the value and does not close it.
        if (line[at] == '\\' && at + 1 < line.size()) {
            value += line[++at];
        } else if (line[at] == '"') {
            closed = true;
            break;
        } else {
            value += line[at];
        }
    }
    if (!closed) return std::nullopt;
    constexpr std::string_view kHome = "$HOME";
    if (value == kHome) return home;
    // Skips the slash as well, since joining an absolute "/Downloads" would discard `home`.
    // "$HOME/Downloads" is cut at 6, leaving "Downloads".
    if (value.starts_with("$HOME/")) return home / value.substr(kHome.size() + 1);
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> resolve_downloads_folder(const EnvironmentReader& environment) {
    const auto home = environment("HOME");
    if (!home || home->empty() || !fs::path(*home).is_absolute()) return std::nullopt;
    if (auto config = base_folder(environment, "XDG_CONFIG_HOME", ".config")) {
        // A missing file is no error: the stream yields no lines and the fallback below applies.
        std::ifstream list(*config / "user-dirs.dirs");
        std::optional<fs::path> found;
        // The last line naming the folder holds, as when the shell reads the file.
        for (std::string line; std::getline(list, line);)
            if (auto folder = listed_folder(line, "XDG_DOWNLOAD_DIR", fs::path(*home)))
                found = folder;
        if (found) return found;
    }
    return fs::path(*home) / "Downloads";
}

AppFolders resolve_app_folders(std::string_view identifier, const EnvironmentReader& environment,
                               std::optional<fs::path> executable) {
    AppFolders folders;
    if (auto base = base_folder(environment, "XDG_CONFIG_HOME", ".config"))
        folders.config = *base / std::string(identifier);
    if (auto base = base_folder(environment, "XDG_DATA_HOME", ".local/share"))
        folders.data = *base / std::string(identifier);
    // A bare file name has no parent path and leaves the resource folder unset.
    if (executable && executable->has_parent_path()) folders.resource = executable->parent_path();
    return folders;
}

}  // namespace ozmira_halvo::platform::shell
