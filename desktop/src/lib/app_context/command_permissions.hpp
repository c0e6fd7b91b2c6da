// The permission tables of the shell's command groups: which shell commands a capability may
// allow or deny, group by group ("core:window", "opener", ...), and the default set each group
// offers as a whole. Built once with the application context, read-only afterwards, so any thread
// may read them without a lock. The grants resolved from them live in the command authority.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::lib::app_context {

// One grantable entry of a group: "allow-<command>" allows its one command, "deny-<command>"
// denies it; the opener's "allow-default-urls" allows no command but carries the URL scope.
struct CommandPermission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    // The JSON objects that make up the group's scope when the entry is granted; absent for every
    // entry but the opener's URL patterns.
    std::optional<std::vector<ozmira_shared::codec::Value>> allow_scope;
    // No entry carries a description; kept so that asking for one finds none.
    std::optional<std::string> description;
};

// The set a capability grants as "<group>:default": member identifiers in their fixed order (not
// sorted). Members of the "core" group's set name other groups' sets ("core:app:default").
struct DefaultPermissionSet {
    std::string identifier = "default";
    std::string description;
    std::vector<std::string> permissions;
};

struct CommandPermissionManifest {
    std::string group_key;
    // The name in command keys ("plugin:<name>|<command>"); empty for "core", which has no
    // commands.
    std::string group_name;
    DefaultPermissionSet default_set;
    // In ascending byte order of the identifier: every "allow-" entry before every "deny-" entry.
    std::vector<CommandPermission> permissions;

    const CommandPermission* find(std::string_view identifier) const;
};

// The fourteen manifests in ascending byte order of the group key.
class CommandPermissionManifests {
public:
    CommandPermissionManifests() = default;
    explicit CommandPermissionManifests(std::vector<CommandPermissionManifest> manifests);

    const CommandPermissionManifest* find(std::string_view group_key) const;
    std::span<const CommandPermissionManifest> manifests() const { return manifests_; }
    auto begin() const { return manifests_.begin(); }
    auto end() const { return manifests_.end(); }
    std::size_t size() const { return manifests_.size(); }

private:
    std::vector<CommandPermissionManifest> manifests_;
};

// The entry identifier of a command: "allow-" or "deny-" and the name with every "_" as "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The window group and the plug-in groups ("core:window", "opener", "process", "store",
// "updater"), then the shell's other built-in groups, whose "core" set names the window group's.
std::vector<CommandPermissionManifest> build_window_and_plugin_manifests();
std::vector<CommandPermissionManifest> build_core_manifests();

// Both, merged in group-key order.
CommandPermissionManifests build_command_permission_manifests();

}  // namespace ozmira_halvo::lib::app_context
