// The least WebKitGTK program that shows a page: one window, one web view, one inline page whose
// script tells the program it ran (as the Login page's command does). Prints "shown" then.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::puts("shown");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::shown", G_CALLBACK(on_page_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "shown");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(
        WEBKIT_WEB_VIEW(view),
        "<!doctype html><html><body><p>Login</p><script>"
        "window.webkit.messageHandlers.shown.postMessage('');</script></body></html>",
        "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
