// Event subscriptions that are known to be in place, and the listener tasks that read them.
//
// A subscription receives only what is published after the server has taken it on. So a
// listener whose events matter subscribes with `subscribe_with_readiness_deadline`, which
// confirms the subscription by a round trip through the server (the server handles one
// connection's messages in order: the probe's return shows that the subscription sent before it
// is in place), all within 5 seconds.
//
// A listener is one task that reads one subscription, decodes every message as one payload type
// and hands each payload to its handler, one at a time in arrival order. Undecodable messages are
// logged ("Invalid adapter event", with the tag and the decoder's text) and skipped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats::event_listener {

using error::ApiError;
using nats_client::NatsClient;
using nats_client::NatsConnectionManager;
using nats_client::NatsMessage;
using nats_client::NatsSubscription;

inline constexpr std::chrono::seconds kReadinessDeadline{5};

// Subscribes to `subject` through the manager and confirms it by a round trip, within `deadline`
// counted from the call (the manager's connect sequence included). On the deadline: the warning
// "NATS event subscription readiness timed out" (subject, deadline_seconds) and NT0003 without
// fields; whatever was made is dropped, so a subscription already made is unsubscribed.
boost::asio::awaitable<Result<NatsSubscription>> subscribe_with_readiness_deadline(
    std::shared_ptr<NatsConnectionManager> manager, std::string subject,
    std::chrono::milliseconds deadline = kReadinessDeadline);

// The same, for a subscription whose messages go to `handler` on the client library's delivery
// thread (`NatsClient::subscribe` with a handler): its `next()` returns only its end.
boost::asio::awaitable<Result<NatsSubscription>> subscribe_with_readiness_deadline(
    std::shared_ptr<NatsConnectionManager> manager, std::string subject,
    nats_client::NatsClient::DeliveryHandler handler,
    std::chrono::milliseconds deadline = kReadinessDeadline);

// Publishes an empty message to a fresh inbox and waits for it to come back.
boost::asio::awaitable<Result<void>> confirm_subscription_round_trip(NatsClient client);

// Asks every task to stop (in list order, without waiting), then waits for each in list order.
// Outcomes are discarded; an empty list returns at once.
boost::asio::awaitable<void> drop_event_subscriptions(std::vector<async::TaskHandle<void>> handles);

// The decoder of a listener's payload type: the payload, or the decoder's error text.
template <class T>
using EventDecoder = std::function<Result<T, std::string>(std::string_view)>;

// Reads `subscription` until it ends, decoding and handing on every message.
template <class T>
boost::asio::awaitable<void> listen_loop(NatsSubscription subscription, std::string tag,
                                         EventDecoder<T> decode, std::function<void(T)> handler);

void log_invalid_event(std::string_view tag, std::string_view error);
void log_subscribed(std::string_view tag, std::string_view subject);
void log_subscribe_failed(std::string_view tag, std::string_view subject, const ApiError& error);

// One message: decoded and handed on, or logged and dropped. Kept out of the coroutine so that
// the loop's frame holds nothing but the subscription and the message.
template <class T>
void handle_event(std::string_view payload, std::string_view tag, const EventDecoder<T>& decode,
                  const std::function<void(T)>& handler) {
    auto decoded = decode(payload);
    if (!decoded) {
        log_invalid_event(tag, decoded.error());
        return;
    }
    handler(std::move(*decoded));
}

template <class T>
boost::asio::awaitable<void> listen_loop(NatsSubscription subscription, std::string tag,
                                         EventDecoder<T> decode, std::function<void(T)> handler) {
    for (;;) {
        std::optional<NatsMessage> message = co_await subscription.next();
        if (!message) break;
        handle_event<T>(message->payload, tag, decode, handler);
    }
}

// First form: the task subscribes by itself through the manager (connecting first when the
// manager is disconnected), logs "[NATS] Subscribed to {tag} on '{subject}'", then listens. A
// refused subscription logs "[NATS] Failed to subscribe to {tag} on '{subject}': {error}" and
// ends the task; there is no retry.
template <class T>
async::TaskHandle<void> spawn_nats_listener(const boost::asio::any_io_executor& executor,
                                            std::shared_ptr<NatsConnectionManager> manager,
                                            std::string subject, std::string tag,
                                            EventDecoder<T> decode,
                                            std::function<void(T)> handler) {
    return async::spawn(
        executor,
        [](std::shared_ptr<NatsConnectionManager> manager, std::string subject, std::string tag,
           EventDecoder<T> decode, std::function<void(T)> handler) -> boost::asio::awaitable<void> {
            // clang-tidy 14 takes the coroutine frame's own copy of each parameter for a move.
            auto subscription =
                co_await manager->subscribe(subject);  // NOLINT(bugprone-use-after-move)
            if (!subscription) {
                log_subscribe_failed(tag, subject,  // NOLINT(bugprone-use-after-move)
                                     subscription.error());
                co_return;
            }
            log_subscribed(tag, subject);
            co_await listen_loop<T>(std::move(*subscription), std::move(tag), std::move(decode),
                                    std::move(handler));
        }(std::move(manager), std::move(subject), std::move(tag), std::move(decode),
                                                                   std::move(handler)));
}

// Second form: listens on a subscription the creator has made (normally with
// subscribe_with_readiness_deadline).
template <class T>
async::TaskHandle<void> spawn_subscription_listener(const boost::asio::any_io_executor& executor,
                                                    NatsSubscription subscription, std::string tag,
                                                    EventDecoder<T> decode,
                                                    std::function<void(T)> handler) {
    return async::spawn(executor, listen_loop<T>(std::move(subscription), std::move(tag),
                                                 std::move(decode), std::move(handler)));
}

// Third form, for a stream whose handling is short and never waits (prices, depth): each message
// is decoded and handed on where the client library delivers it, with no hop to a runtime thread.
// `delivered_event_handler` is the subscription's handler; the task of `hold_delivered_events`
// holds that subscription until it ends or the task is stopped (dropping it waits for a handler
// that is running).
template <class T>
nats_client::NatsClient::DeliveryHandler delivered_event_handler(std::string tag,
                                                                 EventDecoder<T> decode,
                                                                 std::function<void(T)> handler) {
    return [tag = std::move(tag), decode = std::move(decode), handler = std::move(handler)](
               NatsMessage&& message) { handle_event<T>(message.payload, tag, decode, handler); };
}

async::TaskHandle<void> hold_delivered_events(const boost::asio::any_io_executor& executor,
                                              NatsSubscription subscription);

}  // namespace ozmira_shared::nats::event_listener
