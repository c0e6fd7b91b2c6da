// The headless shell backend: the same windows, commands and events as the WebKit shell, without
// a display. Windows are records (label, page, place, visibility); their pages run only when a
// browser attaches one over the loopback attach server (attach_server.hpp), which is how tests
// drive the real front end in headless Chromium.
//
// Each window built is announced on standard output with the address that attaches a page to it:
//     [shell] headless window 'login': open http://127.0.0.1:PORT/?window=login&token=...#/login
// The address carries the window's own attach token (made fresh each time a window is built; it
// opens no other window); it is printed for the user who started the program and never written to
// the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_context/front_end_assets.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/shell_backend.hpp"

namespace ozmira_halvo::platform::headless {

// "[shell] headless window '<label>': open <address> in a browser to attach its page"
void print_attach_address(const std::string& label, const std::string& page_url);

using SavePlace = std::function<std::optional<std::filesystem::path>(
    const std::string& label, const shell::SavePlaceRequest& request)>;

// The save dialog's stand-in that a person running the program headless needs: every file goes
// into `folder` (made, private to the user, when it is missing) under its suggested name, or under
// the first free one of "name (1).ext", "name (2).ext", ... when a file of that name exists or the
// name was handed out before, so that no file is ever replaced. None when the folder cannot be
// made or the name is no plain file name. Called on the main thread only.
SavePlace save_in_folder(std::filesystem::path folder);

struct HeadlessOptions {
    // The front end's files: the compiled-in ones, or else a built folder (the shell's tests);
    // neither: pages cannot be attached (windows still work).
    std::shared_ptr<const lib::app_context::FrontendAssetProvider> front_end_assets;
    std::optional<std::filesystem::path> front_end_root;
    // The attach server's port on 127.0.0.1; 0 picks a free one.
    std::uint16_t attach_port = 0;
    // Told the attach address of every window built; by default it is printed on standard output.
    std::function<void(const std::string& label, const std::string& page_url)> announce =
        print_attach_address;
    // Where a file a page saves goes, standing in for the save dialog the shell cannot show
    // (asked each time, on the main thread); none: the user cancelled. Unset: the user's downloads
    // folder (`save_in_folder` of `shell::resolve_downloads_folder`).
    SavePlace save_place;
};

ozmira_shared::Result<std::unique_ptr<shell::ShellBackend>, std::string> make_headless_backend(
    HeadlessOptions options);

}  // namespace ozmira_halvo::platform::headless
