/*
 * Opens NATS subscriptions and hands them over only once a round trip shows that the server has
 * taken them, within a deadline. It also keeps handler-driven subscriptions alive in tasks and
 * ends those tasks together. Most failures reach the caller as NT0003, while the deadline's expiry
 * is also logged here.
 */
#include "ozmira_shared/nats/event_listener.hpp"

#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_shared::nats::event_listener {
namespace asio = boost::asio;
namespace logging = utils::logging;

namespace {
constexpr std::string_view kEventListenerLog = "ozmira_halvo::infra::nats_manager";

// Unlike api_error_with_detail, this logs nothing and leaves the detail placeholder unfilled.
ApiError nt0003() {
    return error::api_error_from_code("NT0003");
}

asio::awaitable<Result<NatsSubscription>> subscribe_and_confirm(
    std::shared_ptr<NatsConnectionManager> manager, std::string subject,
    NatsClient::DeliveryHandler handler) {
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());
    // With a handler, messages go straight to it; without one, they queue until the caller reads
    // them with next().
    auto subscription =
        handler ? client->subscribe(subject, std::move(handler)) : client->subscribe(subject);
    if (!subscription) co_return Err(nt0003());
    // Must use the same client as the subscription: the server handles one connection's lines in
    // order, so the probe's return proves that the earlier subscribe was processed.
    auto confirmed = co_await confirm_subscription_round_trip(*client);
    if (!confirmed)
        co_return Err(std::move(confirmed).error());  // the subscription is dropped here
    co_return std::move(*subscription);
}
}  // namespace

void log_invalid_event(std::string_view tag, std::string_view error) {
    if (!logging::log_enabled(logging::Level::Warn, kEventListenerLog)) return;
    const logging::LogField fields[] = {{"tag", std::string(tag)}, {"error", std::string(error)}};
    logging::log_event(logging::Level::Warn, kEventListenerLog, "Invalid adapter event", fields);
}

void log_subscribed(std::string_view tag, std::string_view subject) {
    OZ_LOG_INFO(kEventListenerLog, "[NATS] Subscribed to {} on '{}'", tag, subject);
}

void log_subscribe_failed(std::string_view tag, std::string_view subject, const ApiError& error) {
    OZ_LOG_WARN(kEventListenerLog, "[NATS] Failed to subscribe to {} on '{}': {}", tag, subject,
                error::to_display_string(error));
}

// Subscribes to a fresh inbox and publishes an empty message to it. It sets no time limit of its
// own, so a lost probe would keep it waiting; the callers here run it under a deadline.
asio::awaitable<Result<void>> confirm_subscription_round_trip(NatsClient client) {
    const std::string inbox = client.new_inbox();
    auto probe = client.subscribe(inbox);
    if (!probe) {
        co_return Err(error::api_error_with_detail(
            "NT0003", "failed to send subscribe: " + probe.error().text));
    }
    if (auto sent = client.publish(inbox, {}); !sent) {
        co_return Err(error::api_error_with_detail("NT0003", sent.error().text));
    }
    auto message = co_await probe->next();
    // An empty result means that the probe subscription ended before its message came.
    if (!message) co_return Err(nt0003());
    co_return Ok;
}

asio::awaitable<Result<NatsSubscription>> subscribe_with_readiness_deadline(
    std::shared_ptr<NatsConnectionManager> manager, std::string subject,
    std::chrono::milliseconds deadline) {
    auto subscribing = subscribe_with_readiness_deadline(std::move(manager), std::move(subject),
                                                         nullptr, deadline);
    co_return co_await std::move(subscribing);
}

asio::awaitable<Result<NatsSubscription>> subscribe_with_readiness_deadline(
    std::shared_ptr<NatsConnectionManager> manager, std::string subject,
    NatsClient::DeliveryHandler handler, std::chrono::milliseconds deadline) {
    // The subject is copied, not moved, because the timeout log below still needs it.
    auto confirming = subscribe_and_confirm(std::move(manager), subject, std::move(handler));
    auto outcome = co_await async::timeout(deadline, std::move(confirming));
    // Two results are nested: the outer one is empty when the deadline passed, the inner one holds
    // the subscription or its error.
    if (!outcome) {
        // The deadline is logged in whole seconds, rounded down: 2500 ms reads 2.
        if (logging::log_enabled(logging::Level::Warn, kEventListenerLog)) {
            const logging::LogField fields[] = {
                {"subject", subject},
                {"deadline_seconds",
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::seconds>(deadline).count())}};
            logging::log_event(logging::Level::Warn, kEventListenerLog,
                               "NATS event subscription readiness timed out", fields);
        }
        co_return Err(nt0003());
    }
    co_return std::move(*outcome);
}

async::TaskHandle<void> hold_delivered_events(const asio::any_io_executor& executor,
                                              NatsSubscription subscription) {
    // The subscription is a parameter because parameters live in the coroutine's frame; a capture
    // would die with the temporary lambda while the task still runs. When the frame goes, the
    // subscription is unsubscribed.
    return async::spawn(executor, [](NatsSubscription held) -> asio::awaitable<void> {
        // A delivered subscription's `next()` returns only its end.
        while (co_await held.next()) {
        }
    }(std::move(subscription)));
}

asio::awaitable<void> drop_event_subscriptions(std::vector<async::TaskHandle<void>> handles) {
    // All tasks are aborted before the first join, so none keeps its subscription running while
    // another is awaited.
    for (auto& handle : handles) handle.abort();
    for (auto& handle : handles) (void)co_await handle.join();
}

}  // namespace ozmira_shared::nats::event_listener
