// The resolved grants: the 116 shell command keys a page of the program may call, from any window,
// and nothing from a page of another origin; how many grants name each key; the opener's scope;
// and the label patterns.
#include "lib/app_context/command_authority.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/app_context/command_permissions.hpp"

namespace ozmira_halvo::app_context_test {
namespace {

namespace ac = lib::app_context;

// Built on the first call and shared afterwards. The scope test compares addresses inside it, so
// returning a fresh copy per call would break that comparison.
const ac::CommandAuthority& authority() {
    static const ac::CommandAuthority built =
        ac::CommandAuthority::resolve(ac::build_command_permission_manifests());
    return built;
}

// The keys of the granted permission sets, worked out from the manifests by hand: the default sets
// of the nine built-in groups, the window group's close, destroy and set_title, the web-view
// group's creation of a web-view window, the opener's, process's and store's sets, and the
// updater's download and install.
std::set<std::string> union_of_granted_sets() {
    // Kept in a local because find returns pointers into the manifests, which the lambda and the
    // loops read until the set is complete.
    const auto manifests = ac::build_command_permission_manifests();
    std::set<std::string> keys;
    // Turns one permission entry into call keys. Neither lookup is tested for null, so a group or
    // identifier added below has to exist in the tables.
    auto add = [&](std::string_view group_key, std::string_view identifier) {
        const auto* manifest = manifests.find(group_key);
        const auto* entry = manifest->find(identifier);
        // The key takes the group's short name, not its group key: "core:window" with
        // "allow-set-title" gives "plugin:window|set_title". An entry without commands, such as
        // the opener's "allow-default-urls", adds nothing.
        for (const auto& command : entry->allowed_commands)
            keys.insert("plugin:" + manifest->group_name + "|" + command);
    };
    // These twelve default sets give 8+4+5+22+8+1+12+4+28+2+2+14 = 110 keys; the opener counts two
    // because its third member has no command. The six single entries below bring the total to
    // 116.
    for (const char* group :
         {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
          "core:tray", "core:webview", "core:window", "opener", "process", "store"}) {
        for (const auto& member : manifests.find(group)->default_set.permissions)
            add(group, member);
    }
    add("core:window", "allow-close");
    add("core:window", "allow-destroy");
    add("core:window", "allow-set-title");
    add("core:webview", "allow-create-webview-window");
    add("updater", "allow-download");
    add("updater", "allow-install");
    return keys;
}

TEST(CommandAuthority, AllowsExactlyTheUnionOfTheGrantedSets) {
    std::set<std::string> allowed;
    std::size_t grants = 0;
    std::size_t single = 0;
    for (const auto& [key, list] : authority().allowed()) {
        allowed.insert(key);
        grants += list.size();
        if (list.size() == 1) ++single;
        for (const auto& grant : list) {
            // A grant has to be for local pages, with "*" as its one window pattern and no
            // web-view pattern. That is why the window label makes no difference in the next test.
            EXPECT_EQ(grant.origin, ac::PageOrigin::local) << key;
            EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"*"}) << key;
            EXPECT_TRUE(grant.webview_patterns.empty()) << key;
            EXPECT_FALSE(grant.scope_reference) << key;
        }
    }
    EXPECT_EQ(allowed.size(), 116U);
    EXPECT_EQ(allowed, union_of_granted_sets());
    // With 80 of the 116 keys granted once, 74 grants remain for 36 keys. As emit and listen have
    // three each, the other 34 have two.
    EXPECT_EQ(grants, 154U);
    EXPECT_EQ(single, 80U);
    for (const auto& [key, count] : std::initializer_list<std::pair<const char*, std::size_t>>{
             {"plugin:event|emit", 3},
             {"plugin:event|listen", 3},
             {"plugin:event|emit_to", 2},
             {"plugin:event|unlisten", 2},
             {"plugin:window|title", 2},
             {"plugin:window|close", 1},
             {"plugin:window|set_title", 1},
             {"plugin:webview|webview_size", 2},
             {"plugin:webview|create_webview_window", 1},
             {"plugin:app|version", 1}}) {
        EXPECT_EQ(authority().allowed().at(key).size(), count) << key;
    }
    EXPECT_TRUE(authority().denied().empty());
    EXPECT_TRUE(authority().command_scopes().empty());
    EXPECT_FALSE(authority().governs_own_commands());
    EXPECT_EQ(authority().manifests().size(), 14U);
}

TEST(CommandAuthority, EveryLocalWindowMayCallAGrantedKeyAndNoRemotePage) {
    const char* labels[] = {"login", "main", "popup-7-1700000000000", "strategy-contract-editor"};
    const char* granted[] = {
        "plugin:event|listen",    "plugin:event|unlisten",  "plugin:window|close",
        "plugin:app|version",     "plugin:app|name",        "plugin:updater|download",
        "plugin:updater|install", "plugin:resources|close", "plugin:process|exit",
        "plugin:opener|open_url", "plugin:store|get",       "plugin:window|set_title"};
    // Most of these are real commands left out of the grants. The updater's check is in that
    // group's default set, but only its download and install entries are granted. The last three
    // are a name without the plugin prefix, an empty command and a set's name used as a command.
    const char* refused[] = {"plugin:window|set_size",
                             "plugin:window|show",
                             "plugin:window|minimize",
                             "plugin:window|start_dragging",
                             "plugin:webview|create_webview",
                             "plugin:updater|check",
                             "plugin:updater|download_and_install",
                             "plugin:opener|open_path",
                             "plugin:app|app_hide",
                             "get_session",
                             "plugin:window|",
                             "plugin:core|default"};
    for (const char* label : labels) {
        for (const char* key : granted) {
            EXPECT_TRUE(authority().authorize(key, ac::PageOrigin::local, label)) << label << key;
            // The same key and label with only the origin changed, so a refusal here can come from
            // nothing but the origin.
            EXPECT_FALSE(authority().authorize(key, ac::PageOrigin::remote, label)) << label << key;
        }
        for (const char* key : refused) {
            EXPECT_FALSE(authority().authorize(key, ac::PageOrigin::local, label)) << label << key;
        }
    }
}

TEST(CommandAuthority, OnlyTheOpenersCommandsReceiveItsUrlScope) {
    ASSERT_EQ(authority().group_scopes().size(), 1U);
    const auto& opener = authority().group_scopes().at("opener");
    std::vector<std::string> patterns;
    for (const auto& object : opener.allow) patterns.push_back(object.find("url")->as_string());
    EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(opener.deny.empty());

    const auto open_url =
        authority().authorize("plugin:opener|open_url", ac::PageOrigin::local, "main");
    ASSERT_TRUE(open_url);
    ASSERT_EQ(open_url->scopes.size(), 1U);
    // Compared by address: the answer points at the authority's own scope object, so the authority
    // has to outlive an answer that is still in use.
    EXPECT_EQ(open_url->scopes[0], &opener);
    const auto version = authority().authorize("plugin:app|version", ac::PageOrigin::local, "main");
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->scopes.empty());
}

TEST(CommandAuthority, GlobPatternsMatchWholeLabels) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } rows[] = {
        {"*", "", true},
        {"*", "popup-7-1", true},
        {"popup-*", "popup-7-1", true},
        {"popup-*", "popup", false},
        {"*-1", "popup-7-1", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"**", "x", true},
        {"https://*", "https://", true},
        {"tel:*", "telnet://x", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ac::glob_match(row.pattern, row.text), row.matches)
            << row.pattern << " ~ " << row.text;
    }
}

}  // namespace
}  // namespace ozmira_halvo::app_context_test
