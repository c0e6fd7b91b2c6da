/*
 * Runs the shell's windows on GTK and WebKitGTK and offers itself to the program as a loadable
 * module. make_webkit_backend builds a WebKitBackend and calls init, which must succeed before a
 * window is built; run_loop then turns GTK's loop, and other threads reach it through post. Pages
 * load through serve_file, their messages go to the listener through on_script_message, and
 * replies return as script through deliver_to. A message carries its page's number, which
 * deliver_to_page compares, so a reply to a replaced document is refused.
 */
#include "platform/webkit/webkit_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "ozmira_shared/platform/process_list.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/front_end_files.hpp"
#include "platform/shell/page_messages.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell_module.hpp"
#include "platform/shell/shell_module_build.hpp"

namespace ozmira_halvo::platform::webkit {
namespace sh = shell;
namespace fs = std::filesystem;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using sh::ShellResult;

namespace {

constexpr std::string_view kWebkitShellLog = "ozmira_halvo::platform::webkit";

// Looks for an entry such as /dev/dri/renderD128. With the error code given, a missing or
// unreadable folder acts as an empty one, so the answer is false and the shell draws in software.
bool has_gpu_render_node() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

bool of_our_origin(const char* uri) {
    if (uri == nullptr) return false;
    const std::string prefix = std::string(sh::kAppOrigin) + "/";
    return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// WebKit's helper processes this process started (its page, network and GPU processes), each held
// by a pidfd so that a number reused meanwhile is never signalled.
std::vector<int> helper_processes() {
    // The caller owns the descriptors in this list and must close each of them.
    std::vector<int> found;
    auto processes = ozmira_shared::platform::process_list::list_processes();
    // A failed listing counts as no helpers found, so the shutdown goes on without ending any.
    if (!processes) return found;
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const auto& process : *processes) {
        // Only direct children are of interest. A zombie has already ended, and without an
        // executable path the name cannot be checked.
        if (process.parent_pid != self || process.zombie || !process.executable_path) continue;
        const std::string file = fs::path(*process.executable_path).filename().string();
        // Both ends of the name are tested, which matches WebKitWebProcess and
        // WebKitNetworkProcess alike without a list of names.
        if (!file.starts_with("WebKit") || !file.ends_with("Process")) continue;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0U));
        // The process may have ended since the listing, or the kernel may lack the call; either
        // way it is passed over.
        if (fd < 0) continue;
        // Still ours once held: a number freed and given again since the listing is not.
        const auto again = ozmira_shared::platform::process_list::read_process(process.pid);
        if (again && again->parent_pid == self) {
            found.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    return found;
}

// Signal 0 delivers nothing and only tests whether the process can still be signalled, which
// end_helper_processes uses to see whether it was reaped.
bool signal_process(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U) == 0;
}

// Waits until each of `pidfds` has ended (its pidfd readable), at most until `until`; whether all
// have.
bool wait_ended(const std::vector<int>& pidfds, std::chrono::steady_clock::time_point until) {
    std::vector<pollfd> running;
    for (const int fd : pidfds) running.push_back({fd, POLLIN, 0});
    while (!running.empty()) {
        // The time left is worked out anew on each pass, so all the processes share one deadline:
        // with 2000 ms given and the first one ending after 300 ms, the next poll waits 1700 ms at
        // most. Less than 1 ms left is cut to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // An interrupted poll is tried again with the time that remains; any other failure is
        // reported as not ended.
        if (::poll(running.data(), running.size(), static_cast<int>(left.count())) < 0 &&
            errno != EINTR)
            return false;
        // Any event takes a descriptor off the list, an error on it included, so the loop cannot
        // spin on one that poll keeps reporting.
        std::erase_if(running, [](const pollfd& p) { return p.revents != 0; });
        for (auto& p : running) p.revents = 0;
    }
    return true;
}

// WebKit's helpers end by themselves only once they notice that this process has gone, a moment
// after it has, and then wait in the process table for whoever reaps them. The shell's loop is
// over and every page with it: they are asked to end now (made to after a grace period), and
// GLib, which watches the children WebKit started, reaps them, so that none outlives the program.
void end_helper_processes() {
    // The limits add up: a shutdown waits at most about 4.5 s, with 2 s after SIGTERM, 2 s after
    // SIGKILL and 500 ms for the reaping.
    constexpr auto kGrace = std::chrono::seconds(2);
    constexpr auto kReaped = std::chrono::milliseconds(500);
    const std::vector<int> helpers = helper_processes();
    if (helpers.empty()) return;
    // The result is ignored because a helper that ended by itself in the meantime refuses the
    // signal, which is just as good.
    for (const int fd : helpers) (void)signal_process(fd, SIGTERM);
    // Stays true only if all the helpers ended within the grace period after SIGTERM; the log line
    // at the end depends on it.
    bool asked = wait_ended(helpers, std::chrono::steady_clock::now() + kGrace);
    if (!asked) {
        // SIGKILL cannot be caught or put off. Helpers that did end on SIGTERM get it too, without
        // effect.
        for (const int fd : helpers) (void)signal_process(fd, SIGKILL);
        (void)wait_ended(helpers, std::chrono::steady_clock::now() + kGrace);
    }
    // A process reaped no longer takes a signal, not even the null one.
    const auto until = std::chrono::steady_clock::now() + kReaped;
    // An ended process still accepts signal 0 while it waits in the process table, so only the
    // failure with ESRCH proves that it was reaped.
    const auto reaped = [&] {
        return std::all_of(helpers.begin(), helpers.end(),
                           [](int fd) { return !signal_process(fd, 0) && errno == ESRCH; });
    };
    // Running out of time here is no error: the helpers have been dealt with, and the shutdown
    // simply stops waiting.
    while (!reaped() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Closed only now, as the reaping test above still signals through these descriptors.
    for (const int fd : helpers) ::close(fd);
    if (asked) {
        OZ_LOG_INFO(kWebkitShellLog, "[shell] WebKit's {} helper processes ended", helpers.size());
    } else {
        OZ_LOG_WARN(kWebkitShellLog,
                    "[shell] WebKit's helper processes did not end within {} s of being asked; "
                    "they were killed",
                    kGrace.count());
    }
}

class WebKitBackend;

// One top-level window with its web view. The signal handlers receive a bare pointer to this
// struct, so it must keep its address while they are connected; windows_ holds it by unique_ptr
// for that reason.
struct Window {
    WebKitBackend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Holds a reference of its own beside the view's, which destroy_window gives back.
    WebKitUserContentManager* content = nullptr;
    // The place and size last seen by on_configure, kept to tell a move from a resize. The
    // window's real geometry is asked of GTK instead.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Written by on_window_state and read by geometry.
    bool minimized = false;
    // The page the view shows now: numbered anew at each document the view commits (a reload, a
    // load after its web process ended), never at a change of the address's "#" part, which keeps
    // the document.
    sh::PageId page = 0;
};

// The methods use GTK and the window map without a lock, so they belong on the main thread. The
// exceptions are post and on_main_thread, which read only atomics here; GLib accepts new idle
// sources from any thread.
class WebKitBackend final : public sh::ShellBackend {
public:
    explicit WebKitBackend(const sh::ShellBackendSetup& setup)
        : files_(setup.files), script_hashes_(files_.script_hashes()) {
        if (setup.default_icon) {
            // The pixels are the program's own constant data: the image refers to them.
            const auto& icon = *setup.default_icon;
            // A pixel takes four bytes (RGBA) and rows have no padding, so an icon 32 pixels wide
            // has rows of 128 bytes. The null release function means that the pixels are not
            // owned: they must outlive the image.
            default_icon_ = gdk_pixbuf_new_from_data(
                icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
        }
    }

    ~WebKitBackend() override {
        // The windows go before the context because their views were made with it. Unlike
        // destroy_window, this tells no listener.
        for (auto& [label, window] : windows_) {
            if (window->window) gtk_widget_destroy(window->window);
        }
        windows_.clear();
        if (context_) g_object_unref(context_);
        if (default_icon_) g_object_unref(default_icon_);
    }

    // Must run before the first window is built. The choice of display backend counts only if it
    // is made before GTK opens the display.
    ozmira_shared::Result<void, std::string> init() {
        software_rendering_ = !has_gpu_render_node();
        if (software_rendering_) {
            // Read by the web and GPU processes WebKit starts, so they must be set before the first
            // web view exists; a value the user set is kept.
            ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
            ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        }
        // Window positions are the program's to set, which only X11 allows a client (a Wayland
        // session runs this shell through XWayland).
        gdk_set_allowed_backends("x11");
        // Unlike gtk_init, which ends the program when there is no display, this form lets the
        // failure go back to the caller as an error.
        if (!gtk_init_check(nullptr, nullptr)) return Err(std::string("cannot open the display"));
        context_ = webkit_web_context_new();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        // Has WebKit treat the scheme as a secure one, as it does https, and lets requests to it
        // follow the CORS rules.
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              std::string(sh::kAppScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(
            security, std::string(sh::kAppScheme).c_str());
        // The scheme is known only to this context, so a view has to be created with it to load
        // the program's pages. The handler keeps a bare pointer to this backend, with no release
        // function.
        webkit_web_context_register_uri_scheme(context_, std::string(sh::kAppScheme).c_str(),
                                               &WebKitBackend::serve_file, this, nullptr);
        return Ok;
    }

    std::string_view name() const override { return "webkit"; }

    void run_loop(sh::BackendListener& listener, std::function<void()> on_started) override {
        // Stored before the first job is posted, so that on_main_thread is already right when that
        // job asks.
        main_thread_.store(std::this_thread::get_id());
        listener_ = &listener;
        // Must be cleared before the post below, which drops jobs while the flag is set.
        quit_.store(false);
        // Posted instead of called, so that it runs inside the loop: gtk_main_quit has nothing to
        // end before gtk_main has begun.
        post(std::move(on_started));
        gtk_main();
        // Called after the loop has ended, as the pages cannot work without the processes it ends.
        end_helper_processes();
        listener_ = nullptr;
        main_thread_.store({});
    }

    void quit() override {
        // Raised before the loop is told to stop. A job posted from now on is destroyed unrun,
        // which lets a task waiting on its channel see that the shell has stopped.
        quit_.store(true);
        gtk_main_quit();
    }

    void post(std::function<void()> job) override {
        if (quit_.load()) return;
        // GLib carries a bare pointer, so the job moves to the heap. The release function below
        // deletes it whether the job ran or its source was removed first; the job's own callback
        // must not.
        auto* boxed = new std::function<void()>(std::move(job));
        // The priority is that of ordinary events, above the usual one for idle work, so a busy
        // interface does not hold the jobs back. G_SOURCE_REMOVE makes each job run once.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    bool on_main_thread() const override {
        // Outside run_loop the stored id is the empty one, which equals no running thread's, so
        // the answer is then false everywhere.
        return main_thread_.load() == std::this_thread::get_id();
    }

    // Returns at once. The callback runs when the user answers or closes the dialog, which needs a
    // running GTK loop.
    void show_startup_failure(const std::string& message, std::function<void()> closed) override {
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                   "%s", "Ozmira Halvo cannot start");
        // The message is passed as an argument to %s, so a percent sign in it is shown and not
        // read as a format.
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Ozmira Halvo");
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        // The callback runs before the dialog goes: destroying it releases the callback.
        auto* boxed = new std::function<void()>(std::move(closed));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint, gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                gtk_widget_destroy(GTK_WIDGET(shown));
            }),
            boxed,
            [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
            GConnectFlags(0));
        gtk_widget_show_all(dialog);
    }

    // Builds from the inside out: the content manager with its scripts, the view that uses it,
    // then the window around the view. The label enters windows_ and order_ only at the end, so a
    // failure leaves no half-built window behind.
    ShellResult<void> build_window(const sh::WindowSpec& spec,
                                   std::vector<std::string> init_scripts) override {
        if (windows_.count(spec.label))
            return Err("a window with label '" + spec.label + "' already exists");
        auto window = std::make_unique<Window>();
        window->backend = this;
        window->label = spec.label;

        window->content = webkit_user_content_manager_new();
        // The bridge's configuration is added first, so the scripts that follow find it in place;
        // scripts run in the order in which they were added.
        std::vector<std::string> scripts{
            sh::bridge_configuration_script(sh::BridgeConfig{spec.label, "webkit", std::nullopt})};
        for (auto& script : init_scripts) scripts.push_back(std::move(script));
        for (const auto& script : scripts) {
            // The two null lists set no address filter, so the script runs on whatever document
            // the top frame loads.
            WebKitUserScript* user_script = webkit_user_script_new(
                script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(window->content, user_script);
            // The manager took a reference of its own, so the one from the constructor is given
            // back.
            webkit_user_script_unref(user_script);
        }
        // Connected before the handler is registered, so that no message arrives while nobody
        // listens. The part after the colons must be the name registered below.
        g_signal_connect(window->content, "script-message-received::ozmira",
                         G_CALLBACK(&WebKitBackend::on_script_message), window.get());
        if (!webkit_user_content_manager_register_script_message_handler(window->content,
                                                                         "ozmira")) {
            g_object_unref(window->content);
            return Err(std::string("cannot register the page message handler"));
        }

        // Built through g_object_new because both the context and the content manager can be set
        // only at construction, and the plain constructors accept just one of them.
        window->view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", window->content, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(window->view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // Links that ask for a new window still come to on_decide_policy, which opens none.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // The policy is set per view and goes with the environment variables from init, which
        // reach WebKit's own processes.
        if (software_rendering_) {
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        g_signal_connect(window->view, "decide-policy",
                         G_CALLBACK(&WebKitBackend::on_decide_policy), window.get());
        g_signal_connect(window->view, "web-process-terminated",
                         G_CALLBACK(&WebKitBackend::on_process_terminated), window.get());
        g_signal_connect(window->view, "load-changed", G_CALLBACK(&WebKitBackend::on_load_changed),
                         window.get());
        // Gives the view a number before its first document commits, since 0 is never handed out.
        // For the first window this is 1, and its first document then gets 2.
        window->page = next_page_++;

        window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // A window built without a title shows its label instead.
        gtk_window_set_title(GTK_WINDOW(window->window),
                             (spec.title.empty() ? spec.label : spec.title).c_str());
        gtk_window_set_default_size(GTK_WINDOW(window->window), static_cast<int>(spec.width),
                                    static_cast<int>(spec.height));
        if (default_icon_) gtk_window_set_icon(GTK_WINDOW(window->window), default_icon_);
        if (spec.position) {
            gtk_window_move(GTK_WINDOW(window->window), static_cast<int>(spec.position->first),
                            static_cast<int>(spec.position->second));
        }
        // The container takes over the view's floating reference, so destroying the window later
        // lets go of the view as well.
        gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
        // Only the view is shown. The window itself stays hidden until show or set_focus is called
        // on it.
        gtk_widget_show(GTK_WIDGET(window->view));
        g_signal_connect(window->window, "delete-event", G_CALLBACK(&WebKitBackend::on_delete),
                         window.get());
        g_signal_connect(window->window, "focus-in-event", G_CALLBACK(&WebKitBackend::on_focus_in),
                         window.get());
        g_signal_connect(window->window, "focus-out-event",
                         G_CALLBACK(&WebKitBackend::on_focus_out), window.get());
        g_signal_connect(window->window, "configure-event",
                         G_CALLBACK(&WebKitBackend::on_configure), window.get());
        g_signal_connect(window->window, "window-state-event",
                         G_CALLBACK(&WebKitBackend::on_window_state), window.get());
        // Gives on_configure something to compare with, so a first event with the size asked for
        // is not reported as a resize. The position starts at 0, 0, so being placed anywhere else
        // counts as a move.
        window->width = static_cast<int>(spec.width);
        window->height = static_cast<int>(spec.height);

        // This only starts the load. What the page sends arrives later through the loop, when the
        // label is already registered.
        webkit_web_view_load_uri(window->view, sh::app_url_for_route(spec.route).c_str());
        order_.push_back(spec.label);
        // Moving the unique_ptr leaves the Window where it is, so the pointers given to the signal
        // handlers above stay valid.
        windows_.emplace(spec.label, std::move(window));
        return Ok;
    }

    bool has_window(std::string_view label) const override {
        return windows_.count(std::string(label)) > 0;
    }
    // The labels in the order of building, which the map, sorted by label, cannot give.
    std::vector<std::string> window_labels() const override { return order_; }

    ShellResult<void> destroy_window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return Err("window not found: " + std::string(label));
        // Taken out of the map first, so that anything called from here on no longer finds the
        // window, while this local keeps the struct alive to the end of the function.
        std::unique_ptr<Window> window = std::move(it->second);
        windows_.erase(it);
        order_.erase(std::remove(order_.begin(), order_.end(), window->label), order_.end());
        // The handlers go before the widgets do: destroying a window can raise further signals,
        // and those would reach a Window that is about to be freed.
        g_signal_handlers_disconnect_by_data(window->content, window.get());
        g_signal_handlers_disconnect_by_data(window->view, window.get());
        g_signal_handlers_disconnect_by_data(window->window, window.get());
        gtk_widget_destroy(window->window);
        g_object_unref(window->content);
        // Told last, when the window has gone and its label is free to be used again.
        if (listener_) listener_->on_destroyed(window->label);
        return Ok;
    }

    ShellResult<void> show(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        if (!gtk_widget_get_visible(w->window))
            OZ_LOG_INFO(kWebkitShellLog, "[shell] window '{}' shown", label);
        gtk_widget_show(w->window);
        return Ok;
    }

    ShellResult<void> hide(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        gtk_widget_hide(w->window);
        return Ok;
    }

    ShellResult<void> set_focus(std::string_view label) override {
        auto* w = find(label);
        if (!w) return missing(label);
        // Does more than move the focus: gtk_window_present also shows a hidden window and brings
        // back a minimized one.
        gtk_window_present(GTK_WINDOW(w->window));
        return Ok;
    }

    ShellResult<void> set_title(std::string_view label, std::string_view title) override {
        auto* w = find(label);
        if (!w) return missing(label);
        gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
        return Ok;
    }

    ShellResult<void> set_position(std::string_view label, double x, double y) override {
        auto* w = find(label);
        if (!w) return missing(label);
        // Fractions are cut off toward zero: 10.9 becomes 10 and -10.9 becomes -10.
        gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(x), static_cast<int>(y));
        return Ok;
    }

    ShellResult<void> set_size(std::string_view label, double width, double height) override {
        auto* w = find(label);
        if (!w) return missing(label);
        // GTK requires at least 1 by 1, so a width of 0.4, cut to 0, is raised to 1.
        gtk_window_resize(GTK_WINDOW(w->window), std::max(1, static_cast<int>(width)),
                          std::max(1, static_cast<int>(height)));
        return Ok;
    }

    ShellResult<void> set_maximized(std::string_view label, bool maximized) override {
        auto* w = find(label);
        if (!w) return missing(label);
        // This is a request to the window manager, carried out later or not at all, so geometry
        // may still report the old state right after it. Minimizing works the same way.
        if (maximized)
            gtk_window_maximize(GTK_WINDOW(w->window));
        else
            gtk_window_unmaximize(GTK_WINDOW(w->window));
        return Ok;
    }

    ShellResult<void> set_minimized(std::string_view label, bool minimized) override {
        auto* w = find(label);
        if (!w) return missing(label);
        if (minimized)
            gtk_window_iconify(GTK_WINDOW(w->window));
        else
            gtk_window_deiconify(GTK_WINDOW(w->window));
        return Ok;
    }

    ShellResult<void> set_enabled(std::string_view label, bool enabled) override {
        auto* w = find(label);
        if (!w) return missing(label);
        // An insensitive window keeps being drawn but receives no pointer or key events.
        gtk_widget_set_sensitive(w->window, enabled ? TRUE : FALSE);
        return Ok;
    }

    ShellResult<std::string> title(std::string_view label) const override {
        auto* w = find(label);
        if (!w) return missing(label);
        const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
        // GTK gives null for a window without a title, and a std::string must not be made from
        // null.
        return std::string(title ? title : "");
    }

    ShellResult<sh::WindowGeometry> geometry(std::string_view label) const override {
        auto* w = find(label);
        if (!w) return missing(label);
        sh::WindowGeometry g;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        // GTK counts in logical pixels already, so these values are not multiplied by the scale
        // factor, unlike those of current_monitor.
        gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
        g.x = x;
        g.y = y;
        g.width = width;
        g.height = height;
        g.scale_factor = gtk_widget_get_scale_factor(w->window);
        g.maximized = gtk_window_is_maximized(GTK_WINDOW(w->window));
        // Taken from the last state event, so it changes once the window manager has acted and not
        // at the call of set_minimized.
        g.minimized = w->minimized;
        g.visible = gtk_widget_get_visible(w->window);
        g.focused = gtk_window_is_active(GTK_WINDOW(w->window));
        g.enabled = gtk_widget_get_sensitive(w->window);
        return g;
    }

    ShellResult<std::optional<sh::MonitorInfo>> current_monitor(
        std::string_view label) const override {
        auto* w = find(label);
        if (!w) return missing(label);
        GdkDisplay* display = gtk_widget_get_display(w->window);
        GdkWindow* gdk_window = gtk_widget_get_window(w->window);
        // A window that was never shown may have no GdkWindow yet, so the primary monitor is taken
        // for it. X11 does not always name a primary one; the first monitor is the last resort.
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                         : gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        // With no monitor at all the call still succeeds, with an empty value.
        if (!monitor) return std::optional<sh::MonitorInfo>();
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        // GDK gives the area in logical pixels while MonitorInfo wants physical ones: 1280 by 720
        // at scale 2 becomes 2560 by 1440.
        return std::optional<sh::MonitorInfo>(
            sh::MonitorInfo{static_cast<double>(area.width) * scale,
                            static_cast<double>(area.height) * scale, static_cast<double>(scale)});
    }

    void choose_save_place(std::string_view label, const sh::SavePlaceRequest& request,
                           sh::SavePlaceChosen chosen) override {
        // An unknown label is no error here: the dialog then opens without a parent window.
        auto* w = find(label);
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, w ? GTK_WINDOW(w->window) : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
        GtkFileFilter* filter = gtk_file_filter_new();
        if (request.extension.empty()) {
            gtk_file_filter_set_name(filter, "All Files");
            gtk_file_filter_add_pattern(filter, "*");
        } else {
            // The extension comes without its dot: pdf gives a filter shown as PDF that matches
            // *.pdf. The cast to unsigned char is needed because toupper is undefined for negative
            // values.
            std::string shown = request.extension;
            for (auto& c : shown)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            gtk_file_filter_set_name(filter, shown.c_str());
            gtk_file_filter_add_pattern(filter, ("*." + request.extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
        // The callback is released with the dialog, after it ran once.
        auto* boxed = new sh::SavePlaceChosen(std::move(chosen));
        g_object_set_data_full(G_OBJECT(dialog), "ozmira-save-chosen", boxed, [](gpointer data) {
            delete static_cast<sh::SavePlaceChosen*>(data);
        });
        g_signal_connect(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* shown, gint response, gpointer) {
                auto* answer = static_cast<sh::SavePlaceChosen*>(
                    g_object_get_data(G_OBJECT(shown), "ozmira-save-chosen"));
                // Stays empty when the user cancels, or when the chooser has no local file name to
                // give; the callback hears of both in the same way.
                std::optional<std::filesystem::path> place;
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(shown))) {
                        place = std::filesystem::path(file);
                        g_free(file);
                    }
                }
                if (answer && *answer) {
                    // Moved out and cleared before it runs, so a second response would find
                    // nothing to call.
                    auto run = std::move(*answer);
                    *answer = nullptr;
                    run(std::move(place));
                }
                // Gives back the reference from gtk_file_chooser_native_new, which no parent
                // widget takes over. Freeing the dialog also deletes the boxed callback, so this
                // has to come after the call.
                g_object_unref(shown);
            }),
            nullptr);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    ShellResult<std::string> raw_url(std::string_view label) const override {
        auto* w = find(label);
        if (!w) return missing(label);
        const char* uri = webkit_web_view_get_uri(w->view);
        // The view has no address before its first load, which gives an empty string.
        return std::string(uri ? uri : "");
    }

    ShellResult<void> deliver(std::string_view label, const std::string& text) override {
        auto* w = find(label);
        if (!w) return missing(label);
        return deliver_to(*w, text);
    }

    ShellResult<void> deliver_to_page(std::string_view label, sh::PageId page,
                                      const std::string& text) override {
        auto* w = find(label);
        if (!w) return missing(label);
        // Numbers change on the main thread too, in on_load_changed, so this one cannot change
        // before the text is handed over. After a reload turned page 2 into page 3, a reply for
        // page 2 ends here.
        if (w->page != page) return Err("the page of window '" + std::string(label) + "' is gone");
        return deliver_to(*w, text);
    }

private:
    static ShellResult<void> deliver_to(const Window& w, const std::string& text) {
        // The address is read at the moment of sending. An about:blank document, which
        // on_decide_policy lets through, therefore receives nothing.
        if (!of_our_origin(webkit_web_view_get_uri(w.view)))
            return Err("the page of window '" + w.label + "' is not one of the program's pages");
        // The text becomes part of the script as it stands, so it must be one complete JSON value.
        // The guard in front skips a document without the bridge, and the message is then lost
        // without an error.
        const std::string script =
            "window.__OZMIRA_SHELL__&&window.__OZMIRA_SHELL__.__receive(" + text + ");";
        // No callback is given, so Ok means that the script was handed to the view, not that the
        // page has handled it.
        webkit_web_view_evaluate_javascript(w.view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return Ok;
    }

    // The pointer is good only until the window is destroyed, so callers use it at once and do not
    // keep it.
    Window* find(std::string_view label) const {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }
    static ozmira_shared::Unexpected<std::string> missing(std::string_view label) {
        return Err("window not found: " + std::string(label));
    }

    // ---- the URI scheme ----------------------------------------------------------------------

    static void serve_file(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<WebKitBackend*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        auto fail = [request](int code, const char* text) {
            // WebKit keeps its own copy of the error, which is why this one is freed right away.
            GError* error = g_error_new_literal(G_IO_ERROR, code, text);
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        };
        // The handler is registered for the whole scheme, so an address with another host under it
        // arrives here as well.
        if (!of_our_origin(uri)) {
            fail(G_IO_ERROR_PERMISSION_DENIED, "unknown host");
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        // The path excludes the query, so an address ending in /popup?layoutKey=a asks for /popup.
        auto file = self->files_.read(path ? path : "/");
        if (!file) {
            fail(file.error() == sh::FrontEndFileError::Refused ? G_IO_ERROR_PERMISSION_DENIED
                                                                : G_IO_ERROR_NOT_FOUND,
                 "not found");
            return;
        }
        const gsize size = file->content.size();
        // g_bytes_new copies the content, so WebKit can go on reading after file has gone. The
        // stream then holds the bytes and the response holds the stream, and each local reference
        // is dropped once it is handed on.
        GBytes* bytes = g_bytes_new(file->content.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        // WebKit takes the bare media type here; a parameter (the charset) makes it unknown.
        const std::string media_type = file->content_type.substr(0, file->content_type.find(';'));
        webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Headers given here replace the response's own, the content type included.
        soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
        soup_message_headers_append(
            headers, "Content-Security-Policy",
            sh::content_security_policy(std::nullopt, std::nullopt, self->script_hashes_).c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    // ---- signals -----------------------------------------------------------------------------

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
        auto* window = static_cast<Window*>(data);
        auto* self = window->backend;
        // The check is made for each message, against the address the view has now, so a document
        // from elsewhere in the same view is not heard.
        if (!self->listener_ || !of_our_origin(webkit_web_view_get_uri(window->view))) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Other values are dropped before the conversion to text, which could run the page's own
        // toString.
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        std::string message(text ? text : "");
        g_free(text);
        // The page's number is read at arrival and travels with the message, so the reply can
        // later be matched by deliver_to_page.
        self->listener_->on_page_message(window->label, window->page, std::move(message));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* window = static_cast<Window*>(data);
        // Has to come first: the cast below holds for navigations and new windows only. FALSE
        // leaves the response to WebKit's own handling.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        const std::string target = uri ? uri : "";
        // A request for a new window fails this test even for one of the program's own addresses,
        // so only the view's own navigation is let through.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            (of_our_origin(uri) || target == "about:blank")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The view stays on its page whatever follows; the rest only decides whether the target
        // goes to the desktop instead.
        webkit_policy_decision_ignore(decision);
        if (target.rfind("file:", 0) == 0) {
            // What the web view does with a file dropped outside the page's own drop handlers:
            // load it in place of the page. A local file is not one of the program's pages; the
            // page's own drag and drop is untouched.
            OZ_LOG_WARN(kWebkitShellLog, "[shell] a file dropped on window '{}' was not loaded",
                        window->label);
            return TRUE;
        }
        // Both the user's gesture and the listener's consent are needed: a click on a link may
        // open it outside, while a script that changes the address by itself is only logged.
        if (webkit_navigation_action_is_user_gesture(action) && window->backend->listener_ &&
            window->backend->listener_->may_open_externally(target)) {
            if (auto opened = sh::open_with_desktop(target); !opened) {
                OZ_LOG_WARN(kWebkitShellLog, "[opener] could not start the desktop's handler: {}",
                            opened.error());
            }
        } else {
            OZ_LOG_WARN(kWebkitShellLog,
                        "[shell] refused a navigation away from the program's pages");
        }
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new document: what answers the one before goes to nobody.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        // The number changes at the commit and not when the load starts, so the old document still
        // gets its replies while the new one is being fetched.
        auto* window = static_cast<Window*>(data);
        window->page = window->backend->next_page_++;
    }

    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
        auto* window = static_cast<Window*>(data);
        // The page's number is left alone here; the next document that commits brings a new one.
        OZ_LOG_ERROR(kWebkitShellLog, "[shell] the web process of window '{}' ended ({})",
                     window->label,
                     reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
        if (window->backend->listener_)
            window->backend->listener_->on_page_process_ended(window->label);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        // The shell decides; it destroys the window itself when the close goes ahead.
        if (window->backend->listener_)
            window->backend->listener_->on_close_requested(window->label);
        // TRUE keeps GTK from destroying the window, which is what it does by default on this
        // event.
        return TRUE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        if (window->backend->listener_)
            window->backend->listener_->on_focus_changed(window->label, true);
        // FALSE passes the event on to GTK, which needs it for its own tracking of the focus.
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        if (window->backend->listener_)
            window->backend->listener_->on_focus_changed(window->label, false);
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        auto* listener = window->backend->listener_;
        // GTK sends this event for moves and resizes alike, so the old values are compared before
        // they are overwritten. A 1200 by 800 window last seen at 0, 0 that now reports 50, 30
        // with the same size gives on_moved only; an event that changes nothing is silent.
        const bool moved = event->x != window->x || event->y != window->y;
        const bool resized = event->width != window->width || event->height != window->height;
        window->x = event->x;
        window->y = event->y;
        window->width = event->width;
        window->height = event->height;
        if (listener && moved) listener->on_moved(window->label);
        if (listener && resized) listener->on_resized(window->label);
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        // Tests the whole new state and not the mask of changed bits, so the flag stays right when
        // some other bit caused the event.
        window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return FALSE;
    }

    // Must stay declared before script_hashes_: members are built in this order, and the hashes
    // are read from the files.
    sh::FrontEndFiles files_;
    const std::vector<std::string_view> script_hashes_;
    GdkPixbuf* default_icon_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    bool software_rendering_ = false;
    // The number of the next page a window's view commits (main thread).
    sh::PageId next_page_ = 1;
    // Atomic because post reads it from other threads while the main thread sets it.
    std::atomic<bool> quit_{false};
    std::atomic<std::thread::id> main_thread_{};
    // Not owned, and set only while run_loop runs. The handlers test it for null because GTK can
    // raise signals before and after that.
    sh::BackendListener* listener_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    // Lists the same labels as windows_, in the order of building; build_window and destroy_window
    // must change both together.
    std::vector<std::string> order_;
};

}  // namespace

ozmira_shared::Result<std::unique_ptr<sh::ShellBackend>, std::string> make_webkit_backend(
    const sh::ShellBackendSetup& setup) {
    auto backend = std::make_unique<WebKitBackend>(setup);
    // When init fails, the backend is destroyed on return. Its destructor copes with that, as it
    // tests the context and the icon for null.
    if (auto ready = backend->init(); !ready) return Err(std::move(ready).error());
    return std::unique_ptr<sh::ShellBackend>(std::move(backend));
}

}  // namespace ozmira_halvo::platform::webkit

namespace {

ozmira_halvo::platform::shell::ShellResult<
    std::unique_ptr<ozmira_halvo::platform::shell::ShellBackend>>
make_webkit_module_backend(const ozmira_halvo::platform::shell::ShellBackendSetup& setup) {
    return ozmira_halvo::platform::webkit::make_webkit_backend(setup);
}

// The build is compiled into the table, so the program can compare it with its own before it calls
// anything in the module that depends on matching classes.
constexpr ozmira_halvo::platform::shell::ShellModule kWebKitShellModule{
    ozmira_halvo::platform::shell::kShellModuleBuild, &make_webkit_module_backend};

}  // namespace

// What the program looks up when it loads this module (shell_module.hpp).
extern "C" [[gnu::visibility("default")]] const ozmira_halvo::platform::shell::ShellModule*
ozmira_shell_module() {
    // The table is static and the module is never unloaded, so the pointer stays valid until the
    // program ends.
    return &kWebKitShellModule;
}
