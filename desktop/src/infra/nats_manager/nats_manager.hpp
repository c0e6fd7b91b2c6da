// Event listeners on the program's shared NATS connection: one task per subject, started only once
// the server has confirmed the subscription, so that nothing the worker publishes after the start
// returns is missed. Each message is decoded as the listener's payload type (a price envelope
// also from the bare price CQG and CTP workers publish) and handed to its handler, one at a time
// in arrival order; a message that does not decode is logged ("Invalid
// adapter event", with the listener's name as `tag`) and skipped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/event_listener.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::infra::nats_manager {

using ListenerTask = ozmira_shared::async::TaskHandle<void>;

// Refuses the subscription of a subject before it is made, with the error it returns; managed
// only where a subscription must fail that a live server would take (none in the program).
struct EventSubscriptionRefusal {
    std::function<std::optional<ozmira_shared::error::ApiError>(std::string_view subject)> refuse;
};

// Subscribes through the managed connection manager (it must be registered) and confirms the
// subscription within 5 seconds: NT0003 when that passes, or the manager's error.
// With a `handler`, the messages go to it where the connection delivers them (the runtime that
// reads its socket).
boost::asio::awaitable<ozmira_shared::Result<ozmira_shared::nats::nats_client::NatsSubscription>>
subscribe_event_stream(platform::shell::AppHandle app, std::string subject,
                       ozmira_shared::nats::nats_client::NatsClient::DeliveryHandler handler = {});

// The listeners' decoder of `T`: the price subject carries an envelope (VKM) or a bare price
// (CQG, CTP).
template <class T>
ozmira_shared::nats::event_listener::EventDecoder<T> event_decoder() {
    return [](std::string_view body) -> ozmira_shared::Result<T, std::string> {
        auto value = [&] {
            if constexpr (std::is_same_v<
                              T, ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope>)
                return ozmira_shared::nats::nats_payload::decode_price_message(body);
            else
                return ozmira_shared::codec::read_text<T>(body);
        }();
        if (!value) return ozmira_shared::Err(value.error().text());
        return std::move(*value);
    };
}

// Starts a listener named `name` on `subject`: the subscription's error, with nothing started,
// or the running task's handle (which can abort it and wait for its end).
template <class T>
boost::asio::awaitable<ozmira_shared::Result<ListenerTask>> start_event_listener(
    platform::shell::AppHandle app, std::string subject, std::string name,
    std::function<void(T)> handler) {
    auto subscription = co_await subscribe_event_stream(app, std::move(subject));
    if (!subscription) co_return ozmira_shared::Err(std::move(subscription).error());
    co_return ozmira_shared::nats::event_listener::spawn_subscription_listener<T>(
        app.runtime().executor(), std::move(*subscription), std::move(name), event_decoder<T>(),
        std::move(handler));
}

// The same for a stream whose handling is short and never waits (prices, depth): each message is
// decoded and handled where the connection delivers it (the runtime that reads its socket), in
// arrival order, with no hop to a task; the task only holds the subscription.
template <class T>
boost::asio::awaitable<ozmira_shared::Result<ListenerTask>> start_delivered_event_listener(
    platform::shell::AppHandle app, std::string subject, std::string name,
    std::function<void(T)> handler) {
    auto delivered = ozmira_shared::nats::event_listener::delivered_event_handler<T>(
        std::move(name), event_decoder<T>(), std::move(handler));
    auto subscribing = subscribe_event_stream(app, std::move(subject), std::move(delivered));
    auto subscription = co_await std::move(subscribing);
    if (!subscription) co_return ozmira_shared::Err(std::move(subscription).error());
    co_return ozmira_shared::nats::event_listener::hold_delivered_events(app.runtime().executor(),
                                                                         std::move(*subscription));
}

}  // namespace ozmira_halvo::infra::nats_manager
