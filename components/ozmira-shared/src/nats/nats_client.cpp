#include "ozmira_shared/nats/nats_client.hpp"

#include <nats/nats.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "socket_watch.hpp"

namespace ozmira_shared::nats::nats_client {
namespace asio = boost::asio;

namespace {

// The library's description of a failed call: its status text, and the detail it recorded for
// this thread when that says more ("Authorization Violation" for refused credentials).
std::string status_text(natsStatus status) {
    std::string text = natsStatus_GetText(status);
    const char* last = nats_GetLastError(nullptr);
    if (last != nullptr && *last != '\0') {
        std::string_view detail = last;
        // The library prefixes its detail with "(file.c:123): ".
        if (!detail.empty() && detail.front() == '(') {
            if (auto end = detail.find("): "); end != std::string_view::npos) {
                detail.remove_prefix(end + 3);
            }
        }
        if (!detail.empty() && detail != text) {
            text += ": ";
            text += detail;
        }
    }
    return text;
}

NatsMessage copy_message(natsMsg* msg) {
    NatsMessage out;
    if (const char* s = natsMsg_GetSubject(msg)) out.subject = s;
    if (const char* r = natsMsg_GetReply(msg)) out.reply = r;
    const char* data = natsMsg_GetData(msg);
    const int length = natsMsg_GetDataLength(msg);
    if (data != nullptr && length > 0) out.payload.assign(data, static_cast<std::size_t>(length));
    out.no_responders = natsMsg_IsNoResponders(msg);
    return out;
}

// The server drops the whole connection on a protocol line longer than it takes, so such a line
// is refused here and never sent. Nothing when the line fits.
std::optional<std::string> refuse_long_line(std::string_view subject, std::string_view reply) {
    const std::size_t line = subject.size() + reply.size() + kProtocolLineOverhead;
    if (line <= kServerMaxControlLine) return std::nullopt;
    return "subject too long for the server: a protocol line of " + std::to_string(line) +
           " bytes, at most " + std::to_string(kServerMaxControlLine);
}

// The C library starts its threads from the thread that calls it (the timers and collector on
// its first call, a connection's reader and flusher at the connect, a delivery thread at a
// subscribe, the reconnect thread from the reader), and a new thread takes its creator's name: it
// has no start hook. A call that may start one runs under the library's name, so its threads are
// told from the caller's pool by name. The process's main thread keeps its name (it is the
// process's own in ps).
constexpr const char* kNatsLibraryThreadName = "nats-lib";

class LibraryThreadName {
public:
    LibraryThreadName() {
        if (::gettid() == ::getpid()) return;
        renamed_ = ::pthread_getname_np(::pthread_self(), saved_, sizeof saved_) == 0 &&
                   ::pthread_setname_np(::pthread_self(), kNatsLibraryThreadName) == 0;
    }
    ~LibraryThreadName() {
        if (renamed_) ::pthread_setname_np(::pthread_self(), saved_);
    }
    LibraryThreadName(const LibraryThreadName&) = delete;
    LibraryThreadName& operator=(const LibraryThreadName&) = delete;

private:
    char saved_[16] = {};
    bool renamed_ = false;
};

using RequestOutcome = Result<NatsMessage, NatsRequestError>;

// The answering end of one request waiting for its reply. It can end by its reply, a
// no-responders answer, a lost connection, its deadline or its caller's cancellation, on whatever
// thread brings the news; the sender sits in its connection's table, and only whoever takes it out
// of the table answers (the one-shot resumes the waiting coroutine on its own executor).
using ReplySender = async::OneshotSender<RequestOutcome>;

}  // namespace

std::string NatsRequestError::describe() const {
    std::string text;
    switch (kind) {
        case NatsRequestErrorKind::TimedOut:
            text = "request timed out";
            break;
        case NatsRequestErrorKind::NoResponders:
            text = "no responders";
            break;
        case NatsRequestErrorKind::Failed:
            text = "request failed";
            break;
    }
    if (!cause.empty()) {
        text += ": ";
        text += cause;
    }
    return text;
}

// ---- teardown ---------------------------------------------------------------------------------

namespace {

// The C client forbids closing or destroying a connection on one of its own threads, and a close
// blocks for a while (it flushes and waits for the library's threads). The last owner of a
// connection can let go of it anywhere (a runtime thread, or a library thread running a
// callback), so every close and destroy of a connection runs here instead, on one thread of
// ours. Like the process spawner it starts on first use and is never stopped: a connection still
// queued when the program ends is closed by the kernel with the process.
class TeardownThread {
public:
    static TeardownThread& instance() {
        static TeardownThread* const thread = new TeardownThread();  // never destroyed, see above
        return *thread;
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    TeardownThread() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), kNatsTeardownThreadName);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
};

}  // namespace

// ---- subscriptions ----------------------------------------------------------------------------

namespace {

// The messages of one subscription on their way to its reader: all that the library's callbacks
// touch, and all that they own (they never hold the connection, so a callback is never the one
// that releases it).
struct Mailbox {
    std::string subject;
    std::size_t capacity = 65'536;

    std::mutex mutex;
    std::deque<NatsMessage> queue;  // guarded by mutex
    bool ended = false;             // guarded by mutex
    std::uint64_t dropped = 0;      // guarded by mutex
    // Wakes the reader after a message or the end; a permit stored while nobody waits is kept,
    // so news that comes between the reader's look at the queue and its wait is not lost.
    async::Notify changed;

    // A subscription handled where the library delivers: set once, before the library can call.
    bool direct = false;
    // A subscription read after each read of a connection on an event loop; guarded by its
    // connection's sync_mutex, and none once its owner has let go of it.
    natsSubscription* sync_sub = nullptr;
    std::mutex handling;                  // held while the handler runs, and to stop it
    NatsClient::DeliveryHandler handler;  // guarded by handling; empty once released
    bool handler_stopped = false;         // guarded by handling

    void deliver(NatsMessage message) {
        if (direct) {
            std::lock_guard lock(handling);
            if (!handler_stopped && handler) handler(std::move(message));
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            if (queue.size() >= capacity) {
                // A slow consumer: like the server, drop rather than grow without bound, and
                // say so once per subscription.
                if (dropped++ == 0) {
                    OZ_LOG_WARN("ozmira_shared::nats::nats_client",
                                "[NATS] Subscription buffer of {} messages is full on '{}'; "
                                "dropping new messages",
                                capacity, subject);
                }
                return;
            }
            queue.push_back(std::move(message));
        }
        changed.notify_one();
    }

    // The owner's end (unsubscribe, or the handle dropped): the handler's captures are released
    // on the owner's thread before it returns.
    void end_by_owner() {
        release_handler();
        mark_ended();
    }

    // The library's end (after an unsubscribe, or with its connection): it may come on a library
    // thread at any time, even after the owner's runtime is gone, so it only stops the handler.
    // Releasing the captures here would destroy what they hold (an executor, a client) on that
    // thread, racing the owner's teardown of the very things they point into.
    void end_by_library() {
        stop_handler();
        mark_ended();
    }

    void mark_ended() {
        {
            std::lock_guard lock(mutex);
            ended = true;
            queue.clear();
        }
        changed.notify_one();
    }

    // Waits for a handler that is running and lets none run after.
    void stop_handler() {
        if (!direct) return;
        std::lock_guard lock(handling);
        handler_stopped = true;
    }

    // Stops the handler, then releases its captures outside the lock, so a closure that owns
    // application state never outlives the owner's end.
    void release_handler() {
        if (!direct) return;
        NatsClient::DeliveryHandler released;
        {
            std::lock_guard lock(handling);
            handler_stopped = true;
            released.swap(handler);
        }
    }
};

// The library keeps a raw closure pointer until the subscription's completion callback; that
// pointer owns a strong reference, so the mailbox outlives every callback.
using SubscriptionClosure = std::shared_ptr<Mailbox>;

// The library hands a destroyed message to its collector thread and wakes it, a few microseconds
// on this thread: a message is released after its delivery, so that whoever waits for it wakes
// first.
void on_subscription_message(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto& mailbox = *static_cast<SubscriptionClosure*>(closure);
    mailbox->deliver(copy_message(msg));
    natsMsg_Destroy(msg);
}

void on_subscription_complete(void* closure) {
    auto* mailbox = static_cast<SubscriptionClosure*>(closure);
    (*mailbox)->end_by_library();
    delete mailbox;
}

}  // namespace

// Owned by the subscription handle alone, so it is destroyed on the caller's thread, never on a
// library thread.
struct NatsSubscription::State {
    // Keeps the connection (and so the library's subscription object) alive for as long as the
    // subscription is.
    std::shared_ptr<NatsClient::Connection> connection;
    natsSubscription* sub = nullptr;  // owned; destroyed with the state, before the connection
    std::shared_ptr<Mailbox> mailbox;

    ~State() {
        if (sub != nullptr) natsSubscription_Destroy(sub);
    }
};

// ---- the connection ---------------------------------------------------------------------------

namespace {

// Delivered messages, released to the library a batch at a time: each release wakes the
// library's collector thread, which would otherwise wake (and contend with the loop or the
// delivery thread) for every message, before the handler's task runs. Bounded in count and bytes,
// so a large message goes at once; what is held goes with its connection.
class SpentMessages {
public:
    // Room for the whole batch up front: holding a message never allocates, so it cannot throw
    // into the library's callback that hands the message over.
    SpentMessages() { held_.reserve(kHeld); }
    SpentMessages(const SpentMessages&) = delete;
    SpentMessages& operator=(const SpentMessages&) = delete;
    ~SpentMessages() { release(); }

    void hold(natsMsg* msg) noexcept {
        held_.push_back(msg);
        bytes_ += static_cast<std::size_t>(std::max(0, natsMsg_GetDataLength(msg)));
        if (held_.size() >= kHeld || bytes_ >= kBytesHeld) release();
    }

    void release() noexcept {
        for (natsMsg* msg : held_) natsMsg_Destroy(msg);
        held_.clear();
        bytes_ = 0;
    }

private:
    static constexpr std::size_t kHeld = 64;
    static constexpr std::size_t kBytesHeld = std::size_t{256} * 1024;
    std::vector<natsMsg*> held_;
    std::size_t bytes_ = 0;
};

// What the library's connection-level callbacks need. Owned through a closure that the closed
// callback (the last one the library makes) releases.
struct ConnectionCore {
    NatsClientSettings settings;
    std::string inbox_prefix;  // "_INBOX.<unique>"
    std::atomic<std::uint64_t> next_request{0};
    std::atomic<std::uint64_t> next_inbox{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> gate_refused{false};

    std::mutex mutex;
    std::unordered_map<std::uint64_t, ReplySender> pending;  // guarded by mutex
    std::function<void()> request_close_;                    // guarded by mutex

    // A connection on an event loop: its subscriptions, read after each read of the socket.
    bool on_loop = false;
    std::mutex sync_mutex;
    std::vector<std::shared_ptr<Mailbox>> sync_boxes;  // guarded by sync_mutex
    // The messages of one read on their way out, used only on the loop's strand (kept, so that a
    // read allocates nothing of its own).
    std::vector<std::pair<std::shared_ptr<Mailbox>, natsMsg*>> read_batch;
    // Messages read on the loop and delivered, used only on the loop's strand.
    SpentMessages spent;
    // Replies answered on the library's delivery thread.
    std::mutex spent_replies_mutex;
    SpentMessages spent_replies;  // guarded by spent_replies_mutex

    // A subscription made as its connection closes is ended at once: no close ends it later.
    void add_sync(const std::shared_ptr<Mailbox>& box, natsSubscription* sub) {
        {
            std::lock_guard lock(sync_mutex);
            if (!closed) {
                box->sync_sub = sub;
                sync_boxes.push_back(box);
                return;
            }
        }
        box->end_by_library();
    }

    void remove_sync(const std::shared_ptr<Mailbox>& box) {
        std::lock_guard lock(sync_mutex);
        box->sync_sub = nullptr;
        std::erase(sync_boxes, box);
    }

    // The library's end of every subscription, with the connection's.
    void end_sync() {
        std::vector<std::shared_ptr<Mailbox>> ended;
        {
            std::lock_guard lock(sync_mutex);
            for (auto& box : sync_boxes) box->sync_sub = nullptr;
            ended.swap(sync_boxes);
        }
        for (auto& box : ended) box->end_by_library();
    }

    // After each read: what the read queued for each subscription, handed on in arrival order,
    // outside the lock (a handler may subscribe).
    void deliver_read() {
        {
            std::lock_guard lock(sync_mutex);
            for (auto& box : sync_boxes) {
                natsSubscription* sub = box->sync_sub;
                int pending = 0;
                int bytes = 0;
                if (natsSubscription_GetPending(sub, &pending, &bytes) != NATS_OK) continue;
                while (pending > 0) {
                    natsMsg* msg = nullptr;
                    const natsStatus s = natsSubscription_NextMsg(&msg, sub, 0);
                    // The library says once that it dropped messages; those it kept follow.
                    if (s == NATS_SLOW_CONSUMER) continue;
                    if (s != NATS_OK && s != NATS_NO_RESPONDERS) break;
                    // A no-responders answer is released by the library and comes as its status.
                    read_batch.emplace_back(box, s == NATS_OK ? msg : nullptr);
                    --pending;
                }
            }
        }
        for (auto& [box, msg] : read_batch) {
            if (msg != nullptr) {
                box->deliver(copy_message(msg));
                spent.hold(msg);
            } else {
                box->deliver(NatsMessage{.subject = box->subject, .no_responders = true});
            }
        }
        read_batch.clear();
    }

    // Set by the connection once it is connected, so that the core can ask for a close from a
    // library thread. The library's threads may already run (a reconnect, a credentials request)
    // while the connecting thread sets it, hence the lock.
    void set_request_close(std::function<void()> close) {
        std::lock_guard lock(mutex);
        request_close_ = std::move(close);
    }
    void ask_for_close() {
        std::function<void()> close;
        {
            std::lock_guard lock(mutex);
            close = request_close_;
        }
        if (close) close();
    }

    bool gate_allows() {
        if (!settings.gate) return true;
        if (settings.gate()) return true;
        gate_refused = true;
        return false;
    }

    // Takes a request out of the table; whoever gets its sender answers it.
    std::optional<ReplySender> take(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end()) return std::nullopt;
        std::optional<ReplySender> sender(std::move(it->second));
        pending.erase(it);
        return sender;
    }

    void fail_all(NatsRequestErrorKind kind, const std::string& cause) {
        std::unordered_map<std::uint64_t, ReplySender> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(pending);
        }
        // A request whose caller has stopped waiting hands the error back; nothing to do.
        for (auto& [id, sender] : taken) (void)sender.send(Err(NatsRequestError{kind, cause}));
    }

    void on_reply(natsMsg* msg) {
        const char* subject = natsMsg_GetSubject(msg);
        std::string_view s = subject != nullptr ? subject : "";
        std::uint64_t id = 0;
        if (s.size() > inbox_prefix.size() + 1) {
            const auto* begin = s.data() + inbox_prefix.size() + 1;
            const auto* end = s.data() + s.size();
            if (std::from_chars(begin, end, id).ec != std::errc{}) id = 0;
        }
        auto sender = take(id);
        if (!sender) {
            // A late reply of an abandoned request.
            natsMsg_Destroy(msg);
            return;
        }
        if (natsMsg_IsNoResponders(msg)) {
            (void)sender->send(Err(NatsRequestError{NatsRequestErrorKind::NoResponders, {}}));
        } else {
            (void)sender->send(copy_message(msg));
        }
        // Released after the answer, and with others, as a subscription's message is.
        std::lock_guard lock(spent_replies_mutex);
        spent_replies.hold(msg);
    }
};

using CoreClosure = std::shared_ptr<ConnectionCore>;

void on_inbox_message(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    (*static_cast<CoreClosure*>(closure))->on_reply(msg);
}

void on_inbox_complete(void* closure) {
    delete static_cast<CoreClosure*>(closure);
}

void on_disconnected(natsConnection*, void* closure) {
    auto& core = *static_cast<CoreClosure*>(closure);
    core->fail_all(NatsRequestErrorKind::Failed, "connection lost");
}

void on_closed(natsConnection*, void* closure) {
    auto* core = static_cast<CoreClosure*>(closure);
    (*core)->closed = true;
    (*core)->fail_all(NatsRequestErrorKind::Failed, "connection closed");
    if ((*core)->on_loop) (*core)->end_sync();
    delete core;
}

// The library has no handler for a password, only for a user JWT; that one it calls at every
// (re)connection just before it writes the CONNECT line, which is the last moment to consult the
// gate. When the gate no longer allows the server (the local server we started has gone), the
// connection attempt fails there, before the password is sent, and the connection is closed, so the
// secret never reaches whatever listens on the port afterwards. When it allows, no JWT is given
// and the user name and password set on the options go out as usual.
natsStatus on_connect_credentials(char** user_jwt, char** error_text, void* closure) {
    *user_jwt = nullptr;
    auto& core = *static_cast<CoreClosure*>(closure);
    if (!core->gate_allows()) {
        core->ask_for_close();
        *error_text = ::strdup("server not allowed");
        return NATS_NOT_PERMITTED;
    }
    return NATS_OK;
}

// Never called: it signs a server nonce only for a JWT, and none is given.
natsStatus on_sign_nonce(char** error_text, unsigned char**, int*, const char*, void*) {
    *error_text = ::strdup("no key to sign with");
    return NATS_ERR;
}

int64_t on_reconnect_delay(natsConnection*, int, void* closure) {
    auto& core = *static_cast<CoreClosure*>(closure);
    if (!core->gate_allows()) {
        core->ask_for_close();
        return 60'000;
    }
    return core->settings.reconnect_wait.count();
}

// The library closes the socket of a connection on an event loop while the loop may be reading
// it: the loop's reads and writes are held off for the close.
void close_connection(natsConnection* conn, detail::SocketWatch* watch) {
    if (watch == nullptr) {
        natsConnection_Close(conn);
        return;
    }
    const auto held = watch->hold();
    natsConnection_Close(conn);
}

}  // namespace

struct NatsClient::Connection : std::enable_shared_from_this<NatsClient::Connection> {
    natsConnection* conn = nullptr;
    natsSubscription* inbox = nullptr;
    std::shared_ptr<ConnectionCore> core;
    // The connection's event loop, when it has one: kept until the library has let go of it.
    std::shared_ptr<detail::SocketWatch> watch;

    // Hands the close to the teardown thread: this may run on any thread.
    ~Connection() {
        if (conn == nullptr && inbox == nullptr) return;
        TeardownThread::instance().post([conn = conn, inbox = inbox, watch = watch] {
            if (inbox != nullptr) {
                natsSubscription_Unsubscribe(inbox);
                natsSubscription_Destroy(inbox);
            }
            if (conn != nullptr) {
                close_connection(conn, watch.get());
                natsConnection_Destroy(conn);
            }
        });
    }
};

Result<NatsClient, NatsClientError> NatsClient::connect(const NatsClientSettings& settings) {
    auto core = std::make_shared<ConnectionCore>();
    core->settings = settings;
    if (!core->gate_allows()) {
        auto refusal = settings.gate();
        return Err(NatsClientError{refusal ? std::string("server not allowed") : refusal.error()});
    }

    const LibraryThreadName library_threads;
    natsOptions* raw_options = nullptr;
    if (auto s = natsOptions_Create(&raw_options); s != NATS_OK) {
        return Err(NatsClientError{status_text(s)});
    }
    std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> options(raw_options,
                                                                         &natsOptions_Destroy);

    // Closures the library holds until the connection is closed. Released here when the connect
    // fails, by the closed callback otherwise.
    auto* closure = new CoreClosure(core);
    natsStatus s = natsOptions_SetURL(raw_options, settings.url.c_str());
    if (s == NATS_OK) s = natsOptions_SetTimeout(raw_options, settings.connect_timeout.count());
    if (s == NATS_OK) s = natsOptions_SetPingInterval(raw_options, settings.ping_interval.count());
    if (s == NATS_OK) s = natsOptions_SetMaxPendingMsgs(raw_options, settings.max_pending_messages);
    if (s == NATS_OK) s = natsOptions_SetRetryOnFailedConnect(raw_options, false, nullptr, nullptr);
    if (s == NATS_OK) s = natsOptions_SetAllowReconnect(raw_options, true);
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(raw_options, -1);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectWait(raw_options, settings.reconnect_wait.count());
    if (s == NATS_OK)
        s = natsOptions_SetCustomReconnectDelay(raw_options, &on_reconnect_delay, closure);
    if (s == NATS_OK) s = natsOptions_UseGlobalMessageDelivery(raw_options, true);
    // Requests and replies go out at once instead of waiting for the library's flusher thread:
    // a round trip on loopback then costs tens of microseconds, not a flusher period.
    if (s == NATS_OK) s = natsOptions_SetSendAsap(raw_options, true);
    if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(raw_options, &on_disconnected, closure);
    if (s == NATS_OK) s = natsOptions_SetClosedCB(raw_options, &on_closed, closure);
    std::shared_ptr<detail::SocketWatch> watch;
    if (s == NATS_OK && settings.event_loop) {
        core->on_loop = true;
        watch = detail::SocketWatch::create(*settings.event_loop, [core] { core->deliver_read(); });
        s = watch->install(raw_options);
        // The core may outlive the executor's context (the library releases it on a thread of
        // its own): it keeps no executor, whose end would then reach into the ended context.
        core->settings.event_loop.reset();
    }
    if (s == NATS_OK && (!settings.user.empty() || !settings.password.empty())) {
        s = natsOptions_SetUserInfo(
            raw_options, settings.user.empty() ? nullptr : settings.user.c_str(),
            settings.password.empty() ? nullptr : settings.password.c_str());
        if (s == NATS_OK) {
            s = natsOptions_SetUserCredentialsCallbacks(raw_options, &on_connect_credentials,
                                                        closure, &on_sign_nonce, nullptr);
        }
    }
    if (s != NATS_OK) {
        delete closure;
        return Err(NatsClientError{status_text(s)});
    }

    auto connection = std::make_shared<Connection>();
    connection->core = core;
    connection->watch = std::move(watch);
    s = natsConnection_Connect(&connection->conn, raw_options);
    if (s != NATS_OK) {
        connection->conn = nullptr;
        delete closure;
        if (core->gate_refused) {
            auto refusal = settings.gate();
            if (!refusal) return Err(NatsClientError{refusal.error()});
        }
        return Err(NatsClientError{status_text(s)});
    }

    // From here on the closed callback owns `closure`.
    std::weak_ptr<Connection> weak = connection;
    core->set_request_close([weak] {
        // Asked for on a library thread, which must not close its own connection.
        TeardownThread::instance().post([weak] {
            if (auto strong = weak.lock()) close_connection(strong->conn, strong->watch.get());
        });
    });

    natsInbox* inbox = nullptr;
    s = natsInbox_Create(&inbox);
    if (s == NATS_OK) {
        core->inbox_prefix = reinterpret_cast<const char*>(inbox);
        natsInbox_Destroy(inbox);
        const std::string wildcard = core->inbox_prefix + ".*";
        auto* inbox_closure = new CoreClosure(core);
        s = natsConnection_Subscribe(&connection->inbox, connection->conn, wildcard.c_str(),
                                     &on_inbox_message, inbox_closure);
        if (s == NATS_OK) {
            s = natsSubscription_SetOnCompleteCB(connection->inbox, &on_inbox_complete,
                                                 inbox_closure);
            // Replies must never be dropped as a slow consumer before their requests see them.
            if (s == NATS_OK) s = natsSubscription_SetPendingLimits(connection->inbox, -1, -1);
        } else {
            connection->inbox = nullptr;
            delete inbox_closure;
        }
    }
    if (s != NATS_OK) return Err(NatsClientError{status_text(s)});
    return NatsClient(std::move(connection));
}

asio::awaitable<Result<NatsMessage, NatsRequestError>> NatsClient::request(
    std::string subject, std::string payload,
    std::optional<std::chrono::milliseconds> timeout) const {
    auto core = connection_->core;
    if (core->closed) {
        co_return Err(NatsRequestError{NatsRequestErrorKind::Failed, "connection closed"});
    }
    auto& clock = async::clock_of(co_await asio::this_coro::executor);
    // The deadline is fixed before the publish, so a reply can only come after it.
    const auto deadline = clock.now() + timeout.value_or(core->settings.request_timeout);
    auto channel = async::oneshot<RequestOutcome>();
    const std::uint64_t id = ++core->next_request;
    const std::string reply = core->inbox_prefix + "." + std::to_string(id);
    if (auto refused = refuse_long_line(subject, reply)) {
        co_return Err(NatsRequestError{NatsRequestErrorKind::Failed, std::move(*refused)});
    }
    // Registered before the publish: its reply, or a lost connection, finds it in the table.
    {
        std::lock_guard lock(core->mutex);
        core->pending.emplace(id, std::move(channel.first));
    }
    // However the wait ends (reply, deadline, the caller's cancellation unwinding it), the request
    // leaves the table, so a late reply is discarded.
    struct Forget {
        ConnectionCore& core;
        std::uint64_t id;
        ~Forget() { (void)core.take(id); }
    } forget{*core, id};

    // In each failure below, a request that someone else has already taken out of the table (a
    // lost connection) gets that answer instead: the first news wins.
    if (core->closed) {
        if (core->take(id))
            co_return Err(NatsRequestError{NatsRequestErrorKind::Failed, "connection closed"});
    } else {
        natsStatus s = NATS_OK;
        {
            const detail::SocketWatch::WriteAtOnce at_once(connection_->watch.get());
            s = natsConnection_PublishRequest(connection_->conn, subject.c_str(), reply.c_str(),
                                              payload.data(), static_cast<int>(payload.size()));
        }
        if (s != NATS_OK) {
            auto text = status_text(s);
            if (core->take(id))
                co_return Err(NatsRequestError{NatsRequestErrorKind::Failed, std::move(text)});
        }
    }
    auto answered = co_await async::timeout_at(clock, deadline, channel.second.recv());
    if (!answered) co_return Err(NatsRequestError{NatsRequestErrorKind::TimedOut, {}});
    // The sender went away unanswered: only the connection's end does that.
    if (!*answered)
        co_return Err(NatsRequestError{NatsRequestErrorKind::Failed, "connection closed"});
    co_return std::move(**answered);
}

struct NatsReplySlot::State {
    std::shared_ptr<ConnectionCore> core;
    std::uint64_t id = 0;
    std::string reply;
    async::OneshotReceiver<RequestOutcome> receiver;

    // Out of the table however the slot ends, so a late reply is discarded.
    ~State() {
        if (core) (void)core->take(id);
    }
};

Result<NatsReplySlot, NatsRequestError> NatsClient::reply_slot() const {
    auto core = connection_->core;
    if (core->closed)
        return Err(NatsRequestError{NatsRequestErrorKind::Failed, "connection closed"});
    auto channel = async::oneshot<RequestOutcome>();
    auto state = std::make_unique<NatsReplySlot::State>();
    state->id = ++core->next_request;
    state->reply = core->inbox_prefix + "." + std::to_string(state->id);
    state->receiver = std::move(channel.second);
    {
        std::lock_guard lock(core->mutex);
        core->pending.emplace(state->id, std::move(channel.first));
    }
    state->core = std::move(core);
    // A close that came between the check above and the registration has already failed every
    // request in the table but this one.
    if (state->core->closed) {
        (void)state->core->take(state->id);
        return Err(NatsRequestError{NatsRequestErrorKind::Failed, "connection closed"});
    }
    return NatsReplySlot(std::move(state));
}

NatsReplySlot::NatsReplySlot(std::unique_ptr<State> state) : state_(std::move(state)) {}
NatsReplySlot::NatsReplySlot(NatsReplySlot&&) noexcept = default;
NatsReplySlot& NatsReplySlot::operator=(NatsReplySlot&&) noexcept = default;
NatsReplySlot::~NatsReplySlot() = default;

const std::string& NatsReplySlot::reply_subject() const {
    return state_->reply;
}

asio::awaitable<Result<NatsMessage, NatsRequestError>> NatsReplySlot::wait() {
    auto answered = co_await state_->receiver.recv();
    // The sender went away unanswered: only the connection's end does that.
    if (!answered)
        co_return Err(NatsRequestError{NatsRequestErrorKind::Failed, "connection closed"});
    co_return std::move(*answered);
}

Result<NatsSubscription, NatsClientError> NatsClient::subscribe(std::string_view subject) const {
    return subscribe(subject, DeliveryHandler());
}

Result<NatsSubscription, NatsClientError> NatsClient::subscribe(std::string_view subject,
                                                                DeliveryHandler handler) const {
    if (auto refused = refuse_long_line(subject, {}))
        return Err(NatsClientError{std::move(*refused)});
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->subject = std::string(subject);
    mailbox->direct = static_cast<bool>(handler);
    mailbox->handler = std::move(handler);
    mailbox->capacity =
        static_cast<std::size_t>(std::max(1, connection_->core->settings.max_pending_messages));
    if (connection_->core->on_loop) {
        natsSubscription* sub = nullptr;
        const natsStatus s =
            natsConnection_SubscribeSync(&sub, connection_->conn, mailbox->subject.c_str());
        if (s != NATS_OK) return Err(NatsClientError{status_text(s)});
        auto state = std::make_shared<NatsSubscription::State>();
        state->connection = connection_;
        state->sub = sub;
        state->mailbox = mailbox;
        connection_->core->add_sync(mailbox, sub);
        return NatsSubscription(std::move(state));
    }
    auto* closure = new SubscriptionClosure(mailbox);
    natsSubscription* sub = nullptr;
    natsStatus s = NATS_OK;
    {
        const LibraryThreadName library_threads;
        s = natsConnection_Subscribe(&sub, connection_->conn, mailbox->subject.c_str(),
                                     &on_subscription_message, closure);
    }
    if (s != NATS_OK) {
        delete closure;
        return Err(NatsClientError{status_text(s)});
    }
    s = natsSubscription_SetOnCompleteCB(sub, &on_subscription_complete, closure);
    if (s != NATS_OK) {
        // Without the completion callback the closure could not be released safely: keep it
        // (a few bytes) rather than risk a callback on freed memory.
        natsSubscription_Unsubscribe(sub);
        natsSubscription_Destroy(sub);
        return Err(NatsClientError{status_text(s)});
    }
    auto state = std::make_shared<NatsSubscription::State>();
    state->connection = connection_;
    state->sub = sub;
    state->mailbox = std::move(mailbox);
    return NatsSubscription(std::move(state));
}

Result<void, NatsClientError> NatsClient::publish(std::string_view subject,
                                                  std::string_view payload,
                                                  std::string_view reply) const {
    if (auto refused = refuse_long_line(subject, reply))
        return Err(NatsClientError{std::move(*refused)});
    // The library wants both as C strings. They go on the stack, "subject\0reply\0": the check
    // above bounds them to one protocol line, and a publication per price tick should not
    // allocate.
    std::array<char, kServerMaxControlLine> names;
    char* const subj = names.data();
    *std::copy(subject.begin(), subject.end(), subj) = '\0';
    char* const rep = subj + subject.size() + 1;
    *std::copy(reply.begin(), reply.end(), rep) = '\0';
    const detail::SocketWatch::WriteAtOnce at_once(connection_->watch.get());
    const natsStatus s =
        reply.empty() ? natsConnection_Publish(connection_->conn, subj, payload.data(),
                                               static_cast<int>(payload.size()))
                      : natsConnection_PublishRequest(connection_->conn, subj, rep, payload.data(),
                                                      static_cast<int>(payload.size()));
    if (s != NATS_OK) return Err(NatsClientError{status_text(s)});
    return Ok;
}

namespace {

// The number of times the library has re-established the connection so far.
std::optional<std::uint64_t> reconnections(natsConnection* conn) {
    natsStatistics* stats = nullptr;
    if (natsStatistics_Create(&stats) != NATS_OK) return std::nullopt;
    std::uint64_t count = 0;
    const bool read =
        natsConnection_GetStats(conn, stats) == NATS_OK &&
        natsStatistics_GetCounts(stats, nullptr, nullptr, nullptr, nullptr, &count) == NATS_OK;
    natsStatistics_Destroy(stats);
    if (!read) return std::nullopt;
    return count;
}

}  // namespace

// The library's own flush (a PING the server answers with a PONG) reports success when the PING
// cannot even be written, which is exactly when the server has just gone under what was published
// before it: that publication is lost and the flush says it arrived. A request to a subject
// nobody listens on is answered by the server itself ("no responders"), after everything sent
// before it on this connection; and a reconnection while it waits means that what went into the
// old socket may be lost, so such an answer confirms nothing. (A reconnection completed between
// a publish and the flush that follows it still goes unseen, as with any flush.)
Result<void, NatsClientError> NatsClient::flush(std::chrono::milliseconds timeout) const {
    natsConnection* conn = connection_->conn;
    const auto before = reconnections(conn);
    if (!before) return Err(NatsClientError{"cannot read the connection's statistics"});
    natsInbox* subject = nullptr;
    natsStatus s = natsInbox_Create(&subject);
    if (s != NATS_OK) return Err(NatsClientError{status_text(s)});
    natsMsg* reply = nullptr;
    s = natsConnection_Request(&reply, conn, subject, nullptr, 0, timeout.count());
    natsMsg_Destroy(reply);
    natsInbox_Destroy(subject);
    if (s != NATS_OK && s != NATS_NO_RESPONDERS) return Err(NatsClientError{status_text(s)});
    if (reconnections(conn) != before)
        return Err(NatsClientError{"the connection was re-established during the flush"});
    return Ok;
}

std::string NatsClient::new_inbox() const {
    return connection_->core->inbox_prefix + ".p" + std::to_string(++connection_->core->next_inbox);
}

bool NatsClient::is_closed() const {
    return natsConnection_IsClosed(connection_->conn);
}

bool NatsClient::is_connected() const {
    if (natsConnection_Status(connection_->conn) != NATS_CONN_STATUS_CONNECTED) return false;
    return connection_->core->gate_allows();
}

std::chrono::milliseconds NatsClient::request_timeout() const {
    return connection_->core->settings.request_timeout;
}

void NatsClient::close() const {
    close_connection(connection_->conn, connection_->watch.get());
}

// ---- NatsSubscription -------------------------------------------------------------------------

NatsSubscription::NatsSubscription(NatsSubscription&&) noexcept = default;
NatsSubscription& NatsSubscription::operator=(NatsSubscription&& other) noexcept {
    if (this != &other) {
        unsubscribe();
        state_ = std::move(other.state_);
    }
    return *this;
}

NatsSubscription::~NatsSubscription() {
    unsubscribe();
}

void NatsSubscription::unsubscribe() {
    if (!state_) return;
    // Out of the loop's reads before the library's subscription goes.
    if (state_->connection->core->on_loop) state_->connection->core->remove_sync(state_->mailbox);
    if (state_->sub != nullptr) natsSubscription_Unsubscribe(state_->sub);
    state_->mailbox->end_by_owner();
    state_.reset();
}

const std::string& NatsSubscription::subject() const {
    return state_->mailbox->subject;
}

std::uint64_t NatsSubscription::dropped() const {
    // The C library holds messages of its own between its reader and delivery threads, under the
    // same limit, and drops new ones when that backlog is full: those are lost as much as ours.
    std::int64_t in_library = 0;
    if (state_->sub != nullptr && natsSubscription_GetDropped(state_->sub, &in_library) != NATS_OK)
        in_library = 0;
    std::lock_guard lock(state_->mailbox->mutex);
    return state_->mailbox->dropped +
           static_cast<std::uint64_t>(std::max<std::int64_t>(0, in_library));
}

asio::awaitable<std::optional<NatsMessage>> NatsSubscription::next() {
    if (!state_) co_return std::nullopt;
    auto state = state_->mailbox;
    for (;;) {
        std::optional<NatsMessage> message;
        bool ended = false;
        {
            std::lock_guard lock(state->mutex);
            if (!state->queue.empty()) {
                message.emplace(std::move(state->queue.front()));
                state->queue.pop_front();
            }
            ended = state->ended;
        }
        if (message || ended) co_return message;
        // A stored permit may be stale (its message already taken above): look again.
        co_await state->changed.notified();
    }
}

}  // namespace ozmira_shared::nats::nats_client
