// The values that pass between the web-view shell and the program: what a window is built from,
// where it stands, the events the shell reports, and the commands the pages invoke.
//
// Both shells (WebKitGTK on X11, and the headless one for tests) speak in these types, so nothing
// above the platform layer knows which one runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/app_context/command_authority.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::platform::shell {

// What a new window is built with. Everything not named here keeps the shell's defaults. No
// window loads a file dropped on it (a local file is none of the program's pages); the page's own
// drag and drop works as in any browser.
struct WindowSpec {
    std::string label;
    // A page of the front end, in path form ("/login", "/popup?layoutKey=a"): the shell loads it
    // from the front end's own files.
    std::string route = "/main";
    std::string title;
    // Logical pixels.
    double width = 1200;
    double height = 800;
    std::optional<std::pair<double, double>> position;
    // Run in the top frame before the page's own scripts, on every load of the window.
    std::vector<std::string> init_scripts;
};

// A window's place and state, in logical pixels.
struct WindowGeometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale_factor = 1;
    bool maximized = false;
    bool minimized = false;
    bool visible = false;
    bool focused = false;
    // False: shown, but takes no input (`set_enabled`).
    bool enabled = true;
};

// The monitor a window is on: size in physical pixels.
struct MonitorInfo {
    double width = 0;
    double height = 0;
    double scale_factor = 1;
};

// A close that the handler may hold back. Shared between the shell and the handler for the
// duration of one event.
class CloseRequest {
public:
    void prevent_close() noexcept { prevented_ = true; }
    bool prevented() const noexcept { return prevented_; }

private:
    bool prevented_ = false;
};

struct WindowEvent {
    enum class Kind : std::uint8_t {
        CloseRequested,
        Destroyed,
        Focused,
        Moved,
        Resized,
        ScaleFactorChanged,
        ThemeChanged,
        // The process that ran the window's page ended (it crashed, or was ended); the window
        // stays, showing nothing until it loads a page again.
        PageProcessEnded,
    };
    Kind kind = Kind::Destroyed;
    bool focused = false;                 // Focused: gained (true) or lost (false)
    std::shared_ptr<CloseRequest> close;  // CloseRequested
};

// An exit the run-event handler may prevent; the shell ignores the prevention when the exit is
// its own restart.
class ExitRequest {
public:
    void prevent_exit() noexcept { prevented_ = true; }
    bool prevented() const noexcept { return prevented_; }

private:
    bool prevented_ = false;
};

struct RunEvent {
    enum class Kind : std::uint8_t { Ready, ExitRequested, Exit };
    Kind kind = Kind::Ready;
    // ExitRequested: the code asked for; none when the last window closed.
    std::optional<int> code;
    std::shared_ptr<ExitRequest> exit;  // ExitRequested
    // ExitRequested: asked by the operating system (SIGINT, SIGTERM), which wants the program
    // gone, rather than by the program or its last window closing.
    bool from_signal = false;
};

// One page of a window: each page that starts on a window (loaded into it, or attached to it) is
// numbered anew by its backend, never with a number that any page of any window had before while
// the backend runs. What answers a page's message, and what is sent on the channels it passed,
// goes to that page and to no page after it, which numbers its own commands and channels from 1
// again (a page reloaded, another tab's page, the page of a window built again under the same
// label).
using PageId = std::uint64_t;

// A channel a page passed with a command: the page's window, the page itself, and the number the
// page gave the channel. Its messages reach that page only, never a page after it on the window.
struct PageChannel {
    std::string window_label;
    PageId page = 0;
    std::uint64_t id = 0;
};

// One command invoked by a page.
struct InvokeRequest {
    // The window whose page invoked the command.
    std::string window_label;
    // That page (its backend's number): the channels it passes are its own.
    PageId page = 0;
    std::string command;
    // The JSON form: the arguments object (a value tree).
    ozmira_shared::codec::Value args = ozmira_shared::codec::Value::object();
    // The raw form: the body as bytes, with the request's headers.
    std::optional<std::string> raw_body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A shell command ("plugin:<group>|<command>"): the scopes its grant gives (the opener's
    // URL patterns), kept by the shell's context for as long as the shell.
    std::vector<const lib::app_context::GrantScope*> scopes;
};

// The reply of one command, sent exactly once: the first of `resolve` and `reject` is delivered,
// later calls do nothing. Copies share the one reply; any thread may answer. A command whose last
// responder goes away unanswered is rejected with `dropped_reply`, so a page never waits forever.
class Responder {
public:
    // Delivers {ok, JSON text} to the page. Called at most once, on any thread.
    using Deliver = std::function<void(bool ok, std::string json)>;

    explicit Responder(Deliver deliver, std::string dropped_reply);
    Responder() = default;

    // `json` is the reply body: the command's result record, or the error record.
    bool resolve(std::string json) const;
    bool reject(std::string json) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ozmira_halvo::platform::shell
