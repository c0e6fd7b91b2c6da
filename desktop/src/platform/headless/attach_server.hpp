// The loopback server through which a real browser (a test's headless Chromium) attaches a page to
// a window of the headless shell.
//
// It listens on 127.0.0.1 only and serves:
//   - "/?window=<label>&token=<token>": the front end's entry page for that window, with the
//     window's start-up scripts inlined at the top of <head> (allowed by a per-response nonce);
//   - "/ipc?window=<label>&token=<token>": the window's websocket, over which its page sends
//     commands and receives replies and events (one page per window: the page that attached last
//     holds it, and the one it replaced is closed with kWindowTakenReason, after which nothing it
//     still sends reaches the window);
//   - every other path: the front end's built files (public, they hold nothing of the user's).
// Each window has a token of its own, made fresh when the server learns of the window (a window
// built again under the same label gets a new one): it opens that window's entry page and
// websocket and no other window's, so holding one window's address does not let a page attach
// as another (the Login window, say). The websocket also needs an Origin of this server, and
// every request one Host, of this server (a page of another site cannot reach in through a name
// that resolves to the loopback address).
//
// What the server has yet to write to a page is bounded (AttachLimits::max_queued_bytes): a page
// that stops reading would otherwise grow the program's memory with every event sent to it. A
// page whose queue would pass the bound has its connection closed (its window stays, and a page
// that loads the window's address again attaches anew).
//
// Any local user can connect, so connections are bounded (AttachLimits): a flood of connections
// that never send a request waits for a place instead of taking every descriptor, and each one
// is closed when its request's headers miss their deadline. While every place is taken, the
// connection that has waited longest for its request is closed to make room for a new one (a
// page's request comes with its connection), so such a flood cannot shut pages out for the length
// of its deadlines; connections with work under way wait for a place to be freed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/result.hpp"
#include "platform/shell/front_end_files.hpp"

namespace ozmira_halvo::platform::headless {

// What connections may take of the attach server.
struct AttachLimits {
    // Connections served at once (page loads, files, websockets). Beyond it, a new connection
    // displaces the oldest one still waiting for its request; when none waits, new connections
    // wait in the system's backlog, holding no descriptor of the program's, until one ends.
    std::size_t max_connections = 64;
    // From a connection's start, or the end of its previous response, until its request's headers
    // are complete (the whole header, not each read of it); a connection that misses it is closed.
    std::chrono::milliseconds header_timeout{10'000};
    // Reading a request's body and writing its response.
    std::chrono::milliseconds transfer_timeout{60'000};
    // Out of descriptors or memory (the process's or the system's), the accept loop tries again
    // after this long instead of at once: a pending connection it cannot take would otherwise
    // keep it spinning on a core.
    std::chrono::milliseconds accept_retry_delay{100};
    // The messages waiting to be written to one page, in bytes (the one being written included).
    // A message that would take the queue past it closes the page's connection instead; a message
    // to a page with nothing waiting is always taken, however large.
    std::size_t max_queued_bytes = std::size_t{64} * 1024 * 1024;
};

// The reason of the close frame that ends a page's websocket because its window was closed (on
// purpose: the page's requests end with it and nothing went wrong).
inline constexpr std::string_view kWindowClosedReason = "window closed";
// The reason of the close frame that ends a page's websocket because another page (the same
// window's address opened in another tab) attached to its window: the page's bridge stops there
// and says so, instead of attaching again and taking the window back.
inline constexpr std::string_view kWindowTakenReason = "window open in another tab";

class AttachServer {
public:
    struct Callbacks {
        // A page sent a message; called on the server's thread. `page` numbers the page's
        // attachment: each websocket attached to a window has a number of its own, never used
        // again for any window of this server.
        std::function<void(const std::string& label, std::uint64_t page, std::string text)>
            on_message;
        // A page attached to (or left) a window; called on the server's thread.
        std::function<void(const std::string& label)> on_attached;
        std::function<void(const std::string& label)> on_detached;
    };

    // Binds 127.0.0.1:`port` (0: a free port) and starts the server's thread.
    static ozmira_shared::Result<std::unique_ptr<AttachServer>, std::string> start(
        shell::FrontEndFiles files, std::uint16_t port, Callbacks callbacks,
        AttachLimits limits = {});
    ~AttachServer();
    AttachServer(const AttachServer&) = delete;
    AttachServer& operator=(const AttachServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // The address a browser opens to show the window's page at `route` (hash form), and the
    // websocket address the window's page connects to, each with the window's own token; empty
    // for a window the server does not know (`set_window`).
    std::string page_url(std::string_view label, std::string_view route) const;
    std::string socket_url(std::string_view label) const;

    // Thread-safe. The scripts the window's entry page runs first; a window new to the server
    // gets its token here. `remove_window` forgets the window and its token and closes its page's
    // websocket, with the reason kWindowClosedReason.
    void set_window(const std::string& label, std::vector<std::string> scripts);
    void remove_window(const std::string& label);
    // Thread-safe; dropped when no page is attached to the window (false). `deliver_to` hands
    // the message to the page of attachment `page` only (false when another page holds the window
    // now, or none).
    bool deliver(const std::string& label, std::string text);
    bool deliver_to(const std::string& label, std::uint64_t page, std::string text);
    bool attached(const std::string& label) const;

    // Thread-safe, for diagnostics and tests: the connections being served now, and the accepts
    // that failed so far.
    std::size_t open_connections() const;
    std::uint64_t failed_accepts() const;

    struct Impl;

private:
    explicit AttachServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ozmira_halvo::platform::headless
