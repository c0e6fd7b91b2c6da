// The permission tables of the shell's command groups: the size of every group, the byte orders
// iteration must keep, the identifier rule over every entry, and what each default set holds.
#include "lib/app_context/command_permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace ozmira_halvo::app_context_test {
namespace {

namespace ac = lib::app_context;

// One shared object for the whole program run. Several tests compare the addresses of groups and
// entries, which only works while they all look into the same tables.
const ac::CommandPermissionManifests& manifests() {
    static const ac::CommandPermissionManifests built = ac::build_command_permission_manifests();
    return built;
}

// An unknown key throws with its name instead of returning null, so a misspelled group fails the
// test with a readable message. The reference points into the shared tables.
const ac::CommandPermissionManifest& group(std::string_view key) {
    const ac::CommandPermissionManifest* manifest = manifests().find(key);
    if (manifest == nullptr) throw std::runtime_error("no group " + std::string(key));
    return *manifest;
}

// Copies the identifiers in iteration order, without sorting, so that the order itself can be
// tested.
std::vector<std::string> identifiers(const ac::CommandPermissionManifest& manifest) {
    std::vector<std::string> out;
    for (const auto& entry : manifest.permissions) out.push_back(entry.identifier);
    return out;
}

// The commands a group's default set allows.
std::set<std::string> default_commands(const ac::CommandPermissionManifest& manifest) {
    std::set<std::string> out;
    for (const auto& member : manifest.default_set.permissions) {
        // Resolves each member inside the same group. A member that names another group's set, as
        // those of "core" do, is not found and is skipped. The opener's three members give two
        // commands, since "allow-default-urls" allows none.
        const ac::CommandPermission* entry = manifest.find(member);
        if (entry == nullptr) continue;
        out.insert(entry->allowed_commands.begin(), entry->allowed_commands.end());
    }
    return out;
}

// One row of the size table. There are two entries per command, one allow and one deny, except for
// the opener: its three commands give six entries, and the URL scope entry makes seven.
struct GroupSize {
    const char* key;
    // The short name used in call keys; it is empty for "core", which has no commands of its own.
    const char* name;
    std::size_t commands;
    std::size_t entries;
    std::size_t default_members;
};

TEST(CommandPermissions, EveryGroupHasItsCountsInGroupKeyOrder) {
    const GroupSize table[] = {
        {"core", "", 0, 0, 9},
        {"core:app", "app", 15, 30, 8},
        {"core:event", "event", 4, 8, 4},
        {"core:image", "image", 5, 10, 5},
        {"core:menu", "menu", 22, 44, 22},
        {"core:path", "path", 8, 16, 8},
        {"core:resources", "resources", 1, 2, 1},
        {"core:tray", "tray", 12, 24, 12},
        {"core:webview", "webview", 18, 36, 4},
        {"core:window", "window", 78, 156, 28},
        {"opener", "opener", 3, 7, 3},
        {"process", "process", 2, 4, 2},
        {"store", "store", 14, 28, 14},
        {"updater", "updater", 4, 8, 4},
    };
    // Has to stop the test on a mismatch, because the loop below moves the iterator once per row
    // without testing for the end.
    ASSERT_EQ(manifests().size(), std::size(table));
    auto it = manifests().begin();
    for (const GroupSize& row : table) {
        SCOPED_TRACE(row.key);
        // Also fatal: one group out of place would shift every later row onto the wrong manifest
        // and bury the real cause.
        ASSERT_EQ(it->group_key, row.key) << "group-key order";
        // Lookup by key and iteration must reach the same object, not two equal ones.
        EXPECT_EQ(&group(row.key), &*it);
        EXPECT_EQ(it->group_name, row.name);
        std::set<std::string> commands;
        for (const auto& entry : it->permissions) {
            // Only allow entries fill this list, so the deny twins add nothing and the set's size
            // is the number of commands.
            commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
        }
        EXPECT_EQ(commands.size(), row.commands);
        EXPECT_EQ(it->permissions.size(), row.entries);
        EXPECT_EQ(it->default_set.permissions.size(), row.default_members);
        // Compares plain bytes. Equal neighbours would pass here; a duplicate identifier is caught
        // by the address check in the identifier rule test.
        EXPECT_TRUE(std::is_sorted(
            it->permissions.begin(), it->permissions.end(),
            [](const auto& a, const auto& b) { return a.identifier < b.identifier; }));
        ++it;
    }
    // Lookup takes the full group key only: neither a longer name nor the bare short name finds
    // "core:window".
    EXPECT_EQ(manifests().find("core:windows"), nullptr);
    EXPECT_EQ(manifests().find("window"), nullptr);
}

TEST(CommandPermissions, IterationKeepsIdentifierByteOrder) {
    EXPECT_EQ(
        identifiers(group("core:event")),
        (std::vector<std::string>{"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten",
                                  "deny-emit", "deny-emit-to", "deny-listen", "deny-unlisten"}));
    EXPECT_EQ(identifiers(group("opener")),
              (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                        "allow-reveal-item-in-dir", "deny-open-path",
                                        "deny-open-url", "deny-reveal-item-in-dir"}));

    // Gives the index of an identifier, or the number of entries when it is absent.
    auto position = [](std::string_view key, std::string_view identifier) {
        auto ids = identifiers(group(key));
        return std::find(ids.begin(), ids.end(), identifier) - ids.begin();
    };
    // Pairs where byte order is easy to get wrong. A name comes before its own extension,
    // "maximizable" before "maximized" because 'a' is below 'e', and "set-size-constraints" before
    // "set-skip-taskbar" because 'i' is below 'k'. The last row is the seam between the allow and
    // the deny entries.
    const struct {
        const char* key;
        std::vector<const char*> in_order;
    } orders[] = {
        {"core:menu", {"allow-remove", "allow-remove-at"}},
        {"core:tray",
         {"allow-set-icon", "allow-set-icon-as-template", "allow-set-icon-with-as-template"}},
        {"core:window", {"allow-is-maximizable", "allow-is-maximized"}},
        {"core:window", {"allow-set-size", "allow-set-size-constraints", "allow-set-skip-taskbar"}},
        {"core:app", {"allow-version", "deny-app-hide"}},
    };
    for (const auto& row : orders) {
        for (std::size_t i = 1; i < row.in_order.size(); ++i) {
            // Asks for direct neighbours, not just the right order. An absent first name gives the
            // size plus one, which no position can equal, so a missing identifier fails too.
            EXPECT_EQ(position(row.key, row.in_order[i - 1]) + 1,
                      position(row.key, row.in_order[i]))
                << row.key << ": " << row.in_order[i - 1] << " then " << row.in_order[i];
        }
    }
    EXPECT_EQ(identifiers(group("core:app")).front(), "allow-app-hide");

    for (const auto& [key, commands] :
         {std::pair{"core:window", 78U}, std::pair{"core:app", 15U}}) {
        const auto ids = identifiers(group(key));
        ASSERT_EQ(ids.size(), 2 * commands) << key;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // All allow entries come before all deny entries. For the window group, indexes 0 to
            // 77 are allow and 78 to 155 are deny.
            EXPECT_TRUE(ids[i].starts_with(i < commands ? "allow-" : "deny-"))
                << key << " " << ids[i];
        }
    }
}

// The identifier rule over every entry of every group: "allow-" + C' allows exactly C, its
// "deny-" twin denies exactly C, and nothing carries a description or a scope but the opener's
// URL patterns.
TEST(CommandPermissions, EveryEntryFollowsTheIdentifierRule) {
    // Counts the entries that went through the whole rule, so that an empty or shortened table
    // cannot pass unnoticed.
    std::size_t checked = 0;
    for (const auto& manifest : manifests()) {
        SCOPED_TRACE(manifest.group_key);
        EXPECT_EQ(manifest.default_set.identifier, "default");
        EXPECT_TRUE(manifest.default_set.description.empty());
        for (const auto& entry : manifest.permissions) {
            SCOPED_TRACE(entry.identifier);
            EXPECT_FALSE(entry.description);
            // Finding the entry under its own identifier must give this very object, which also
            // rules out a second entry of the same name in the group.
            EXPECT_EQ(manifest.find(entry.identifier), &entry);
            // The one entry that carries a scope and no command; the rule below would fail on it,
            // so it is checked separately after the loop.
            if (entry.identifier == "allow-default-urls") continue;
            EXPECT_FALSE(entry.allow_scope);
            // A name with neither prefix is treated as a deny entry here and then fails the
            // comparison with the rebuilt identifier.
            const bool allow = entry.identifier.starts_with("allow-");
            const auto& commands = allow ? entry.allowed_commands : entry.denied_commands;
            // Fatal because the lines below read the first element.
            ASSERT_EQ(commands.size(), 1U);
            EXPECT_TRUE((allow ? entry.denied_commands : entry.allowed_commands).empty());
            EXPECT_EQ(entry.identifier,
                      ac::permission_identifier(allow ? "allow-" : "deny-", commands[0]));
            // Identifiers write the underscores of a command as hyphens, as in "emit_to" and
            // "allow-emit-to". With no hyphen in any command, two commands of a group cannot end
            // up with the same identifier.
            EXPECT_EQ(commands[0].find('-'), std::string::npos);
            // Its twin stands for the same command.
            const std::string twin =
                ac::permission_identifier(allow ? "deny-" : "allow-", commands[0]);
            const ac::CommandPermission* other = manifest.find(twin);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(allow ? other->denied_commands : other->allowed_commands, commands);
            ++checked;
        }
        // A default set names allow entries of its own group, or, in "core", other groups' sets.
        for (const auto& member : manifest.default_set.permissions) {
            EXPECT_FALSE(member.starts_with("deny-")) << member;
            if (manifest.group_key == "core") {
                ASSERT_TRUE(member.ends_with(":default")) << member;
                // Cuts at the last colon because the group key has one of its own:
                // "core:path:default" becomes "core:path".
                EXPECT_NE(manifests().find(member.substr(0, member.rfind(':'))), nullptr) << member;
            } else {
                EXPECT_NE(manifest.find(member), nullptr) << member;
            }
        }
    }
    // The groups have 186 commands in all, with two entries each. The tables hold 373 entries, and
    // the skipped URL entry accounts for the difference.
    EXPECT_EQ(checked, 372U);

    const ac::CommandPermission* urls = group("opener").find("allow-default-urls");
    ASSERT_NE(urls, nullptr);
    // The entry permits nothing by itself; it only supplies the URL patterns that limit the
    // opener's commands.
    EXPECT_TRUE(urls->allowed_commands.empty());
    EXPECT_TRUE(urls->denied_commands.empty());
    ASSERT_TRUE(urls->allow_scope);
    std::vector<std::string> patterns;
    for (const auto& object : *urls->allow_scope) {
        // Each pattern object has the "url" key and no other, so a further restriction added
        // beside it would show up here.
        ASSERT_EQ(object.as_object().size(), 1U);
        patterns.push_back(object.find("url")->as_string());
    }
    EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(CommandPermissions, IdentifiersAreLocalToTheirGroup) {
    for (const char* key : {"core:image", "core:menu", "core:tray"}) {
        const ac::CommandPermission* entry = group(key).find("allow-new");
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->allowed_commands, std::vector<std::string>{"new"});
    }
    // The same identifier in two groups is two separate entries, each standing for its own group's
    // "new" command.
    EXPECT_NE(group("core:menu").find("allow-new"), group("core:tray").find("allow-new"));
    EXPECT_EQ(group("updater").find("allow-exit"), nullptr);
    // "core" lists other groups' sets in its default set but has no entries, so find gives null
    // with or without the "core:" prefix.
    EXPECT_EQ(group("core").find("app:default"), nullptr);
    EXPECT_EQ(group("core").find("core:app:default"), nullptr);
    EXPECT_TRUE(group("core").permissions.empty());
}

// Unlike the entries, the members of a default set are not sorted. "allow-version" comes first in
// the app group's set although it is the last allow entry by bytes, so sorting these lists would
// fail the test.
TEST(CommandPermissions, DefaultSetsHoldTheirMembersInTheirOwnOrder) {
    EXPECT_EQ(group("core").default_set.permissions,
              (std::vector<std::string>{
                  "core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(group("core:event").default_set.permissions,
              (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit",
                                        "allow-emit-to"}));
    EXPECT_EQ(group("opener").default_set.permissions,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                        "allow-default-urls"}));
    EXPECT_EQ(group("updater").default_set.permissions,
              (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                        "allow-download-and-install"}));
    EXPECT_EQ(group("core:app").default_set.permissions.front(), "allow-version");

    // Samples from both sides of each set. The commands in the third column exist in their groups
    // but need a grant of their own, as the window's close and destroy get in the authority's
    // tests.
    const struct {
        const char* key;
        std::vector<const char*> allowed;
        std::vector<const char*> not_allowed;
    } rows[] = {
        {"core:window",
         {"title", "internal_toggle_maximize", "is_maximized"},
         {"close", "destroy", "show", "set_focus", "set_size", "start_dragging"}},
        {"core:webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
         {"create_webview_window", "create_webview", "webview_close", "set_webview_zoom"}},
        {"core:app",
         {"version", "name", "shell_version"},
         {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
          "remove_data_store", "set_app_theme", "set_dock_visibility"}},
        {"opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
        {"updater", {"check", "download", "install", "download_and_install"}, {}},
        {"process", {"exit", "restart"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const auto granted = default_commands(group(row.key));
        for (const char* command : row.allowed) EXPECT_TRUE(granted.count(command)) << command;
        for (const char* command : row.not_allowed) EXPECT_FALSE(granted.count(command)) << command;
    }
    // These groups' sets allow every command they have.
    for (const char* key : {"core:event", "core:image", "core:menu", "core:path", "core:resources",
                            "core:tray", "store"}) {
        // Half the entries are allow entries with one command each, so the menu group's 44 entries
        // must give 22 commands. The opener could not be listed here: it has an odd entry and its
        // set leaves out open_path.
        EXPECT_EQ(default_commands(group(key)).size(), group(key).permissions.size() / 2) << key;
    }
    EXPECT_EQ(default_commands(group("core:window")).size(), 28U);
}

}  // namespace
}  // namespace ozmira_halvo::app_context_test
