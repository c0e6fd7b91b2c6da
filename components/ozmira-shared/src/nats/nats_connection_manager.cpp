// NatsConnectionManager: the one connection of a program, connected on first need.
#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_shared::nats::nats_client {
namespace asio = boost::asio;

namespace {
constexpr std::string_view kNatsConnectionManagerLog = "ozmira_shared::nats::nats_client";
}  // namespace

ApiError nats_connect_error(std::string_view detail) {
    return error::api_error_from_code("NT0003").with_field("detail", detail);
}

namespace {

// One connect attempt. The gate is checked before any traffic: a refused server is never
// contacted.
asio::awaitable<Result<NatsClient>> connect_once(const NatsClientSettings& settings) {
    if (settings.gate) {
        if (auto allowed = settings.gate(); !allowed)
            co_return Err(nats_connect_error(allowed.error()));
    }
    // The C library's connect blocks for up to the connect timeout, so it runs on the runtime's
    // blocking pool. A caller that stops waiting (a deadline, an aborted task) unwinds at once;
    // the attempt finishes there, and a connection it made is closed with its last handle.
    // A named job: GCC 12 destroys some temporaries of a co_await operand twice.
    auto job = [settings] { return NatsClient::connect(settings); };
    auto attempt = co_await async::spawn_blocking(std::move(job));
    if (!attempt) co_return Err(nats_connect_error(attempt.error().detail));
    auto& connected = *attempt;
    if (!connected) co_return Err(nats_connect_error(connected.error().text));
    co_return std::move(*connected);
}

}  // namespace

NatsConnectionManager::NatsConnectionManager(NatsClientSettings settings, NatsConnectRetry retry,
                                             std::optional<NatsClient> client)
    : settings_(std::move(settings)), retry_(retry), client_(std::move(client)) {}

std::shared_ptr<NatsConnectionManager> NatsConnectionManager::new_disconnected(
    NatsClientSettings settings, NatsConnectRetry retry) {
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
        co_await async::sleep_for(retry.base_delay * attempt);
    }
}

asio::awaitable<Result<std::shared_ptr<NatsConnectionManager>>>
NatsConnectionManager::ensure_connected(NatsClientSettings settings, NatsConnectRetry retry) {
    auto client = co_await connect(settings, retry);
    if (!client) co_return Err(std::move(client).error());
    co_return std::make_shared<NatsConnectionManager>(std::move(settings), retry,
                                                      std::move(*client));
}

asio::awaitable<Result<NatsClient>> NatsConnectionManager::client() {
    {
        std::lock_guard lock(slot_mutex_);
        if (client_ && !client_->is_closed()) co_return *client_;
        // A client closed for good never comes back: a failure must not outlive its cause, so
        // the next need connects anew. One that is reconnecting is kept.
        if (client_)
            OZ_LOG_WARN(kNatsConnectionManagerLog,
                        "[NATS] Stored connection is closed; connecting again");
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
