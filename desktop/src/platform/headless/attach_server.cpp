#include "platform/headless/attach_server.hpp"

#include <pthread.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cerrno>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::platform::headless {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ozmira_shared::Err;

namespace {

constexpr std::string_view kAttachServerLog = "ozmira_halvo::platform::headless";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// What a queued message costs beyond its text (the string and its place in the queue), so that a
// flood of tiny messages is bounded like a few large ones.
constexpr std::size_t kAttachQueuedMessageOverhead = 64;
// The largest message a page may send; its bridge sends a larger body in pieces well under it.
constexpr std::size_t kPageMessageMax = std::size_t{64} * 1024 * 1024;

// `bytes` random bytes of the system's random source as hex; the server does not start without.
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    auto filled = ozmira_shared::platform::os_random::fill(
        std::span<unsigned char>(reinterpret_cast<unsigned char*>(raw.data()), raw.size()));
    if (!filled) throw std::runtime_error("no random bytes from the system: " + filled.error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

// An empty secret opens nothing.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.empty() || a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct Target {
    std::string path;
    std::map<std::string, std::string> query;
};

Target parse_target(std::string_view target) {
    Target out;
    const auto question = target.find('?');
    out.path = std::string(target.substr(0, question));
    if (question == std::string_view::npos) return out;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        auto name = shell::percent_decode(pair.substr(0, eq));
        auto value = shell::percent_decode(eq == std::string_view::npos ? std::string_view()
                                                                        : pair.substr(eq + 1));
        if (name && value) out.query[*name] = *value;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// Accept failures that persist while the process or the system lacks descriptors or memory; the
// others concern one pending connection and are passed over at once.
bool attach_accept_lacks_resources(const beast::error_code& ec) {
    return ec == beast::errc::too_many_files_open ||
           ec == beast::errc::too_many_files_open_in_system || ec == beast::errc::no_buffer_space ||
           ec == beast::errc::not_enough_memory;
}

// A warning that a lasting condition would repeat on every connection, written at most once a
// minute.
class AttachOccasionalWarning {
public:
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ < std::chrono::minutes(1)) return false;
        last_ = now;
        return true;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> last_;
};

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// A window the server serves a page for: its own token, and the scripts its entry page runs
// first.
struct AttachWindow {
    std::string token;
    std::vector<std::string> scripts;
};

// A fresh token for a window; empty (a window nobody can attach) when the system has no random
// bytes to make one, which is logged.
std::string fresh_attach_window_token(std::string_view label) {
    try {
        return random_hex(32);
    } catch (const std::exception& e) {
        OZ_LOG_ERROR(kAttachServerLog, "[shell] window '{}' cannot be attached: {}", label,
                     e.what());
        return {};
    }
}

}  // namespace

class WsSession;
class AttachRequestWait;

struct AttachServer::Impl {
    shell::FrontEndFiles files;
    const std::vector<std::string_view> script_hashes;
    Callbacks callbacks;
    AttachLimits limits;
    // Declared before `io`: the connections that end while `io` is destroyed (their coroutines
    // dropped unfinished) still count themselves out.
    std::atomic<std::size_t> connections{0};
    std::atomic<std::uint64_t> accept_failures{0};
    std::atomic<bool> stopping{false};
    // The number of the next page attached (server's thread).
    std::uint64_t next_page = 1;
    // The connections waiting for a request's header (a new one, or one kept alive between two
    // requests), oldest first. While every place is taken the oldest of them is closed to make
    // room for a new connection: a page's request arrives with its connection, so a flood of
    // silent connections cannot hold the places for their whole header deadline. Work under way
    // (a body, a response, a websocket) is never displaced. Only the server's thread touches it;
    // declared before `io`, whose destruction ends the coroutines still listed.
    std::list<AttachRequestWait*> awaiting_request;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    // The accept loop waits on it while the server is at its connection limit; a connection that
    // ends cancels the wait.
    asio::steady_timer place_freed{io};
    asio::steady_timer accept_retry{io};
    std::uint16_t port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    std::map<std::string, AttachWindow> windows;
    std::map<std::string, std::shared_ptr<WsSession>> sessions;

    Impl(shell::FrontEndFiles f, Callbacks c, AttachLimits l)
        : files(std::move(f)),
          script_hashes(files.script_hashes()),
          callbacks(std::move(c)),
          limits(l) {
        if (limits.max_connections == 0) limits.max_connections = 1;
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    http::response<http::string_body> respond(const http::request<http::string_body>& request);
    void attach(const std::string& label, std::shared_ptr<WsSession> session);
    void detach(const std::string& label, const WsSession* session);
    void connection_ended() {
        connections.fetch_sub(1);
        if (!stopping.load()) place_freed.cancel();
    }
    // A place can be made: the accept loop, parked at the limit, goes on.
    void request_awaited() {
        if (!stopping.load()) place_freed.cancel();
    }
    // Closes the connection that has waited longest for its request; false when none waits.
    bool displace_oldest_waiting();
};

namespace {

// One counted connection, from its accept to the end of its coroutine.
class AttachConnectionPlace {
public:
    explicit AttachConnectionPlace(AttachServer::Impl& server) : server_(server) {}
    ~AttachConnectionPlace() { server_.connection_ended(); }
    AttachConnectionPlace(const AttachConnectionPlace&) = delete;
    AttachConnectionPlace& operator=(const AttachConnectionPlace&) = delete;

private:
    AttachServer::Impl& server_;
};

}  // namespace

// A connection listed among those waiting for a request's header, for as long as the read of one
// header lasts, unless it is displaced meanwhile (which takes it off the list and closes it).
class AttachRequestWait {
public:
    AttachRequestWait(AttachServer::Impl& server, beast::tcp_stream& stream)
        : server_(server), stream_(stream) {
        entry_ = server_.awaiting_request.insert(server_.awaiting_request.end(), this);
        server_.request_awaited();
    }
    ~AttachRequestWait() {
        if (listed_) server_.awaiting_request.erase(entry_);
    }
    AttachRequestWait(const AttachRequestWait&) = delete;
    AttachRequestWait& operator=(const AttachRequestWait&) = delete;

    // Off the list, and closed: its header read ends with an error, and its coroutine gives the
    // place back.
    void displace() {
        server_.awaiting_request.erase(entry_);
        listed_ = false;
        stream_.close();
    }

private:
    AttachServer::Impl& server_;
    beast::tcp_stream& stream_;
    std::list<AttachRequestWait*>::iterator entry_;
    bool listed_ = true;
};

bool AttachServer::Impl::displace_oldest_waiting() {
    if (awaiting_request.empty()) return false;
    awaiting_request.front()->displace();
    return true;
}

// One attached page: messages in through `run`, out through `send` (any thread).
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(AttachServer::Impl& server, std::string label,
              websocket::stream<beast::tcp_stream> stream)
        : server_(server),
          label_(std::move(label)),
          page_(server.next_page++),
          stream_(std::move(stream)) {}

    std::uint64_t page() const { return page_; }

    asio::awaitable<void> run() {
        auto self = shared_from_this();
        server_.attach(label_, self);
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await stream_.async_read(buffer, kTuple);
            if (ec == websocket::error::message_too_big) {
                // The websocket has been failed with "message too big" (1009); the page's bridge
                // connects again.
                OZ_LOG_WARN(kAttachServerLog,
                            "[shell] the page of window '{}' sent a message of more than {} "
                            "bytes; its connection is closed",
                            label_, stream_.read_message_max());
            }
            if (ec) break;
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(n);
            // A page another one replaced speaks for the window no more: what it sent before its
            // close would otherwise be taken as the new page's (a piece of a body under the same
            // id, say).
            if (replaced_) continue;
            if (server_.callbacks.on_message)
                server_.callbacks.on_message(label_, page_, std::move(text));
        }
        server_.detach(label_, this);
    }

    void send(std::string text) {
        asio::post(server_.io, [self = shared_from_this(), text = std::move(text)]() mutable {
            if (self->overflowed_) return;
            const std::size_t cost = text.size() + kAttachQueuedMessageOverhead;
            if (!self->outbox_.empty() &&
                self->queued_bytes_ + cost > self->server_.limits.max_queued_bytes) {
                self->overflow();
                return;
            }
            self->queued_bytes_ += cost;
            self->outbox_.push_back(std::move(text));
            if (!self->writing_) self->write_next();
        });
    }

    // Closes the page's connection once what is queued for it has been written; `reason` goes
    // with the close frame (the page tells a window closed on purpose from a back end gone).
    void close(std::string reason = {}) {
        asio::post(server_.io, [self = shared_from_this(), reason = std::move(reason)]() mutable {
            self->closing_ = true;
            self->close_reason_ = std::move(reason);
            if (!self->writing_) self->close_now();
        });
    }

    // Another page attached to the window (on the server's thread, as the read loop runs): this
    // one's connection is closed with the reason its bridge stops on, and what it still sends is
    // dropped.
    void replace() {
        replaced_ = true;
        close(std::string(kWindowTakenReason));
    }

private:
    // The page reads too slowly for what is sent to it: its queue is dropped and its connection
    // closed at the socket, which ends the write that cannot finish and the read loop (and with it
    // the window's attachment).
    void overflow() {
        overflowed_ = true;
        OZ_LOG_WARN(kAttachServerLog,
                    "[shell] the page of window '{}' is not reading: {} bytes wait for it (at most "
                    "{}); its connection is closed",
                    label_, queued_bytes_, server_.limits.max_queued_bytes);
        // The message being written stays until its write ends: the write still refers to it.
        const std::size_t keep = writing_ ? 1 : 0;
        while (outbox_.size() > keep) outbox_.pop_back();
        queued_bytes_ = 0;
        beast::get_lowest_layer(stream_).close();
    }

    void close_now() {
        stream_.async_close(websocket::close_reason(websocket::close_code::normal, close_reason_),
                            [self = shared_from_this()](beast::error_code) {});
    }

    void write_next() {
        if (outbox_.empty()) {
            writing_ = false;
            if (closing_) close_now();
            return;
        }
        writing_ = true;
        stream_.text(true);
        stream_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](
                                                               beast::error_code ec, std::size_t) {
            if (!self->overflowed_) {
                self->queued_bytes_ -= self->outbox_.front().size() + kAttachQueuedMessageOverhead;
            }
            self->outbox_.pop_front();
            if (ec) {
                self->outbox_.clear();
                self->queued_bytes_ = 0;
                self->writing_ = false;
                return;
            }
            self->write_next();
        });
    }

    AttachServer::Impl& server_;
    std::string label_;
    const std::uint64_t page_;
    websocket::stream<beast::tcp_stream> stream_;
    std::deque<std::string> outbox_;
    // What `outbox_` holds, with each message's overhead.
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool overflowed_ = false;
    // Server's thread only.
    bool replaced_ = false;
    std::string close_reason_;
};

void AttachServer::Impl::attach(const std::string& label, std::shared_ptr<WsSession> session) {
    std::shared_ptr<WsSession> previous;
    {
        std::lock_guard lock(mutex);
        auto& slot = sessions[label];
        previous = std::exchange(slot, std::move(session));
    }
    if (previous) previous->replace();
    OZ_LOG_INFO(kAttachServerLog, "[shell] page attached to window '{}'", label);
    if (callbacks.on_attached) callbacks.on_attached(label);
}

void AttachServer::Impl::detach(const std::string& label, const WsSession* session) {
    bool removed = false;
    {
        std::lock_guard lock(mutex);
        auto it = sessions.find(label);
        if (it != sessions.end() && it->second.get() == session) {
            sessions.erase(it);
            removed = true;
        }
    }
    if (removed && callbacks.on_detached) callbacks.on_detached(label);
}

asio::awaitable<void> AttachServer::Impl::accept_loop() {
    AttachOccasionalWarning full_warning;
    AttachOccasionalWarning lacking_warning;
    AttachOccasionalWarning displacing_warning;
    // Until a place is free or one waiting for its request can make room; false once the server
    // stops.
    const auto room = [&]() -> asio::awaitable<bool> {
        while (connections.load() >= limits.max_connections && awaiting_request.empty()) {
            if (full_warning.due()) {
                OZ_LOG_WARN(kAttachServerLog,
                            "[shell] page server at its limit of {} connections: new ones wait "
                            "until one ends",
                            limits.max_connections);
            }
            place_freed.expires_at(asio::steady_timer::time_point::max());
            (void)co_await place_freed.async_wait(kTuple);
            if (!acceptor.is_open()) co_return false;
        }
        co_return true;
    };
    for (;;) {
        if (!co_await room()) co_return;
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            accept_failures.fetch_add(1);
            if (!attach_accept_lacks_resources(ec)) continue;
            // The connection stays pending, so trying again at once would fail at once: wait
            // for descriptors to free up.
            if (lacking_warning.due()) {
                OZ_LOG_WARN(kAttachServerLog,
                            "[shell] page server cannot accept a connection: {} (trying again "
                            "every {} ms)",
                            ec.message(), limits.accept_retry_delay.count());
            }
            accept_retry.expires_after(limits.accept_retry_delay);
            (void)co_await accept_retry.async_wait(kTuple);
            if (!acceptor.is_open()) co_return;
            continue;
        }
        // The connection that could have made room may have got its request meanwhile: then this
        // one, accepted, waits for room like the backlog does.
        while (connections.load() >= limits.max_connections) {
            if (displace_oldest_waiting()) {
                if (displacing_warning.due()) {
                    OZ_LOG_WARN(kAttachServerLog,
                                "[shell] page server at its limit of {} connections: closing "
                                "those that have sent no request yet, oldest first, to make room "
                                "for new ones",
                                limits.max_connections);
                }
                break;
            }
            if (!co_await room()) co_return;
        }
        // A page's events are small messages written one at a time: without this, each one
        // written while the last is still unacknowledged waits for that acknowledgement, which
        // the browser delays by up to 40 ms.
        beast::error_code no_delay_error;
        socket.set_option(tcp::no_delay(true), no_delay_error);
        connections.fetch_add(1);
        asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> AttachServer::Impl::serve(tcp::socket socket) {
    const AttachConnectionPlace place(*this);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(std::uint64_t{64} * 1024);
        // One deadline for the whole header: a request trickled a byte at a time is closed like a
        // silent one.
        stream.expires_after(limits.header_timeout);
        beast::error_code header_error;
        {
            const AttachRequestWait waiting(*this, stream);
            auto [read_error, header_bytes] =
                co_await http::async_read_header(stream, buffer, parser, kTuple);
            header_error = read_error;
        }
        if (header_error) co_return;
        stream.expires_after(limits.transfer_timeout);
        if (!parser.is_done()) {
            auto [body_error, body_bytes] =
                co_await http::async_read(stream, buffer, parser, kTuple);
            if (body_error) co_return;
        }
        http::request<http::string_body> request = parser.release();

        // Two Host headers could be read one way here and another way by whatever checked the
        // request before: such a request is malformed and refused.
        if (request.count(http::field::host) > 1) {
            http::response<http::string_body> refused{http::status::bad_request, request.version()};
            refused.set(http::field::content_type, "text/plain");
            refused.body() = "bad request";
            refused.keep_alive(false);
            refused.prepare_payload();
            (void)co_await http::async_write(stream, refused, kTuple);
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        const bool host_ok = request[http::field::host] == host();
        const Target target = parse_target(request.target());
        if (host_ok && websocket::is_upgrade(request) && target.path == "/ipc") {
            const auto window = target.query.find("window");
            const auto token = target.query.find("token");
            bool opens = false;
            if (window != target.query.end() && token != target.query.end()) {
                std::lock_guard lock(mutex);
                const auto known = windows.find(window->second);
                opens = known != windows.end() && same_secret(token->second, known->second.token);
            }
            const bool allowed = opens && request[http::field::origin] == origin();
            if (!allowed) {
                OZ_LOG_WARN(kAttachServerLog,
                            "[shell] refused a page attach (window, token or origin not accepted)");
                http::response<http::string_body> refused{http::status::forbidden,
                                                          request.version()};
                refused.set(http::field::content_type, "text/plain");
                refused.body() = "forbidden";
                refused.keep_alive(false);
                refused.prepare_payload();
                co_await http::async_write(stream, refused, kTuple);
                co_return;
            }
            stream.expires_never();
            websocket::stream<beast::tcp_stream> ws(std::move(stream));
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
            ws.read_message_max(kPageMessageMax);
            auto [accept_error] = co_await ws.async_accept(request, kTuple);
            if (accept_error) co_return;
            auto session = std::make_shared<WsSession>(*this, window->second, std::move(ws));
            co_await session->run();
            co_return;
        }

        http::response<http::string_body> response =
            host_ok ? respond(request)
                    : http::response<http::string_body>{http::status::misdirected_request,
                                                        request.version()};
        if (!host_ok) response.keep_alive(false);
        response.prepare_payload();
        const bool keep = response.keep_alive();
        auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
        if (write_error || !keep) {
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

http::response<http::string_body> AttachServer::Impl::respond(
    const http::request<http::string_body>& request) {
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    auto fail = [&](http::status status, std::string_view text) {
        response.result(status);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = std::string(text);
        return response;
    };
    // A file that exists but cannot be opened now (out of descriptors, above all) is a passing
    // fault of this server, not a missing front end: the page may ask again.
    auto fail_unread = [&](shell::FrontEndFileError error, std::string_view missing) {
        switch (error) {
            case shell::FrontEndFileError::Refused:
                return fail(http::status::bad_request, "not found");
            case shell::FrontEndFileError::Unreadable:
                response.set(http::field::retry_after, "1");
                return fail(http::status::service_unavailable, "the front end cannot be read now");
            case shell::FrontEndFileError::NotFound:
                break;
        }
        return fail(http::status::not_found, missing);
    };
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        return fail(http::status::method_not_allowed, "method not allowed");
    }
    const Target target = parse_target(request.target());
    const bool entry_page = target.path == "/" || target.path == "/index.html";
    if (entry_page) {
        const auto window = target.query.find("window");
        const auto token = target.query.find("token");
        // A token opens its own window only; which other windows exist is not told.
        if (window == target.query.end() || token == target.query.end())
            return fail(http::status::forbidden, "forbidden");
        std::vector<std::string> scripts;
        {
            std::lock_guard lock(mutex);
            auto it = windows.find(window->second);
            if (it == windows.end() || !same_secret(token->second, it->second.token))
                return fail(http::status::forbidden, "forbidden");
            scripts = it->second.scripts;
        }
        auto page = files.read("/index.html");
        if (!page) return fail_unread(page.error(), "the front end is not built");
        const std::string nonce = random_hex(16);
        response.set(http::field::content_type, page->content_type);
        response.set("Content-Security-Policy",
                     shell::content_security_policy(nonce, "ws://" + host(), script_hashes));
        response.body() = shell::inject_head_scripts(page->content, scripts, nonce);
        return response;
    }
    auto file = files.read(target.path);
    if (!file) return fail_unread(file.error(), "not found");
    response.set(http::field::content_type, file->content_type);
    response.set("Content-Security-Policy",
                 shell::content_security_policy(std::nullopt, "ws://" + host(), script_hashes));
    response.body() = std::move(file->content);
    return response;
}

// ---- AttachServer
// --------------------------------------------------------------------------------

AttachServer::AttachServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ozmira_shared::Result<std::unique_ptr<AttachServer>, std::string> AttachServer::start(
    shell::FrontEndFiles files, std::uint16_t port, Callbacks callbacks, AttachLimits limits) {
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>(std::move(files), std::move(callbacks), limits);
    } catch (const std::exception& e) {
        return Err(std::string(e.what()));
    }
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Err("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        pthread_setname_np(pthread_self(), "shell-attach");
        for (;;) {
            try {
                raw->io.run();
                return;
            } catch (const std::exception& e) {
                OZ_LOG_ERROR(kAttachServerLog, "[shell] attach server handler failed: {}",
                             e.what());
            }
        }
    });
    return std::unique_ptr<AttachServer>(new AttachServer(std::move(impl)));
}

AttachServer::~AttachServer() {
    impl_->stopping = true;
    asio::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->place_freed.cancel();
        impl->accept_retry.cancel();
    });
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    std::lock_guard lock(impl_->mutex);
    impl_->sessions.clear();
}

std::uint16_t AttachServer::port() const {
    return impl_->port;
}
std::string AttachServer::origin() const {
    return impl_->origin();
}

namespace {

std::string attach_window_token(const AttachServer::Impl& impl, std::string_view label) {
    std::lock_guard lock(impl.mutex);
    const auto found = impl.windows.find(std::string(label));
    return found == impl.windows.end() ? std::string() : found->second.token;
}

}  // namespace

std::string AttachServer::page_url(std::string_view label, std::string_view route) const {
    const std::string token = attach_window_token(*impl_, label);
    if (token.empty()) return {};
    std::string url = origin() + "/?window=" + percent_encode(label) + "&token=" + token + "#";
    if (route.empty() || route.front() != '/') url += '/';
    url += route;
    return url;
}

std::string AttachServer::socket_url(std::string_view label) const {
    const std::string token = attach_window_token(*impl_, label);
    if (token.empty()) return {};
    return "ws://" + impl_->host() + "/ipc?window=" + percent_encode(label) + "&token=" + token;
}

void AttachServer::set_window(const std::string& label, std::vector<std::string> scripts) {
    std::lock_guard lock(impl_->mutex);
    auto [window, added] = impl_->windows.try_emplace(label);
    if (added) window->second.token = fresh_attach_window_token(label);
    window->second.scripts = std::move(scripts);
}

void AttachServer::remove_window(const std::string& label) {
    std::shared_ptr<WsSession> session;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->windows.erase(label);
        auto it = impl_->sessions.find(label);
        if (it != impl_->sessions.end()) {
            session = std::move(it->second);
            impl_->sessions.erase(it);
        }
    }
    if (session) session->close(std::string(kWindowClosedReason));
}

bool AttachServer::deliver(const std::string& label, std::string text) {
    std::shared_ptr<WsSession> session;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->sessions.find(label);
        if (it == impl_->sessions.end()) return false;
        session = it->second;
    }
    session->send(std::move(text));
    return true;
}

bool AttachServer::deliver_to(const std::string& label, std::uint64_t page, std::string text) {
    std::shared_ptr<WsSession> session;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->sessions.find(label);
        if (it == impl_->sessions.end() || it->second->page() != page) return false;
        session = it->second;
    }
    session->send(std::move(text));
    return true;
}

bool AttachServer::attached(const std::string& label) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions.count(label) > 0;
}

std::size_t AttachServer::open_connections() const {
    return impl_->connections.load();
}

std::uint64_t AttachServer::failed_accepts() const {
    return impl_->accept_failures.load();
}

}  // namespace ozmira_halvo::platform::headless
