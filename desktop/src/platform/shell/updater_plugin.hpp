// The shell's updater plug-in: the page's side of an offered update. The program's own check
// ("check_signed_update") puts the update in the shell's resource table; the page then downloads
// it ("plugin:updater|download", progress on its channel), installs it ("plugin:updater|install")
// and releases it ("plugin:resources|close"). The plug-in's own feed check and its one-step
// download-and-install stay closed: no grant allows them, and they are refused here too, so an
// update reaches the page only through the program's trust rules.
//
// The work (the download, its verification, the installer) is the program's, handed in: the
// shell knows nothing of release addresses or signatures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace ozmira_halvo::platform::shell {

struct UpdaterPluginBackend {
    // Downloads and verifies the update `rid`; `send` carries each progress record (JSON) to the
    // page's channel; the responder answers null or the failure's text.
    std::function<void(std::uint64_t rid, std::function<void(std::string json)> send,
                       Responder responder)>
        download;
    // Hands the verified package of `rid` to the installer.
    std::function<void(std::uint64_t rid, Responder responder)> install;
};

ShellPlugin updater_plugin(Shell& shell, UpdaterPluginBackend backend);

}  // namespace ozmira_halvo::platform::shell
