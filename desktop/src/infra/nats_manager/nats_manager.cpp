#include "infra/nats_manager/nats_manager.hpp"

#include "ozmira_shared/nats/nats_client.hpp"

namespace ozmira_halvo::infra::nats_manager {

namespace nats_client = ozmira_shared::nats::nats_client;

boost::asio::awaitable<ozmira_shared::Result<nats_client::NatsSubscription>> subscribe_event_stream(
    platform::shell::AppHandle app, std::string subject,
    nats_client::NatsClient::DeliveryHandler handler) {
    auto manager = app.state<nats_client::NatsConnectionManager>();
    if (auto refusal = app.try_state<EventSubscriptionRefusal>(); refusal && refusal->refuse) {
        if (auto error = refusal->refuse(subject)) co_return ozmira_shared::Err(std::move(*error));
    }
    auto subscribing = ozmira_shared::nats::event_listener::subscribe_with_readiness_deadline(
        std::move(manager), std::move(subject), std::move(handler));
    co_return co_await std::move(subscribing);
}

}  // namespace ozmira_halvo::infra::nats_manager
