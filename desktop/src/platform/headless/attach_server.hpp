// The loopback server through which a real browser (a test's headless Chromium) attaches a page to
// a window of the headless shell.
//
// It listens on 127.0.0.1 only and serves:
//   - "/?window=<label>&token=<token>": the front end's entry page for that window, with the
//     window's start-up scripts inlined at the top of <head> (allowed by a per-response nonce);
//   - "/ipc?window=<label>&token=<token>": the window's websocket, over which its page sends
//     commands and receives replies and events (one page per window; a new one replaces the old);
//   - every other path: the front end's built files (public, they hold nothing of the user's).
// The token is made fresh for each run; the entry page and the websocket require it, the
// websocket also an Origin of this server, and every request a Host of this server (a page of
// another site cannot reach in through a name that resolves to the loopback address).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/result.hpp"
#include "platform/shell/front_end_files.hpp"

namespace ozmira_halvo::platform::headless {

class AttachServer {
public:
    struct Callbacks {
        // A page sent a message; called on the server's thread.
        std::function<void(const std::string& label, std::string text)> on_message;
        // A page attached to (or left) a window; called on the server's thread.
        std::function<void(const std::string& label)> on_attached;
        std::function<void(const std::string& label)> on_detached;
    };

    // Binds 127.0.0.1:`port` (0: a free port) and starts the server's thread.
    static ozmira_shared::Result<std::unique_ptr<AttachServer>, std::string> start(
        shell::FrontEndFiles files, std::uint16_t port, Callbacks callbacks);
    ~AttachServer();
    AttachServer(const AttachServer&) = delete;
    AttachServer& operator=(const AttachServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // The address a browser opens to show the window's page at `route` (hash form).
    std::string page_url(std::string_view label, std::string_view route) const;
    // The websocket address the window's page connects to.
    std::string socket_url(std::string_view label) const;

    // Thread-safe. The scripts the window's entry page runs first; `remove_window` also closes
    // the page's websocket.
    void set_window(const std::string& label, std::vector<std::string> scripts);
    void remove_window(const std::string& label);
    // Thread-safe; dropped when no page is attached to the window.
    void deliver(const std::string& label, std::string text);
    bool attached(const std::string& label) const;

    struct Impl;

private:
    explicit AttachServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ozmira_halvo::platform::headless
