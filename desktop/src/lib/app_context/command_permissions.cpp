#include "lib/app_context/command_permissions.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ozmira_halvo::lib::app_context {
namespace codec = ozmira_shared::codec;

namespace {

// Each group is written once as its command names and its default set; the entries follow from
// the names by the identifier rule, so the tables cannot drift from it. The command lists are in
// byte order (checked below), which for names of lower-case letters and "_" is also the byte order
// of their identifiers.
template <std::size_t N>
using Names = std::array<std::string_view, N>;

template <std::size_t N>
constexpr bool names_sorted(const Names<N>& names) {
    return std::adjacent_find(names.begin(), names.end(),
                              [](std::string_view a, std::string_view b) { return !(a < b); }) ==
           names.end();
}

constexpr Names<15> kCoreAppCommands{"app_hide",
                                     "app_show",
                                     "bundle_type",
                                     "default_window_icon",
                                     "fetch_data_store_identifiers",
                                     "identifier",
                                     "name",
                                     "register_listener",
                                     "remove_data_store",
                                     "remove_listener",
                                     "set_app_theme",
                                     "set_dock_visibility",
                                     "shell_version",
                                     "supports_multiple_windows",
                                     "version"};
constexpr Names<8> kCoreAppDefault{"allow-version",         "allow-name",
                                   "allow-shell-version",   "allow-identifier",
                                   "allow-bundle-type",     "allow-register-listener",
                                   "allow-remove-listener", "allow-supports-multiple-windows"};

constexpr Names<4> kCoreEventCommands{"emit", "emit_to", "listen", "unlisten"};
constexpr Names<4> kCoreEventDefault{"allow-listen", "allow-unlisten", "allow-emit",
                                     "allow-emit-to"};

constexpr Names<5> kCoreImageCommands{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr Names<5> kCoreImageDefault{"allow-new", "allow-from-bytes", "allow-from-path",
                                     "allow-rgba", "allow-size"};

constexpr Names<22> kCoreMenuCommands{"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
constexpr Names<22> kCoreMenuDefault{"allow-new",
                                     "allow-append",
                                     "allow-prepend",
                                     "allow-insert",
                                     "allow-remove",
                                     "allow-remove-at",
                                     "allow-items",
                                     "allow-get",
                                     "allow-popup",
                                     "allow-create-default",
                                     "allow-set-as-app-menu",
                                     "allow-set-as-window-menu",
                                     "allow-text",
                                     "allow-set-text",
                                     "allow-is-enabled",
                                     "allow-set-enabled",
                                     "allow-set-accelerator",
                                     "allow-set-as-windows-menu-for-nsapp",
                                     "allow-set-as-help-menu-for-nsapp",
                                     "allow-is-checked",
                                     "allow-set-checked",
                                     "allow-set-icon"};

constexpr Names<8> kCorePathCommands{"basename", "dirname",   "extname", "is_absolute",
                                     "join",     "normalize", "resolve", "resolve_directory"};
constexpr Names<8> kCorePathDefault{
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr Names<1> kCoreResourcesCommands{"close"};
constexpr Names<1> kCoreResourcesDefault{"allow-close"};

constexpr Names<12> kCoreTrayCommands{"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
constexpr Names<12> kCoreTrayDefault{"allow-new",
                                     "allow-get-by-id",
                                     "allow-remove-by-id",
                                     "allow-set-icon",
                                     "allow-set-menu",
                                     "allow-set-tooltip",
                                     "allow-set-title",
                                     "allow-set-visible",
                                     "allow-set-temp-dir-path",
                                     "allow-set-icon-as-template",
                                     "allow-set-icon-with-as-template",
                                     "allow-set-show-menu-on-left-click"};

constexpr Names<18> kCoreWebviewCommands{"clear_all_browsing_data",
                                         "create_webview",
                                         "create_webview_window",
                                         "get_all_webviews",
                                         "internal_toggle_devtools",
                                         "print",
                                         "reparent",
                                         "set_webview_auto_resize",
                                         "set_webview_background_color",
                                         "set_webview_focus",
                                         "set_webview_position",
                                         "set_webview_size",
                                         "set_webview_zoom",
                                         "webview_close",
                                         "webview_hide",
                                         "webview_position",
                                         "webview_show",
                                         "webview_size"};
constexpr Names<4> kCoreWebviewDefault{"allow-get-all-webviews", "allow-webview-position",
                                       "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr Names<78> kCoreWindowCommands{"activity_name",
                                        "available_monitors",
                                        "center",
                                        "close",
                                        "create",
                                        "current_monitor",
                                        "cursor_position",
                                        "destroy",
                                        "get_all_windows",
                                        "hide",
                                        "inner_position",
                                        "inner_size",
                                        "internal_toggle_maximize",
                                        "is_always_on_top",
                                        "is_closable",
                                        "is_decorated",
                                        "is_enabled",
                                        "is_focused",
                                        "is_fullscreen",
                                        "is_maximizable",
                                        "is_maximized",
                                        "is_minimizable",
                                        "is_minimized",
                                        "is_resizable",
                                        "is_visible",
                                        "maximize",
                                        "minimize",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "request_user_attention",
                                        "scale_factor",
                                        "scene_identifier",
                                        "set_always_on_bottom",
                                        "set_always_on_top",
                                        "set_background_color",
                                        "set_badge_count",
                                        "set_badge_label",
                                        "set_closable",
                                        "set_content_protected",
                                        "set_cursor_grab",
                                        "set_cursor_icon",
                                        "set_cursor_position",
                                        "set_cursor_visible",
                                        "set_decorations",
                                        "set_effects",
                                        "set_enabled",
                                        "set_focus",
                                        "set_focusable",
                                        "set_fullscreen",
                                        "set_icon",
                                        "set_ignore_cursor_events",
                                        "set_max_size",
                                        "set_maximizable",
                                        "set_min_size",
                                        "set_minimizable",
                                        "set_overlay_icon",
                                        "set_position",
                                        "set_progress_bar",
                                        "set_resizable",
                                        "set_shadow",
                                        "set_simple_fullscreen",
                                        "set_size",
                                        "set_size_constraints",
                                        "set_skip_taskbar",
                                        "set_theme",
                                        "set_title",
                                        "set_title_bar_style",
                                        "set_visible_on_all_workspaces",
                                        "show",
                                        "start_dragging",
                                        "start_resize_dragging",
                                        "theme",
                                        "title",
                                        "toggle_maximize",
                                        "unmaximize",
                                        "unminimize"};
constexpr Names<28> kCoreWindowDefault{
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize"};

constexpr Names<3> kOpenerCommands{"open_path", "open_url", "reveal_item_in_dir"};
constexpr Names<3> kOpenerDefault{"allow-open-url", "allow-reveal-item-in-dir",
                                  "allow-default-urls"};
// The links the opener may hand to the system: mail, telephone and web addresses.
constexpr Names<4> kOpenerDefaultUrls{"mailto:*", "tel:*", "http://*", "https://*"};

constexpr Names<2> kProcessCommands{"exit", "restart"};
constexpr Names<2> kProcessDefault{"allow-exit", "allow-restart"};

constexpr Names<14> kStoreCommands{"clear", "delete", "entries", "get",   "get_store",
                                   "has",   "keys",   "length",  "load",  "reload",
                                   "reset", "save",   "set",     "values"};
constexpr Names<14> kStoreDefault{
    "allow-load",    "allow-get-store", "allow-set",    "allow-get",  "allow-has",
    "allow-delete",  "allow-clear",     "allow-reset",  "allow-keys", "allow-values",
    "allow-entries", "allow-length",    "allow-reload", "allow-save"};

constexpr Names<4> kUpdaterCommands{"check", "download", "download_and_install", "install"};
constexpr Names<4> kUpdaterDefault{"allow-check", "allow-download", "allow-install",
                                   "allow-download-and-install"};

// The "core" group has no command of its own: its set gathers the built-in groups' sets.
constexpr Names<9> kCoreDefault{
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

static_assert(names_sorted(kCoreAppCommands) && names_sorted(kCoreEventCommands) &&
              names_sorted(kCoreImageCommands) && names_sorted(kCoreMenuCommands) &&
              names_sorted(kCorePathCommands) && names_sorted(kCoreResourcesCommands) &&
              names_sorted(kCoreTrayCommands) && names_sorted(kCoreWebviewCommands) &&
              names_sorted(kCoreWindowCommands) && names_sorted(kOpenerCommands) &&
              names_sorted(kProcessCommands) && names_sorted(kStoreCommands) &&
              names_sorted(kUpdaterCommands));

bool by_identifier(const CommandPermission& a, const CommandPermission& b) {
    return a.identifier < b.identifier;
}

template <std::size_t C, std::size_t D>
CommandPermissionManifest derive_manifest(std::string group_key, std::string group_name,
                                          const Names<C>& commands, const Names<D>& default_set) {
    CommandPermissionManifest manifest;
    manifest.group_key = std::move(group_key);
    manifest.group_name = std::move(group_name);
    manifest.default_set.permissions.assign(default_set.begin(), default_set.end());
    manifest.permissions.reserve(2 * C + 1);
    for (std::string_view command : commands) {
        CommandPermission allow;
        allow.identifier = permission_identifier("allow-", command);
        allow.allowed_commands.emplace_back(command);
        manifest.permissions.push_back(std::move(allow));
    }
    for (std::string_view command : commands) {
        CommandPermission deny;
        deny.identifier = permission_identifier("deny-", command);
        deny.denied_commands.emplace_back(command);
        manifest.permissions.push_back(std::move(deny));
    }
    return manifest;
}

CommandPermissionManifest opener_manifest() {
    CommandPermissionManifest manifest =
        derive_manifest("opener", "opener", kOpenerCommands, kOpenerDefault);
    CommandPermission urls;
    urls.identifier = "allow-default-urls";
    std::vector<codec::Value> scope;
    for (std::string_view pattern : kOpenerDefaultUrls) {
        codec::Value object = codec::Value::object();
        object.set("url", pattern);
        scope.push_back(std::move(object));
    }
    urls.allow_scope = std::move(scope);
    manifest.permissions.push_back(std::move(urls));
    std::sort(manifest.permissions.begin(), manifest.permissions.end(), by_identifier);
    return manifest;
}

}  // namespace

std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    identifier.append(command);
    std::replace(identifier.begin() + static_cast<std::ptrdiff_t>(prefix.size()), identifier.end(),
                 '_', '-');
    return identifier;
}

const CommandPermission* CommandPermissionManifest::find(std::string_view identifier) const {
    auto it = std::lower_bound(permissions.begin(), permissions.end(), identifier,
                               [](const CommandPermission& entry, std::string_view key) {
                                   return entry.identifier < key;
                               });
    return it != permissions.end() && it->identifier == identifier ? &*it : nullptr;
}

CommandPermissionManifests::CommandPermissionManifests(
    std::vector<CommandPermissionManifest> manifests)
    : manifests_(std::move(manifests)) {
    std::sort(manifests_.begin(), manifests_.end(),
              [](const CommandPermissionManifest& a, const CommandPermissionManifest& b) {
                  return a.group_key < b.group_key;
              });
}

const CommandPermissionManifest* CommandPermissionManifests::find(
    std::string_view group_key) const {
    auto it = std::lower_bound(manifests_.begin(), manifests_.end(), group_key,
                               [](const CommandPermissionManifest& manifest, std::string_view key) {
                                   return manifest.group_key < key;
                               });
    return it != manifests_.end() && it->group_key == group_key ? &*it : nullptr;
}

std::vector<CommandPermissionManifest> build_window_and_plugin_manifests() {
    std::vector<CommandPermissionManifest> manifests;
    manifests.push_back(
        derive_manifest("core:window", "window", kCoreWindowCommands, kCoreWindowDefault));
    manifests.push_back(opener_manifest());
    manifests.push_back(derive_manifest("process", "process", kProcessCommands, kProcessDefault));
    manifests.push_back(derive_manifest("store", "store", kStoreCommands, kStoreDefault));
    manifests.push_back(derive_manifest("updater", "updater", kUpdaterCommands, kUpdaterDefault));
    return manifests;
}

std::vector<CommandPermissionManifest> build_core_manifests() {
    std::vector<CommandPermissionManifest> manifests;
    manifests.push_back(derive_manifest("core", "", Names<0>{}, kCoreDefault));
    manifests.push_back(derive_manifest("core:app", "app", kCoreAppCommands, kCoreAppDefault));
    manifests.push_back(
        derive_manifest("core:event", "event", kCoreEventCommands, kCoreEventDefault));
    manifests.push_back(
        derive_manifest("core:image", "image", kCoreImageCommands, kCoreImageDefault));
    manifests.push_back(derive_manifest("core:menu", "menu", kCoreMenuCommands, kCoreMenuDefault));
    manifests.push_back(derive_manifest("core:path", "path", kCorePathCommands, kCorePathDefault));
    manifests.push_back(derive_manifest("core:resources", "resources", kCoreResourcesCommands,
                                        kCoreResourcesDefault));
    manifests.push_back(derive_manifest("core:tray", "tray", kCoreTrayCommands, kCoreTrayDefault));
    manifests.push_back(
        derive_manifest("core:webview", "webview", kCoreWebviewCommands, kCoreWebviewDefault));
    return manifests;
}

CommandPermissionManifests build_command_permission_manifests() {
    std::vector<CommandPermissionManifest> manifests = build_window_and_plugin_manifests();
    std::vector<CommandPermissionManifest> core = build_core_manifests();
    manifests.insert(manifests.end(), std::make_move_iterator(core.begin()),
                     std::make_move_iterator(core.end()));
    return CommandPermissionManifests(std::move(manifests));
}

}  // namespace ozmira_halvo::lib::app_context
