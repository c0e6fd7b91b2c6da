// The program's NATS connection: the client around the NATS C library, and the manager that owns
// the one shared connection of a program.
//
// `NatsClient` is a cheap handle: copies share one connection, its subscriptions and its request
// machinery. The C library has no asynchronous request, so every request of a connection is
// multiplexed over one inbox subscription ("<inbox>.*"): a request publishes with a reply subject
// of its own under that inbox and waits, without blocking a thread, for the message the library
// delivers there. A "no responders" answer arrives on the same subscription as an empty message
// with status 503. Replies that arrive after their request was given up are discarded.
//
// The library delivers messages on its own threads, or, for a connection given an event loop (both
// programs give theirs the runtime), a subscription's messages where the loop reads the socket;
// they reach the awaiting coroutine through the async kit's thread-safe one-shots and
// notifications, which resume it on its own executor, so callers never run on a library thread
// (but for the handler of a subscription that asks to be handled where the library delivers).
// The callbacks own nothing but their message queues; the last owner of a connection may let go
// of it on any thread, and its close and destroy then run on one teardown thread of ours
// ("nats-teardown"), never on a library thread (which the C library forbids) nor on a runtime
// thread (a close blocks). Every deadline (a request's reply wait, the
// pauses between connect attempts) reads the clock of the caller's runtime, and the blocking
// connect runs on that runtime's blocking pool.
//
// Subjects go out only when the server can take them: a publish, request or subscription whose
// protocol line would pass the server's limit (see subject.hpp) is refused before it is sent,
// because the server answers such a line by dropping the whole connection.
//
// `NatsConnectionManager` keeps the server URL and a client that is connected on first need, and
// hands every caller a copy of it; a stored client whose connection is closed for good is
// replaced on the next need (one that is reconnecting is kept). Connecting retries eight times with
// growing pauses; every failure is the catalogue error NT0003 with the client's description in
// "detail".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats::nats_client {

using error::ApiError;

// The name of the thread that closes and destroys connections.
inline constexpr const char* kNatsTeardownThreadName = "nats-teardown";

// The user name with which the programs sign in to the local server, the run's secret being the
// password. It is no secret: the server's monitoring pages show it for every connection, which is
// why the secret goes as a password (never shown there) and not as a token (shown in full).
inline constexpr std::string_view kLocalNatsUser = "ozmira-halvo";

// One received message. The payload is owned and may hold any bytes.
struct NatsMessage {
    std::string subject;
    std::string reply;
    std::string payload;
    // The server's status 503 for a publish with a reply subject that nobody subscribes to: the
    // message arrives on the reply subject and carries no payload.
    bool no_responders = false;
};

// A failure of the client outside a request: connect, subscribe or publish. `text` is the
// client's description ("No server available for connection", "Invalid Subject", ...).
struct NatsClientError {
    std::string text;
    friend bool operator==(const NatsClientError&, const NatsClientError&) = default;
};

// How a request failed. The kinds are what callers rely on; the cause is the client's own words.
enum class NatsRequestErrorKind : std::uint8_t {
    TimedOut,      // "request timed out": no reply within the reply wait
    NoResponders,  // "no responders": nobody subscribes to the subject
    Failed,        // "request failed": not sent, or the connection dropped before the reply
};

struct NatsRequestError {
    NatsRequestErrorKind kind = NatsRequestErrorKind::Failed;
    std::string cause;  // may be empty

    // The kind's text, then ": " and the cause when there is one.
    std::string describe() const;
    friend bool operator==(const NatsRequestError&, const NatsRequestError&) = default;
};

// Whether the program may (still) talk to the server at this address. The desktop program answers
// it from the state of the local server it started: it never connects, nor reconnects, to a server
// it did not start and verify, because the connection carries the per-run secret. An error text
// says why not; it becomes the "detail" of the NT0003 error.
using NatsServerGate = std::function<Result<void, std::string>()>;

// Settings of every connection the program makes. The defaults are the production values; the
// C library's own defaults differ (2 s connect timeout, 2 min pings, 60 reconnects then give up),
// so every one is set explicitly.
struct NatsClientSettings {
    std::string url;
    // The credentials sent at every (re)connection: a user name (kLocalNatsUser for the local
    // server) and the per-run secret as its password, never logged. Both empty: none sent.
    std::string user;
    std::string password;
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds ping_interval{60'000};
    // Messages one subscription buffers before it drops new ones (a slow consumer).
    int max_pending_messages = 65'536;
    // The reply wait of a request that sets none of its own.
    std::chrono::milliseconds request_timeout{120'000};
    // Pause between two reconnection attempts after an established connection was lost; the
    // client reconnects for as long as the gate allows, never giving up by count.
    std::chrono::milliseconds reconnect_wait{1'000};
    // Consulted before every connection and reconnection; none means always allowed.
    NatsServerGate gate;
    // Where the connection's socket is read and written, when set: a strand of this executor,
    // in place of the library's reader thread, so that a subscription's message is handed on
    // where it was read, with no thread between the socket and its handler (requests' replies
    // still come through the library's delivery thread). A blocking call of the client (a flush)
    // must then not run there, as it waits for what only that executor reads.
    std::optional<boost::asio::any_io_executor> event_loop;
};

class NatsSubscription;
class NatsReplySlot;

class NatsClient {
public:
    // Connects once (no retrying inside the client); blocks for up to the connect timeout.
    static Result<NatsClient, NatsClientError> connect(const NatsClientSettings& settings);

    // Sends `payload` on `subject` and waits for the first reply, for `timeout` or else the
    // client's request timeout. Never blocks a thread; cancelling the awaiting operation abandons
    // the request, and its late reply is discarded.
    boost::asio::awaitable<Result<NatsMessage, NatsRequestError>> request(
        std::string subject, std::string payload,
        std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

    // A reply awaited on the connection's shared inbox, for a caller that publishes the request
    // itself (after checks of its own, with `reply_subject()` as the reply subject): it is
    // registered before anything is published, so no reply can pass unseen, and costs the server
    // no subscription. Failed when the connection is closed.
    Result<NatsReplySlot, NatsRequestError> reply_slot() const;

    // A plain subscription (no queue group); dropping it unsubscribes.
    Result<NatsSubscription, NatsClientError> subscribe(std::string_view subject) const;

    // A subscription whose messages are handed to `handler` where the connection delivers (the
    // library's delivery thread, or the connection's event loop), one after another in arrival
    // order, with no hop to a runtime thread: for a stream whose handling
    // is short and never waits (a price tick on its way to the pages). The handler must not block,
    // must not drop its own subscription.
    // `next()` of such a subscription returns only its end. Unsubscribing (or dropping it) waits
    // for a handler that is running; none runs after, and the handler is released then, on the
    // caller's thread. When the library ends the subscription first (its connection closed), no
    // handler runs after that either, but its captures are kept until the subscription is dropped.
    using DeliveryHandler = std::function<void(NatsMessage&&)>;
    Result<NatsSubscription, NatsClientError> subscribe(std::string_view subject,
                                                        DeliveryHandler handler) const;

    // Publishes without waiting; an empty `reply` sends none.
    Result<void, NatsClientError> publish(std::string_view subject, std::string_view payload,
                                          std::string_view reply = {}) const;

    // Waits until the server has processed everything sent so far (blocking, bounded).
    Result<void, NatsClientError> flush(std::chrono::milliseconds timeout) const;

    // A subject unique to this call, under the client's inbox prefix.
    std::string new_inbox() const;

    // True while the connection is established at this moment and the gate allows it.
    bool is_connected() const;

    // True once the connection is closed for good: closed by a call, refused by the gate, or
    // dropped by the server in a way the client does not recover from. A client that is
    // reconnecting is not closed.
    bool is_closed() const;

    // Copies of one client (one connection) compare equal.
    friend bool operator==(const NatsClient& a, const NatsClient& b) {
        return a.connection_ == b.connection_;
    }

    // The request timeout of this client.
    std::chrono::milliseconds request_timeout() const;

    // Closes the connection for every copy: pending requests fail, subscriptions end.
    void close() const;

    struct Connection;

private:
    explicit NatsClient(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}
    std::shared_ptr<Connection> connection_;
};

// The messages of one subscription, in arrival order; one reader at a time.
class NatsSubscription {
public:
    NatsSubscription(NatsSubscription&&) noexcept;
    NatsSubscription& operator=(NatsSubscription&&) noexcept;
    NatsSubscription(const NatsSubscription&) = delete;
    NatsSubscription& operator=(const NatsSubscription&) = delete;
    // Unsubscribes.
    ~NatsSubscription();

    // The next message, or nothing once the subscription has ended (unsubscribed, or its
    // connection closed for good). A cancelled wait unwinds like every wait of the async kit and
    // takes no message: what arrives stays queued for the next call.
    boost::asio::awaitable<std::optional<NatsMessage>> next();

    // Unsubscribes now; a waiting `next` returns nothing.
    void unsubscribe();

    const std::string& subject() const;
    // Messages dropped because the buffer was full (this one's, or the C library's own backlog
    // in front of it, which has the same limit: which of the two drops depends on timing).
    std::uint64_t dropped() const;

    struct State;

private:
    friend class NatsClient;
    explicit NatsSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// One reply on its way to the connection's shared inbox. Dropping the slot gives the reply up: a
// reply that arrives after is discarded.
class NatsReplySlot {
public:
    NatsReplySlot(NatsReplySlot&&) noexcept;
    NatsReplySlot& operator=(NatsReplySlot&&) noexcept;
    NatsReplySlot(const NatsReplySlot&) = delete;
    NatsReplySlot& operator=(const NatsReplySlot&) = delete;
    ~NatsReplySlot();

    // The subject the request is to be published with as its reply subject.
    const std::string& reply_subject() const;

    // The reply, once: NoResponders when nobody subscribes to the request's subject, Failed when
    // the connection was lost or closed first (what was published may or may not have arrived).
    // No deadline of its own: the caller bounds the wait, and a cancelled wait keeps the slot.
    boost::asio::awaitable<Result<NatsMessage, NatsRequestError>> wait();

    struct State;

private:
    friend class NatsClient;
    explicit NatsReplySlot(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Constants of the connect sequence.
struct NatsConnectRetry {
    int attempts = 8;
    std::chrono::milliseconds base_delay{120};
};

// The one connection of a program.
class NatsConnectionManager {
public:
    // A manager with an empty client slot; no network traffic.
    static std::shared_ptr<NatsConnectionManager> new_disconnected(NatsClientSettings settings,
                                                                   NatsConnectRetry retry = {});

    // A connected manager: runs `connect`, and on failure returns its error and creates nothing.
    static boost::asio::awaitable<Result<std::shared_ptr<NatsConnectionManager>>> ensure_connected(
        NatsClientSettings settings, NatsConnectRetry retry = {});

    // The connect loop with retries: up to `retry.attempts` attempts (at least one), waiting
    // base_delay × n after the n-th failure. Each failure is NT0003 with "detail" = the client's
    // description, logged as a warning; the last one is returned. Touches no manager. Runs in a
    // task of an async::Runtime: the pauses read its clock, the attempts use its blocking pool.
    static boost::asio::awaitable<Result<NatsClient>> connect(NatsClientSettings settings,
                                                              NatsConnectRetry retry = {});

    // A copy of the stored client, else (none stored, or the stored one is closed for good) a
    // connect, whose client is stored.
    boost::asio::awaitable<Result<NatsClient>> client();

    // True only when a stored client's connection is established at this moment. Never connects.
    bool is_connected() const;

    // `client`, then a plain subscription; a refused subscription is NT0003 with the client's
    // text as "detail", logged.
    boost::asio::awaitable<Result<NatsSubscription>> subscribe(std::string subject);

    const std::string& server_url() const { return settings_.url; }
    // The server's per-run secret (the password), which this program hands on only to the
    // workers it starts (in their environment). Never logged.
    const std::string& server_password() const { return settings_.password; }

    NatsConnectionManager(NatsClientSettings settings, NatsConnectRetry retry,
                          std::optional<NatsClient> client);
    NatsConnectionManager(const NatsConnectionManager&) = delete;
    NatsConnectionManager& operator=(const NatsConnectionManager&) = delete;

private:
    NatsClientSettings settings_;
    NatsConnectRetry retry_;
    mutable std::mutex slot_mutex_;
    std::optional<NatsClient> client_;
};

// The NT0003 error of a refused or failed connection, with `detail`.
ApiError nats_connect_error(std::string_view detail);

}  // namespace ozmira_shared::nats::nats_client
