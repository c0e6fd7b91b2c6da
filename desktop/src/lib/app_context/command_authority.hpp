// Which shell commands a page may call: the program's one capability ("default") resolved against
// the permission tables into a table of command keys ("plugin:<group>|<command>") and the grants
// that allow each, with the scopes that travel with a granted call. Built once with the context and
// read-only afterwards. The program's own commands are not governed here: every local page may
// call them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context/command_permissions.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::lib::app_context {

// Where the calling page comes from: the program's own front end, or anywhere else.
enum class PageOrigin : std::uint8_t { local, remote };

struct CommandGrant {
    PageOrigin origin = PageOrigin::local;
    // Glob patterns over window labels ("*": every window).
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    // An entry of the command scopes; no grant of this program has one.
    std::optional<std::uint64_t> scope_reference;
};

struct GrantScope {
    std::vector<ozmira_shared::codec::Value> allow;
    std::vector<ozmira_shared::codec::Value> deny;
};

// The scopes a granted call receives (its grant's own and its group's), or none when refused.
struct AuthorizedCall {
    std::vector<const GrantScope*> scopes;
};

class CommandAuthority {
public:
    CommandAuthority() = default;

    // The program's capability resolved through the manifests, which the authority keeps.
    static CommandAuthority resolve(CommandPermissionManifests manifests);

    // A page's call to `key`: allowed when a grant of the key applies to the calling page (its
    // origin) and window (its label); nothing when refused.
    std::optional<AuthorizedCall> authorize(std::string_view key, PageOrigin origin,
                                            std::string_view window_label) const;

    // Ordered by key.
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& allowed() const {
        return allowed_;
    }
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& denied() const {
        return denied_;
    }
    const std::map<std::uint64_t, GrantScope>& command_scopes() const { return command_scopes_; }
    const std::map<std::string, GrantScope, std::less<>>& group_scopes() const {
        return group_scopes_;
    }
    // Whether the program's own commands are governed too (they are not).
    bool governs_own_commands() const { return governs_own_commands_; }
    const CommandPermissionManifests& manifests() const { return manifests_; }

private:
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_;
    std::map<std::uint64_t, GrantScope> command_scopes_;
    std::map<std::string, GrantScope, std::less<>> group_scopes_;
    bool governs_own_commands_ = false;
    CommandPermissionManifests manifests_;
};

// "*" stands for any run of characters (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The permissions the program's capability grants, as "<group key>:<identifier>" (a group's whole
// default set as "<group key>:default").
std::vector<std::string_view> default_capability_permissions();

}  // namespace ozmira_halvo::lib::app_context
