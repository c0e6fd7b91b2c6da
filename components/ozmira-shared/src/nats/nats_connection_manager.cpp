// NatsConnectionManager: the one connection of a program, connected on first need.
#include <mutex>
#include <thread>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"

#include "erased_handler.hpp"

namespace ozmira_shared::nats::nats_client {
namespace asio = boost::asio;

ApiError nats_connect_error(std::string_view detail) {
    return error::api_error_from_code("NT0003").with_field("detail", detail);
}

namespace {

using ConnectOutcome = Result<NatsClient, NatsClientError>;

// The C library's connect blocks for up to the connect timeout, so it runs on a thread of its
// own. A caller that stops waiting (a deadline, a cancelled task) is answered at once; the
// attempt finishes in the background and a connection it made is closed with its last handle.
struct BlockingConnect {
    std::mutex mutex;
    std::unique_ptr<detail::ErasedHandler<ConnectOutcome>> handler;
    asio::any_io_executor executor;

    void complete(ConnectOutcome outcome) {
        std::unique_ptr<detail::ErasedHandler<ConnectOutcome>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(handler);
        }
        if (taken) taken->complete(std::move(outcome));
    }
};

// Starts the attempt on its thread; `state->handler` is set first.
struct ConnectInitiation {
    std::shared_ptr<BlockingConnect> state;
    std::shared_ptr<const NatsClientSettings> settings;

    template <class Handler>
    void operator()(Handler handler) const {
        auto slot = asio::get_associated_cancellation_slot(handler);
        {
            std::lock_guard lock(state->mutex);
            state->handler = detail::erase_handler<ConnectOutcome>(std::move(handler), state->executor);
        }
        if (slot.is_connected()) {
            std::weak_ptr<BlockingConnect> weak = state;
            slot.assign([weak](asio::cancellation_type) {
                if (auto s = weak.lock()) s->complete(Err(NatsClientError{"connect abandoned"}));
            });
        }
        std::thread([state = state, settings = settings] { state->complete(NatsClient::connect(*settings)); })
            .detach();
    }
};

asio::awaitable<ConnectOutcome> connect_on_thread(std::shared_ptr<const NatsClientSettings> settings) {
    auto state = std::make_shared<BlockingConnect>();
    state->executor = co_await asio::this_coro::executor;
    // A named initiation: GCC 12 destroys some temporaries of a co_await operand twice.
    const ConnectInitiation initiation{state, std::move(settings)};
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(ConnectOutcome)>(initiation,
                                                                                                 asio::use_awaitable);
}

// One connect attempt. The gate is checked before any traffic: a refused server is never
// contacted.
asio::awaitable<Result<NatsClient>> connect_once(const NatsClientSettings& settings) {
    if (settings.gate) {
        if (auto allowed = settings.gate(); !allowed) co_return Err(nats_connect_error(allowed.error()));
    }
    auto connected = co_await connect_on_thread(std::make_shared<const NatsClientSettings>(settings));
    if (!connected) co_return Err(nats_connect_error(connected.error().text));
    co_return std::move(*connected);
}

}  // namespace

NatsConnectionManager::NatsConnectionManager(NatsClientSettings settings, NatsConnectRetry retry,
                                             std::optional<NatsClient> client)
    : settings_(std::move(settings)), retry_(retry), client_(std::move(client)) {}

std::shared_ptr<NatsConnectionManager> NatsConnectionManager::new_disconnected(NatsClientSettings settings,
                                                                               NatsConnectRetry retry) {
    return std::make_shared<NatsConnectionManager>(std::move(settings), retry, std::nullopt);
}

asio::awaitable<Result<NatsClient>> NatsConnectionManager::connect(NatsClientSettings settings,
                                                                   NatsConnectRetry retry) {
    const int attempts = std::max(1, retry.attempts);
    // A server the gate refuses (the local server was never started, or has exited) cannot come
    // back during the sequence: fail at once, without traffic and without the waits.
    if (settings.gate) {
        if (auto allowed = settings.gate(); !allowed) {
            auto refused = nats_connect_error(allowed.error());
            error::log_api_error(refused);
            co_return Err(std::move(refused));
        }
    }
    for (int attempt = 1;; ++attempt) {
        auto connected = co_await connect_once(settings);
        if (connected) co_return std::move(*connected);
        error::log_api_error(connected.error());
        if (attempt >= attempts) co_return Err(std::move(connected).error());
        asio::steady_timer pause(co_await asio::this_coro::executor, retry.base_delay * attempt);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<Result<std::shared_ptr<NatsConnectionManager>>> NatsConnectionManager::ensure_connected(
    NatsClientSettings settings, NatsConnectRetry retry) {
    auto client = co_await connect(settings, retry);
    if (!client) co_return Err(std::move(client).error());
    co_return std::make_shared<NatsConnectionManager>(std::move(settings), retry, std::move(*client));
}

asio::awaitable<Result<NatsClient>> NatsConnectionManager::client() {
    {
        std::lock_guard lock(slot_mutex_);
        if (client_) co_return *client_;
    }
    auto connected = co_await connect(settings_, retry_);
    if (!connected) co_return Err(std::move(connected).error());
    {
        std::lock_guard lock(slot_mutex_);
        client_ = *connected;
    }
    co_return std::move(*connected);
}

bool NatsConnectionManager::is_connected() const {
    std::lock_guard lock(slot_mutex_);
    return client_ && client_->is_connected();
}

asio::awaitable<Result<NatsSubscription>> NatsConnectionManager::subscribe(std::string subject) {
    auto client = co_await this->client();
    if (!client) co_return Err(std::move(client).error());
    auto subscription = client->subscribe(subject);
    if (!subscription) {
        auto error = nats_connect_error(subscription.error().text);
        error::log_api_error(error);
        co_return Err(std::move(error));
    }
    co_return std::move(*subscription);
}

}  // namespace ozmira_shared::nats::nats_client
