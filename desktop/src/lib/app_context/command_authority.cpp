#include "lib/app_context/command_authority.hpp"

#include <array>
#include <stdexcept>

namespace ozmira_halvo::lib::app_context {

namespace {

// The capability "default": every built-in group's default set, the window group's again with its
// close, destroy and set_title (a page titles its own window, the shell checks), the web-view
// group's again with the creation of a web-view window, the event group's again with emit and
// listen, the opener's, process's and store's sets, and of the updater only download and install
// (the update check is the program's own command).
constexpr std::array<std::string_view, 15> kDefaultCapability{
    "core:default",
    "core:event:default",
    "core:event:allow-emit",
    "core:event:allow-listen",
    "core:window:default",
    "core:window:allow-close",
    "core:window:allow-destroy",
    "core:window:allow-set-title",
    "core:webview:default",
    "core:webview:allow-create-webview-window",
    "opener:default",
    "process:default",
    "store:default",
    "updater:allow-download",
    "updater:allow-install",
};

std::string command_key(std::string_view group_name, std::string_view command) {
    std::string key = "plugin:";
    key.append(group_name).append("|").append(command);
    return key;
}

CommandGrant local_grant_for_every_window() {
    CommandGrant grant;
    grant.origin = PageOrigin::local;
    grant.window_patterns = {"*"};
    return grant;
}

class CapabilityResolver {
public:
    CapabilityResolver(const CommandPermissionManifests& manifests,
                       std::map<std::string, std::vector<CommandGrant>, std::less<>>& allowed,
                       std::map<std::string, std::vector<CommandGrant>, std::less<>>& denied,
                       std::map<std::string, GrantScope, std::less<>>& group_scopes)
        : manifests_(manifests), allowed_(allowed), denied_(denied), group_scopes_(group_scopes) {}

    // "<group key>:<identifier>"; "<group key>:default" stands for the group's default set.
    void grant(std::string_view reference) {
        const auto colon = reference.rfind(':');
        if (colon == std::string_view::npos) throw unknown(reference);
        const CommandPermissionManifest* manifest = manifests_.find(reference.substr(0, colon));
        if (manifest == nullptr) throw unknown(reference);
        const std::string_view identifier = reference.substr(colon + 1);
        if (identifier == manifest->default_set.identifier) {
            for (const std::string& member : manifest->default_set.permissions) {
                // The "core" set names other groups' sets; the others name their own entries.
                if (member.find(':') != std::string::npos) {
                    grant(member);
                } else {
                    grant_entry(*manifest, member);
                }
            }
            return;
        }
        grant_entry(*manifest, identifier);
    }

private:
    void grant_entry(const CommandPermissionManifest& manifest, std::string_view identifier) {
        const CommandPermission* entry = manifest.find(identifier);
        if (entry == nullptr) throw unknown(manifest.group_key + ":" + std::string(identifier));
        for (const std::string& command : entry->allowed_commands) {
            allowed_[command_key(manifest.group_name, command)].push_back(
                local_grant_for_every_window());
        }
        for (const std::string& command : entry->denied_commands) {
            denied_[command_key(manifest.group_name, command)].push_back(
                local_grant_for_every_window());
        }
        if (entry->allow_scope) {
            GrantScope& scope = group_scopes_[manifest.group_name];
            scope.allow.insert(scope.allow.end(), entry->allow_scope->begin(),
                               entry->allow_scope->end());
        }
    }

    static std::logic_error unknown(std::string_view reference) {
        return std::logic_error("the capability names an unknown permission " +
                                std::string(reference));
    }

    const CommandPermissionManifests& manifests_;
    std::map<std::string, std::vector<CommandGrant>, std::less<>>& allowed_;
    std::map<std::string, std::vector<CommandGrant>, std::less<>>& denied_;
    std::map<std::string, GrantScope, std::less<>>& group_scopes_;
};

bool grant_applies(const CommandGrant& grant, PageOrigin origin, std::string_view window_label) {
    if (grant.origin != PageOrigin::local || origin != PageOrigin::local) return false;
    for (const std::string& pattern : grant.window_patterns) {
        if (glob_match(pattern, window_label)) return true;
    }
    // The shell has one web view per window, labelled as its window.
    for (const std::string& pattern : grant.webview_patterns) {
        if (glob_match(pattern, window_label)) return true;
    }
    return false;
}

// The group name of a command key: "plugin:<group>|<command>".
std::string_view group_of_key(std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix)) return {};
    key.remove_prefix(prefix.size());
    return key.substr(0, key.find('|'));
}

}  // namespace

std::vector<std::string_view> default_capability_permissions() {
    return {kDefaultCapability.begin(), kDefaultCapability.end()};
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with one back-tracking point: linear in practice, never exponential.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

CommandAuthority CommandAuthority::resolve(CommandPermissionManifests manifests) {
    CommandAuthority authority;
    CapabilityResolver resolver(manifests, authority.allowed_, authority.denied_,
                                authority.group_scopes_);
    for (std::string_view reference : kDefaultCapability) resolver.grant(reference);
    authority.manifests_ = std::move(manifests);
    return authority;
}

std::optional<AuthorizedCall> CommandAuthority::authorize(std::string_view key, PageOrigin origin,
                                                          std::string_view window_label) const {
    if (auto denied = denied_.find(key); denied != denied_.end()) {
        for (const CommandGrant& grant : denied->second) {
            if (grant_applies(grant, origin, window_label)) return std::nullopt;
        }
    }
    auto allowed = allowed_.find(key);
    if (allowed == allowed_.end()) return std::nullopt;
    for (const CommandGrant& grant : allowed->second) {
        if (!grant_applies(grant, origin, window_label)) continue;
        AuthorizedCall call;
        if (grant.scope_reference) {
            if (auto scope = command_scopes_.find(*grant.scope_reference);
                scope != command_scopes_.end()) {
                call.scopes.push_back(&scope->second);
            }
        }
        if (auto scope = group_scopes_.find(group_of_key(key)); scope != group_scopes_.end()) {
            call.scopes.push_back(&scope->second);
        }
        return call;
    }
    return std::nullopt;
}

}  // namespace ozmira_halvo::lib::app_context
