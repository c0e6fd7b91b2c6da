#include "ozmira_shared/nats/nats_client.hpp"

#include "erased_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

#include <nats/nats.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ozmira_shared::nats::nats_client {
namespace asio = boost::asio;

using detail::erase_handler;
using detail::ErasedHandler;

namespace {

// The library's description of a failed call: its status text, and the detail it recorded for
// this thread when that says more ("Authorization Violation" for a refused token).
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
    return out;
}

using RequestOutcome = Result<NatsMessage, NatsRequestError>;

using RequestHandler = std::unique_ptr<ErasedHandler<RequestOutcome>>;

}  // namespace

std::string NatsRequestError::describe() const {
    std::string text;
    switch (kind) {
        case NatsRequestErrorKind::TimedOut: text = "request timed out"; break;
        case NatsRequestErrorKind::NoResponders: text = "no responders"; break;
        case NatsRequestErrorKind::Failed: text = "request failed"; break;
    }
    if (!cause.empty()) {
        text += ": ";
        text += cause;
    }
    return text;
}

// ---- pending requests -------------------------------------------------------------------------

namespace {

// One request waiting for its reply. It can end by its reply, a no-responders answer, its
// time-out, a lost connection or its caller's cancellation, on whatever thread brings the news;
// only the first counts. The waiting coroutine is resumed with a single post to its executor
// (every extra hop between threads costs a wake-up on the reply's path); the timer is cancelled
// afterwards on its own strand.
struct PendingRequest : std::enable_shared_from_this<PendingRequest> {
    explicit PendingRequest(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), timer(strand) {}

    asio::strand<asio::any_io_executor> strand;  // the timer's
    asio::steady_timer timer;
    std::mutex mutex;
    RequestHandler handler;  // guarded by mutex
    bool done = false;       // guarded by mutex
    std::function<void()> forget;  // removes the request from its connection's table

    void finish(RequestOutcome outcome, bool from_timer = false) {
        RequestHandler taken;
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            taken = std::move(handler);
        }
        if (forget) forget();
        if (taken) taken->complete(std::move(outcome));
        if (!from_timer) asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
    }
};

}  // namespace

// ---- subscriptions ----------------------------------------------------------------------------

using MessageHandler = std::unique_ptr<ErasedHandler<std::optional<NatsMessage>>>;

struct NatsSubscription::State {
    // Keeps the connection (and so the library's subscription object) alive for as long as the
    // subscription is.
    std::shared_ptr<void> connection;
    std::string subject;
    std::size_t capacity = 65'536;
    natsSubscription* sub = nullptr;  // owned; destroyed with the state

    std::mutex mutex;
    std::deque<NatsMessage> queue;
    std::optional<MessageHandler> waiter;
    bool ended = false;
    std::uint64_t dropped = 0;

    ~State() {
        if (sub != nullptr) natsSubscription_Destroy(sub);
    }

    void deliver(NatsMessage message) {
        std::optional<MessageHandler> handler;
        {
            std::lock_guard lock(mutex);
            if (ended) return;
            if (waiter) {
                handler = std::move(waiter);
                waiter.reset();
            } else if (queue.size() >= capacity) {
                // A slow consumer: like the server, drop rather than grow without bound, and
                // say so once per subscription.
                if (dropped++ == 0) {
                    OZ_LOG_WARN("ozmira_shared::nats::nats_client",
                                "[NATS] Subscription buffer of {} messages is full on '{}'; dropping new messages",
                                capacity, subject);
                }
                return;
            } else {
                queue.push_back(std::move(message));
                return;
            }
        }
        (*handler)->complete(std::optional<NatsMessage>(std::move(message)));
    }

    void end() {
        std::optional<MessageHandler> handler;
        {
            std::lock_guard lock(mutex);
            ended = true;
            queue.clear();
            if (waiter) {
                handler = std::move(waiter);
                waiter.reset();
            }
        }
        if (handler) (*handler)->complete(std::optional<NatsMessage>());
    }

    void cancel_wait() {
        std::optional<MessageHandler> handler;
        {
            std::lock_guard lock(mutex);
            if (waiter) {
                handler = std::move(waiter);
                waiter.reset();
            }
        }
        if (handler) (*handler)->complete(std::optional<NatsMessage>());
    }
};

namespace {

// The library keeps a raw closure pointer until the subscription's completion callback; that
// pointer owns a strong reference, so the state outlives every callback.
using SubscriptionClosure = std::shared_ptr<NatsSubscription::State>;

void on_subscription_message(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto& state = *static_cast<SubscriptionClosure*>(closure);
    NatsMessage message = copy_message(msg);
    natsMsg_Destroy(msg);
    state->deliver(std::move(message));
}

void on_subscription_complete(void* closure) {
    auto* state = static_cast<SubscriptionClosure*>(closure);
    (*state)->end();
    delete state;
}

}  // namespace

// ---- the connection ---------------------------------------------------------------------------

namespace {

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
    std::unordered_map<std::uint64_t, std::shared_ptr<PendingRequest>> pending;

    // Set by the connection so that the core can ask for a close from a library thread.
    std::function<void()> request_close;

    bool gate_allows() {
        if (!settings.gate) return true;
        if (settings.gate()) return true;
        gate_refused = true;
        return false;
    }

    void fail_all(NatsRequestErrorKind kind, const std::string& cause) {
        std::unordered_map<std::uint64_t, std::shared_ptr<PendingRequest>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(pending);
        }
        for (auto& [id, request] : taken) {
            request->finish(Err(NatsRequestError{kind, cause}));
        }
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
        std::shared_ptr<PendingRequest> request;
        {
            std::lock_guard lock(mutex);
            if (auto it = pending.find(id); it != pending.end()) {
                request = it->second;
                pending.erase(it);
            }
        }
        if (!request) {
            // A late reply of an abandoned request.
            natsMsg_Destroy(msg);
            return;
        }
        if (natsMsg_IsNoResponders(msg)) {
            natsMsg_Destroy(msg);
            request->finish(Err(NatsRequestError{NatsRequestErrorKind::NoResponders, {}}));
            return;
        }
        NatsMessage message = copy_message(msg);
        natsMsg_Destroy(msg);
        request->finish(std::move(message));
    }
};

using CoreClosure = std::shared_ptr<ConnectionCore>;

void on_inbox_message(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    (*static_cast<CoreClosure*>(closure))->on_reply(msg);
}

void on_inbox_complete(void* closure) { delete static_cast<CoreClosure*>(closure); }

void on_disconnected(natsConnection*, void* closure) {
    auto& core = *static_cast<CoreClosure*>(closure);
    core->fail_all(NatsRequestErrorKind::Failed, "connection lost");
}

void on_closed(natsConnection*, void* closure) {
    auto* core = static_cast<CoreClosure*>(closure);
    (*core)->closed = true;
    (*core)->fail_all(NatsRequestErrorKind::Failed, "connection closed");
    delete core;
}

// The token is asked for at every (re)connection: when the gate no longer allows the server
// (the local server we started has gone), the secret is not sent and the connection is closed,
// so it never reaches whatever listens on the port afterwards.
const char* on_token(void* closure) {
    auto& core = *static_cast<CoreClosure*>(closure);
    if (!core->gate_allows()) {
        if (core->request_close) core->request_close();
        return "";
    }
    return core->settings.token.c_str();
}

int64_t on_reconnect_delay(natsConnection*, int, void* closure) {
    auto& core = *static_cast<CoreClosure*>(closure);
    if (!core->gate_allows()) {
        if (core->request_close) core->request_close();
        return 60'000;
    }
    return core->settings.reconnect_wait.count();
}

}  // namespace

struct NatsClient::Connection : std::enable_shared_from_this<NatsClient::Connection> {
    natsConnection* conn = nullptr;
    natsSubscription* inbox = nullptr;
    std::shared_ptr<ConnectionCore> core;

    ~Connection() {
        if (inbox != nullptr) {
            natsSubscription_Unsubscribe(inbox);
            natsSubscription_Destroy(inbox);
        }
        if (conn != nullptr) {
            natsConnection_Close(conn);
            natsConnection_Destroy(conn);
        }
    }
};

Result<NatsClient, NatsClientError> NatsClient::connect(const NatsClientSettings& settings) {
    auto core = std::make_shared<ConnectionCore>();
    core->settings = settings;
    if (!core->gate_allows()) {
        auto refusal = settings.gate();
        return Err(NatsClientError{refusal ? std::string("server not allowed") : refusal.error()});
    }

    natsOptions* raw_options = nullptr;
    if (auto s = natsOptions_Create(&raw_options); s != NATS_OK) {
        return Err(NatsClientError{status_text(s)});
    }
    std::unique_ptr<natsOptions, decltype(&natsOptions_Destroy)> options(raw_options, &natsOptions_Destroy);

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
    if (s == NATS_OK) s = natsOptions_SetReconnectWait(raw_options, settings.reconnect_wait.count());
    if (s == NATS_OK) s = natsOptions_SetCustomReconnectDelay(raw_options, &on_reconnect_delay, closure);
    if (s == NATS_OK) s = natsOptions_UseGlobalMessageDelivery(raw_options, true);
    // Requests and replies go out at once instead of waiting for the library's flusher thread:
    // a round trip on loopback then costs tens of microseconds, not a flusher period.
    if (s == NATS_OK) s = natsOptions_SetSendAsap(raw_options, true);
    if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(raw_options, &on_disconnected, closure);
    if (s == NATS_OK) s = natsOptions_SetClosedCB(raw_options, &on_closed, closure);
    if (s == NATS_OK && !settings.token.empty()) {
        s = natsOptions_SetTokenHandler(raw_options, &on_token, closure);
    }
    if (s != NATS_OK) {
        delete closure;
        return Err(NatsClientError{status_text(s)});
    }

    auto connection = std::make_shared<Connection>();
    connection->core = core;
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
    core->request_close = [weak] {
        // Never from the library's own thread: closing waits for that thread's work.
        std::thread([weak] {
            if (auto strong = weak.lock()) natsConnection_Close(strong->conn);
        }).detach();
    };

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
            s = natsSubscription_SetOnCompleteCB(connection->inbox, &on_inbox_complete, inbox_closure);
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
    std::string subject, std::string payload, std::optional<std::chrono::milliseconds> timeout) const {
    auto executor = co_await asio::this_coro::executor;
    auto core = connection_->core;
    if (core->closed) {
        co_return Err(NatsRequestError{NatsRequestErrorKind::Failed, "connection closed"});
    }
    auto request = std::make_shared<PendingRequest>(executor);
    const std::uint64_t id = ++core->next_request;
    const std::string reply = core->inbox_prefix + "." + std::to_string(id);
    std::weak_ptr<ConnectionCore> weak_core = core;
    request->forget = [weak_core, id] {
        if (auto c = weak_core.lock()) {
            std::lock_guard lock(c->mutex);
            c->pending.erase(id);
        }
    };
    const auto wait = timeout.value_or(core->settings.request_timeout);
    natsConnection* conn = connection_->conn;

    // Runs on the awaiting task's strand, where its cancellation is also emitted: the slot, the
    // timer and the publish are set up before anything can end the request. The timer is started
    // before the publish, so a reply can only come after it.
    const auto initiation = [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        {
            std::lock_guard lock(request->mutex);
            request->handler = erase_handler<RequestOutcome>(std::move(handler), executor);
        }
        // Registered only now, with its handler in place: a lost connection finds it complete.
        {
            std::lock_guard lock(core->mutex);
            core->pending.emplace(id, request);
        }
        if (core->closed) {
            request->finish(Err(NatsRequestError{NatsRequestErrorKind::Failed, "connection closed"}));
            return;
        }
        if (slot.is_connected()) {
            std::weak_ptr<PendingRequest> weak = request;
            slot.assign([weak](asio::cancellation_type) {
                if (auto r = weak.lock()) {
                    r->finish(Err(NatsRequestError{NatsRequestErrorKind::Failed, "request abandoned"}));
                }
            });
        }
        request->timer.expires_after(wait);
        request->timer.async_wait([request](boost::system::error_code ec) {
            if (!ec) request->finish(Err(NatsRequestError{NatsRequestErrorKind::TimedOut, {}}), true);
        });
        const natsStatus s = natsConnection_PublishRequest(conn, subject.c_str(), reply.c_str(), payload.data(),
                                                           static_cast<int>(payload.size()));
        if (s != NATS_OK) request->finish(Err(NatsRequestError{NatsRequestErrorKind::Failed, status_text(s)}));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(RequestOutcome)>(
        initiation,
        asio::use_awaitable);
}

Result<NatsSubscription, NatsClientError> NatsClient::subscribe(std::string_view subject) const {
    auto state = std::make_shared<NatsSubscription::State>();
    state->connection = connection_;
    state->subject = std::string(subject);
    state->capacity = static_cast<std::size_t>(std::max(1, connection_->core->settings.max_pending_messages));
    auto* closure = new SubscriptionClosure(state);
    natsSubscription* sub = nullptr;
    natsStatus s = natsConnection_Subscribe(&sub, connection_->conn, state->subject.c_str(),
                                            &on_subscription_message, closure);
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
    state->sub = sub;
    return NatsSubscription(std::move(state));
}

Result<void, NatsClientError> NatsClient::publish(std::string_view subject, std::string_view payload,
                                                  std::string_view reply) const {
    const std::string subj(subject);
    const std::string rep(reply);
    const natsStatus s =
        rep.empty() ? natsConnection_Publish(connection_->conn, subj.c_str(), payload.data(), static_cast<int>(payload.size()))
                    : natsConnection_PublishRequest(connection_->conn, subj.c_str(), rep.c_str(), payload.data(),
                                                    static_cast<int>(payload.size()));
    if (s != NATS_OK) return Err(NatsClientError{status_text(s)});
    return Ok;
}

Result<void, NatsClientError> NatsClient::flush(std::chrono::milliseconds timeout) const {
    const natsStatus s = natsConnection_FlushTimeout(connection_->conn, timeout.count());
    if (s != NATS_OK) return Err(NatsClientError{status_text(s)});
    return Ok;
}

std::string NatsClient::new_inbox() const {
    return connection_->core->inbox_prefix + ".p" + std::to_string(++connection_->core->next_inbox);
}

bool NatsClient::is_connected() const {
    if (natsConnection_Status(connection_->conn) != NATS_CONN_STATUS_CONNECTED) return false;
    return connection_->core->gate_allows();
}

std::chrono::milliseconds NatsClient::request_timeout() const {
    return connection_->core->settings.request_timeout;
}

void NatsClient::close() const { natsConnection_Close(connection_->conn); }

// ---- NatsSubscription -------------------------------------------------------------------------

NatsSubscription::NatsSubscription(NatsSubscription&&) noexcept = default;
NatsSubscription& NatsSubscription::operator=(NatsSubscription&& other) noexcept {
    if (this != &other) {
        unsubscribe();
        state_ = std::move(other.state_);
    }
    return *this;
}

NatsSubscription::~NatsSubscription() { unsubscribe(); }

void NatsSubscription::unsubscribe() {
    if (!state_) return;
    if (state_->sub != nullptr) natsSubscription_Unsubscribe(state_->sub);
    state_->end();
    state_.reset();
}

const std::string& NatsSubscription::subject() const { return state_->subject; }

std::uint64_t NatsSubscription::dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

asio::awaitable<std::optional<NatsMessage>> NatsSubscription::next() {
    if (!state_) co_return std::nullopt;
    auto state = state_;
    auto executor = co_await asio::this_coro::executor;
    // A named initiation: GCC 12 destroys some temporaries of a co_await operand twice.
    const auto initiation = [state, executor](auto handler) {
            std::unique_lock lock(state->mutex);
            if (!state->queue.empty()) {
                auto message = std::move(state->queue.front());
                state->queue.pop_front();
                lock.unlock();
                erase_handler<std::optional<NatsMessage>>(std::move(handler), executor)
                    ->complete(std::optional<NatsMessage>(std::move(message)));
                return;
            }
            if (state->ended) {
                lock.unlock();
                erase_handler<std::optional<NatsMessage>>(std::move(handler), executor)
                    ->complete(std::optional<NatsMessage>());
                return;
            }
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                std::weak_ptr<State> weak = state;
                slot.assign([weak](asio::cancellation_type) {
                    if (auto s = weak.lock()) s->cancel_wait();
                });
            }
            state->waiter.emplace(erase_handler<std::optional<NatsMessage>>(std::move(handler), executor));
        };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<NatsMessage>)>(
        initiation,
        asio::use_awaitable);
}

}  // namespace ozmira_shared::nats::nats_client
