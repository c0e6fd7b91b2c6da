#include "services/broker_connection_services/adapter_connection_coordinator.hpp"

#include "infra/runtime/keyed_request_owner.hpp"
#include "infra/runtime/named_request_queues.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::services::broker_connection_services {

using infra::runtime::kAdapterConnectionsQueue;

boost::asio::awaitable<AdapterConnectionReply> NoConnectionServices::apply(
    AdapterConnectionRequest request, AdapterListenerMap&) {
    if (request.kind() == AdapterConnectionRequest::Kind::RetireAll)
        co_return dtos::broker_connection_dtos::AdapterConnectionCompleted{};
    co_return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("AM0001").with_key(
        "AM0001.invalidConfiguration"));
}

boost::asio::awaitable<AdapterConnectionReply> adapter_connection_queue_task(
    AdapterConnectionQueueContext context, AdapterConnectionRequest request) {
    auto& registry = *context.listeners;
    std::vector<std::string> targets;
    if (auto keys = dtos::broker_connection_dtos::adapter_connection_request_key(request)) {
        targets = std::move(*keys);
    } else {
        registry.with_entries([&](AdapterListenerMap& entries) {
            for (const auto& [id, entry] : entries) targets.push_back(id);
        });
    }

    AdapterListenerMap borrowed;
    registry.with_entries([&](AdapterListenerMap& entries) {
        for (const auto& id : targets)
            if (auto node = entries.extract(id)) borrowed.insert(std::move(node));
    });

    // The entries go back however the operation ends, also when it throws or is cancelled.
    struct ReturnEntries {
        AdapterListenerRegistry& registry;
        AdapterListenerMap& borrowed;
        ~ReturnEntries() {
            AdapterListenerMap replaced;  // dropped after the lock is released
            registry.with_entries([&](AdapterListenerMap& entries) {
                for (auto& [id, entry] : borrowed) {
                    if (auto it = entries.find(id); it != entries.end()) {
                        replaced.emplace(id, std::move(it->second));
                        it->second = std::move(entry);
                    } else {
                        entries.emplace(id, std::move(entry));
                    }
                }
            });
            borrowed.clear();
        }
    } give_back{registry, borrowed};

    auto coordinator = std::move(context.coordinator);
    co_return co_await coordinator->apply(std::move(request), borrowed);
}

std::shared_ptr<state::broker_connection_state::AdapterConnectionState>
new_adapter_connection_queue(const boost::asio::any_io_executor& executor,
                             AdapterConnectionQueueContext context) {
    auto [queue, receiver] =
        infra::runtime::bounded_request_queue<AdapterConnectionRequest, AdapterConnectionReply>(
            kAdapterConnectionsQueue.name, kAdapterConnectionsQueue.capacity);
    auto owner =
        infra::runtime::run_bounded_request_queue<AdapterConnectionRequest, AdapterConnectionReply>(
            kAdapterConnectionsQueue.name, std::move(receiver), kAdapterConnectionsQueue.capacity,
            std::move(context), &dtos::broker_connection_dtos::adapter_connection_request_key,
            &adapter_connection_queue_task, [](std::string_view) -> AdapterConnectionReply {
                return ozmira_shared::Err(infra::runtime::request_queue_error_to_api_error(
                    infra::runtime::RequestQueueError::ReplyDropped));
            });
    ozmira_shared::async::spawn(executor, std::move(owner)).detach();
    return std::make_shared<state::broker_connection_state::AdapterConnectionState>(
        std::move(queue));
}

}  // namespace ozmira_halvo::services::broker_connection_services
