// The program's compiled-in context: the configuration and the permission tables of the shell's
// command groups. Built once at start-up, on a thread of its own, and read-only afterwards, so any
// thread may read it without a lock.
#pragma once

#include <string>

#include "lib/app_context/app_configuration.hpp"
#include "lib/app_context/command_permissions.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::lib::app_context {

struct AppContext {
    AppConfiguration config;
    CommandPermissionManifests permission_manifests;

    // The plug-in settings section, or nothing when there is none by that exact name.
    const ozmira_shared::codec::Value* plugin_section(const std::string& name) const;
};

// Builds the configuration first, then the permission tables. Throws when memory runs out or a
// fixed literal does not parse (the run sequence turns either into exit code 101).
AppContext build_app_context();

}  // namespace ozmira_halvo::lib::app_context
