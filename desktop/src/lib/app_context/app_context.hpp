// The program's compiled-in configuration: who it is (name, version, application identifier,
// which also names its folders), and the settings of its shell plug-ins. Built from constants once
// at start-up, on a thread of its own, and read-only afterwards.
#pragma once

#include <map>
#include <string>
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

struct AppConfiguration {
    AppIdentity identity;
    // Section name -> JSON value: "runtime" (the packaged runtime identity) and "updater" (the
    // update feed and its signing key).
    std::map<std::string, ozmira_shared::codec::Value> plugin_settings;
};

struct AppContext {
    AppConfiguration config;

    // The plug-in settings section, or nothing when there is none by that exact name.
    const ozmira_shared::codec::Value* plugin_section(const std::string& name) const;
};

// Builds the context from constants. Throws only when memory runs out (the run sequence turns
// that into exit code 101).
AppContext build_app_context();

}  // namespace ozmira_halvo::lib::app_context
