#include "platform/shell/app_folders.hpp"

#include <cstdlib>

namespace ozmira_halvo::platform::shell {
namespace fs = std::filesystem;

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

std::optional<fs::path> base_folder(const EnvironmentReader& environment, const char* xdg_name,
                                    const char* home_suffix) {
    if (auto xdg = environment(xdg_name); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
        return fs::path(*xdg);
    if (auto home = environment("HOME"); home && !home->empty() && fs::path(*home).is_absolute()) {
        return fs::path(*home) / home_suffix;
    }
    return std::nullopt;
}

}  // namespace

AppFolders resolve_app_folders(std::string_view identifier, const EnvironmentReader& environment,
                               std::optional<fs::path> executable) {
    AppFolders folders;
    if (auto base = base_folder(environment, "XDG_CONFIG_HOME", ".config"))
        folders.config = *base / std::string(identifier);
    if (auto base = base_folder(environment, "XDG_DATA_HOME", ".local/share"))
        folders.data = *base / std::string(identifier);
    if (executable && executable->has_parent_path()) folders.resource = executable->parent_path();
    return folders;
}

}  // namespace ozmira_halvo::platform::shell
