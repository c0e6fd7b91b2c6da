// The program's compiled-in context: the configuration, the package information, the command
// authority (with the permission tables it was resolved from) and what the shell gives every
// window. Built once at start-up, on a thread of its own, and read-only afterwards, so any thread
// may read it without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/app_context/app_configuration.hpp"
#include "lib/app_context/command_authority.hpp"
#include "lib/app_context/command_permissions.hpp"
#include "lib/app_context/default_window_icon.hpp"
#include "lib/app_context/front_end_assets.hpp"
#include "lib/app_context/page_scripts.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::lib::app_context {

struct PackageVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    std::string text() const;
};

// "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros; throws std::invalid_argument
// on anything else.
PackageVersion parse_package_version(std::string_view text);

// What the shell answers for the program's name and version ("plugin:app|name", "|version").
struct AppPackageInfo {
    std::string name;
    PackageVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    AppConfiguration config;
    AppPackageInfo package;
    // The icon of every window given none of its own (the compiled-in pixels, not a copy).
    WindowIcon default_window_icon;
    CommandAuthority authority;
    // The front end's files the shells serve pages from.
    std::shared_ptr<const FrontendAssetProvider> assets;
    // What every page runs before its own scripts, in this order: the shell's page-side interface,
    // then the opener's, process's, store's and updater's (page_scripts.hpp).
    std::span<const std::string_view> page_scripts;

    // The plug-in settings section, or nothing when there is none by that exact name.
    const ozmira_shared::codec::Value* plugin_section(const std::string& name) const;
    const CommandPermissionManifests& permission_manifests() const { return authority.manifests(); }
};

// Builds the configuration first, then the asset provider over `assets` (start-up hands it the
// compiled-in table; none: no pages), the package information, and the permission tables with the
// authority resolved from them; the page scripts last. Reads no file, environment or network.
// Throws when memory runs out or a fixed literal does not parse (the run sequence turns either into
// exit code 101).
AppContext build_app_context(FrontendAssetTable assets = {});

}  // namespace ozmira_halvo::lib::app_context
