// What a toolkit must provide to be a shell: an event loop on the main thread, windows by label,
// and a way to hand text messages to a window's page and receive them from it.
//
// Everything that does not depend on the toolkit (plug-ins, command dispatch, events, channels,
// exit and restart, calls from other threads) lives once in `Shell` (shell.hpp), which drives a
// backend. A backend's window operations are called on the main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context/default_window_icon.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/front_end_files.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::platform::shell {

template <class T>
using ShellResult = ozmira_shared::Result<T, std::string>;

// What the user is asked when a page saves a file: the suggested name, and the extension whose
// one file type the dialog offers (empty: every file).
struct SavePlaceRequest {
    std::string suggested_name;
    std::string extension;
};

// Called once with the place the user chose, or none when they cancelled.
using SavePlaceChosen = std::function<void(std::optional<std::filesystem::path>)>;

// What a toolkit backend is made with: the front end's files it serves, and the icon of every
// window given none of its own (none: the toolkit's own).
struct ShellBackendSetup {
    FrontEndFiles files;
    std::optional<lib::app_context::WindowIcon> default_icon;
};

// What the backend reports to the shell, on the main thread.
struct BackendListener {
    virtual ~BackendListener() = default;
    // A page of the window sent a message (the text form of the page protocol, see
    // page_messages.hpp).
    virtual void on_page_message(const std::string& label, PageId page, std::string text) = 0;
    // The user asked to close the window; the shell decides and calls `destroy_window` itself.
    virtual void on_close_requested(const std::string& label) = 0;
    // The window is gone (after `destroy_window`, or taken away by the toolkit).
    virtual void on_destroyed(const std::string& label) = 0;
    virtual void on_focus_changed(const std::string& label, bool focused) = 0;
    // The process that ran the window's page ended.
    virtual void on_page_process_ended(const std::string& label) = 0;
    // The window's page lost its channel to the program (a headless page's websocket closed, and
    // no other page took the window meanwhile); a page may attach to the window again.
    virtual void on_page_detached(const std::string& label) = 0;
    virtual void on_moved(const std::string& label) = 0;
    virtual void on_resized(const std::string& label) = 0;
    // Whether a link the user followed out of the program's pages may go to the desktop's handler:
    // the opener's rule (its grant's address patterns).
    virtual bool may_open_externally(std::string_view url) const = 0;
};

class ShellBackend {
public:
    virtual ~ShellBackend() = default;

    // "webkit" or "headless".
    virtual std::string_view name() const = 0;

    // Runs the event loop on the calling (main) thread until `quit`. `on_started` runs once, on
    // the loop, as soon as the loop turns.
    virtual void run_loop(BackendListener& listener, std::function<void()> on_started) = 0;
    // Ends the loop; callable on the main thread.
    virtual void quit() = 0;
    // Runs `job` on the loop. Any thread; never blocks; jobs run in the order they were posted.
    virtual void post(std::function<void()> job) = 0;
    virtual bool on_main_thread() const = 0;

    // Tells the user in a window of its own why the program cannot start (`message`), and runs
    // `closed` on the loop once that window is closed. Main thread only. A backend that shows no
    // windows of its own runs `closed` at once.
    virtual void show_startup_failure(const std::string& message, std::function<void()> closed) {
        (void)message;
        closed();
    }

    // Asks the user where a file of window `label` goes. Main thread only; `chosen` runs once, on
    // the main thread, perhaps after this returns (a dialog waits for the user). A backend without
    // a way to ask answers none at once.
    virtual void choose_save_place(std::string_view label, const SavePlaceRequest& request,
                                   SavePlaceChosen chosen) {
        (void)label;
        (void)request;
        chosen(std::nullopt);
    }

    // Window operations, main thread only. `init_scripts`: the page scripts, then the window's own;
    // the backend runs its bridge's configuration script before them.
    virtual ShellResult<void> build_window(const WindowSpec& spec,
                                           std::vector<std::string> init_scripts) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    // In the order the windows were built.
    virtual std::vector<std::string> window_labels() const = 0;
    virtual ShellResult<void> destroy_window(std::string_view label) = 0;
    virtual ShellResult<void> show(std::string_view label) = 0;
    virtual ShellResult<void> hide(std::string_view label) = 0;
    virtual ShellResult<void> set_focus(std::string_view label) = 0;
    virtual ShellResult<void> set_title(std::string_view label, std::string_view title) = 0;
    virtual ShellResult<void> set_position(std::string_view label, double x, double y) = 0;
    virtual ShellResult<void> set_size(std::string_view label, double width, double height) = 0;
    virtual ShellResult<void> set_maximized(std::string_view label, bool maximized) = 0;
    virtual ShellResult<void> set_minimized(std::string_view label, bool minimized) = 0;
    // A disabled window stays shown and takes no input.
    virtual ShellResult<void> set_enabled(std::string_view label, bool enabled) = 0;
    virtual ShellResult<std::string> title(std::string_view label) const = 0;
    virtual ShellResult<WindowGeometry> geometry(std::string_view label) const = 0;
    virtual ShellResult<std::optional<MonitorInfo>> current_monitor(
        std::string_view label) const = 0;
    // The address the window's page shows now, as the toolkit reports it.
    virtual ShellResult<std::string> raw_url(std::string_view label) const = 0;
    // Hands one message (JSON text) to the window's page. An error when there is no such window,
    // or its page cannot take it (a page not of the program's origin, or no page at all).
    virtual ShellResult<void> deliver(std::string_view label, const std::string& text) = 0;
    // As `deliver`, to the window's page `page` only: an error when the window shows another page
    // now, or none.
    virtual ShellResult<void> deliver_to_page(std::string_view label, PageId page,
                                              const std::string& text) = 0;
    // A page reported its address (the part from "#"); backends whose toolkit knows the address
    // itself ignore it.
    virtual void page_navigated(std::string_view label, std::string_view href) {}
};

}  // namespace ozmira_halvo::platform::shell
