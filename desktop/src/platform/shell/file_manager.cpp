// The file manager asked over the session bus; GLib's headers stay in this file (see the
// desktop's CMakeLists.txt).
#include <gio/gio.h>

#include "platform/shell/plugins.hpp"

namespace ozmira_halvo::platform::shell {

using ozmira_shared::Err;

namespace {

constexpr gint kRevealCallTimeoutMs = 5'000;

}  // namespace

ozmira_shared::Result<void, std::string> reveal_item_in_dir(const std::filesystem::path& file) {
    // The file manager's own interface selects the file in its folder; without a file manager on
    // the session bus, the folder alone is opened.
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::string why = error != nullptr ? error->message : "not an absolute path";
        if (error != nullptr) g_error_free(error);
        return Err(std::move(why));
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus != nullptr) {
        const gchar* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kRevealCallTimeoutMs, nullptr, nullptr);
        if (reply != nullptr) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return {};
    return open_with_desktop(file.parent_path().string());
}

}  // namespace ozmira_halvo::platform::shell
