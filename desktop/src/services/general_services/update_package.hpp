// The page commands of an offered update, behind the shell's updater plug-in: the package
// downloaded into the application data folder ("updates/"), verified against the configured key
// and the signature the feed gave before it takes its name there, then handed to the installer.
// A package that fails its check is deleted and never reaches the installer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/updater_plugin.hpp"
#include "services/general_services/release_service.hpp"

namespace ozmira_halvo::services::general_services {

// Downloads `update` into `folder`, sending Started, Progress and Finished records through `send`;
// the verified package's path, or the failure's text.
boost::asio::awaitable<ozmira_shared::Result<std::filesystem::path, std::string>>
download_offered_update(OfferedUpdate& update, std::filesystem::path folder,
                        std::function<void(std::string json)> send);

// Runs `runner` with the package as its one argument (no shell between) and waits for it:
// "no installer for this platform" without one, else its failure.
ozmira_shared::Result<void, std::string> run_update_installer(std::string_view runner,
                                                              const std::filesystem::path& package);

// A headless run's installer in place of the build's (tests only; set by the program's run).
struct UpdateInstallerOverride {
    std::string program;
};

platform::shell::UpdaterPluginBackend update_package_backend(platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::general_services
