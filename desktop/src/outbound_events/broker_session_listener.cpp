#include "inbound_events/broker_session_listener.hpp"

#include <atomic>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::inbound_events {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace nats = ozmira_shared::nats;
using ozmira_shared::Err;
using ozmira_shared::Result;
using state::marketdata_state::BrokerWsStatusState;

namespace {

enum class Stream { connection_status, error, other };

struct StreamSubject {
    Stream stream;
    Result<std::string> (*build)(const nats::BrokerSubjectScope&);
};

constexpr StreamSubject kStreams[] = {
    {Stream::connection_status, &nats::sys_conn_evt_subject},
    {Stream::error, &nats::sys_error_evt_subject},
    {Stream::other, &nats::sys_ping_evt_subject},
    {Stream::other, &nats::mktdata_price_evt_subject},
    {Stream::other, &nats::mktdata_dom_price_evt_subject},
    {Stream::other, &nats::trade_fill_evt_subject},
    {Stream::other, &nats::trade_order_evt_subject},
    {Stream::other, &nats::trade_position_evt_subject},
};

asio::awaitable<void> receive_events(nats::nats_client::NatsSubscription subscription,
                                     Stream stream, std::shared_ptr<std::atomic<bool>> active,
                                     std::shared_ptr<BrokerWsStatusState> ws_status) {
    while (auto message = co_await subscription.next()) {
        if (!active->load()) break;
        if (stream == Stream::connection_status) {
            if (auto event = ozmira_shared::codec::read_text<
                    nats::nats_payload::ConnectionStatusWorkerEvent>(message->payload))
                ws_status->record_status(event->payload.status, event->payload.reason_code);
        } else if (stream == Stream::error) {
            if (auto error = ozmira_shared::codec::read_text<ozmira_shared::error::ApiError>(
                    message->payload))
                ws_status->record_error(std::move(*error));
        }
    }
}

}  // namespace

asio::awaitable<void> drop_event_subscriptions(std::vector<async::TaskHandle<void>> tasks) {
    for (auto& task : tasks) task.abort();
    for (auto& task : tasks) (void)co_await task.join();
}

asio::awaitable<Result<AdapterListenerEntry>> start_broker_session_listener(
    platform::shell::AppHandle app, domain::broker_connection_dm::BrokerConnectionRecord record,
    std::shared_ptr<BrokerWsStatusState> ws_status) {
    auto scope = nats::broker_subject_scope(
        "broker", domain::broker_connection_dm::tessaro_kind_name(record.adapter_kind),
        record.connection_id);
    if (!scope) co_return Err(std::move(scope).error());
    if (auto session = state::auth_state::session_unavailable_error(
            *app.state<state::auth_state::SessionState>());
        !session)
        co_return Err(std::move(session).error());

    auto active = std::make_shared<std::atomic<bool>>(true);
    auto manager = app.state<nats::nats_client::NatsConnectionManager>();
    const auto executor = co_await asio::this_coro::executor;
    std::vector<async::TaskHandle<void>> tasks;
    std::optional<ozmira_shared::error::ApiError> failure;
    for (const auto& stream : kStreams) {
        auto subject = stream.build(*scope);
        if (!subject) {
            failure = std::move(subject).error();
            break;
        }
        auto subscription = co_await manager->subscribe(std::move(*subject));
        if (!subscription) {
            failure = std::move(subscription).error();
            break;
        }
        tasks.push_back(async::spawn(
            executor, receive_events(std::move(*subscription), stream.stream, active, ws_status)));
    }
    if (failure) {
        active->store(false);
        co_await drop_event_subscriptions(std::move(tasks));
        co_return Err(std::move(*failure));
    }
    co_return AdapterListenerEntry(std::move(tasks), std::move(active));
}

}  // namespace ozmira_halvo::inbound_events
