// The program's compiled-in configuration: who it is, how the shell treats its pages, where the
// build takes the front end from, the packaging icons, and the settings of its shell plug-ins.
// Built from constants once at start-up (the feed's host and the update signing key are build
// settings) and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::lib::app_context {

struct AppIdentity {
    std::string product_name;
    std::string main_program_name;
    std::string version;
    // Reverse-domain identifier; names the program's configuration and data folders.
    std::string identifier;
};

// A window opened from configuration. The program declares none: it opens every window itself,
// beginning with the Login window.
struct DeclaredWindow {
    std::string label;
    std::string url;
};

// How pages reach the back end: directly, or through an isolation page between them and the shell.
enum class PagePattern { plain, isolation };

struct ApplicationSection {
    std::vector<DeclaredWindow> windows;
    // None: the shell sets the pages' policy itself (with a nonce for the scripts it injects);
    // the configuration adds none of its own.
    std::optional<std::string> content_security_policy;
    std::optional<std::string> development_content_security_policy;
    bool freeze_prototype = false;
    bool keep_page_security_policy_unamended = false;
    // Pages reading files from the user's disk: off, with an empty list of allowed paths.
    bool asset_protocol = false;
    std::vector<std::string> asset_protocol_scope;
    PagePattern pattern = PagePattern::plain;
    // Capabilities named by identifier; none given inline.
    std::vector<std::string> capability_references;
    std::vector<std::pair<std::string, std::string>> extra_response_headers;
    std::optional<std::string> tray_icon;
    // Every page receives the shell's page-side interface and the plug-ins' as globals.
    bool shell_global_object = true;
    bool macos_private_interfaces = false;
    bool identifier_as_linux_app_id = false;
};

// The development server's address, parsed when the record is built. The program never loads it:
// its pages come from the files compiled into it.
struct DevServerAddress {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
};

struct BuildSection {
    DevServerAddress dev_server;
    // The front end's build output, relative to the desktop program's project folder.
    std::string front_end_dist;
    std::optional<std::string> runner;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_packaging_command;
    std::optional<std::vector<std::string>> features;
    std::vector<std::string> additional_watch_folders;
};

// Data for the packaging step; nothing reads it while the program runs.
struct WindowsVersionResource {
    std::string file_version;
    std::string product_version;
    std::array<std::uint16_t, 4> fixed_version{};
    std::string file_description;
    std::string product_name;
    std::string company_name;
};

struct PackagingSection {
    bool active = true;
    // Relative to the desktop program's project folder, in packaging order.
    std::vector<std::string> icons;
    // The Windows installer's way to the web-view runtime: the downloaded bootstrapper, silently.
    std::string webview_install_mode;
    bool webview_install_silent = true;
    WindowsVersionResource version_resource;
};

struct AppConfiguration {
    AppIdentity identity;
    ApplicationSection application;
    BuildSection build;
    PackagingSection packaging;
    // Section name -> JSON value: "runtime" (the packaged runtime identity) and "updater" (the
    // update feed and its signing key). No other section exists.
    std::map<std::string, ozmira_shared::codec::Value> plugin_settings;
};

// The feed's path on the release host; the feed address is "https://" + the build's release host
// + this path.
inline constexpr std::string_view kUpdateFeedPath = "/halvo/v3/vkm-terminal/vesk/latest.json";

// Fills the record in its fixed order. Throws std::invalid_argument when the development address
// does not parse as a URL (which the fixed value never does).
AppConfiguration build_app_configuration();

// The release host and the update signing key this program was built with (build settings).
std::string_view built_release_host();
std::string_view built_updater_pubkey();

}  // namespace ozmira_halvo::lib::app_context
