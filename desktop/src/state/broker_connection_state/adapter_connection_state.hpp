// The "adapter_connections" queue handle, and per-connection adapter revision tokens: long-running
// connection work takes a token when it is admitted and proves with it, before it commits, that no
// newer work on its connection began. Tokens grow across all connections (one saturating
// counter), so a token is never reused.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "dtos/broker_connection_dtos/adapter_connection_dto.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_runtime_safety/scope_registry.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::broker_connection_state {

class BrokerConnectionState;

using AdapterConnectionQueue =
    infra::runtime::BoundedRequestQueue<dtos::broker_connection_dtos::AdapterConnectionRequest,
                                        dtos::broker_connection_dtos::AdapterConnectionReply>;

class AdapterConnectionState {
public:
    explicit AdapterConnectionState(AdapterConnectionQueue queue) : queue_(std::move(queue)) {}

    const AdapterConnectionQueue& queue() const noexcept { return queue_; }

    // Submits a request and waits for its reply with the request's deadlines (the reply's after
    // a CTP connection's connect or disconnect is longer, as `records` holds the connection). A
    // queue that stays full, or is gone, is "AM0001.busy"; a reply that does not come in time, or
    // never, is "AM0001.outcomeUnknown" (the request may still run). Otherwise the reply.
    boost::asio::awaitable<dtos::broker_connection_dtos::AdapterConnectionReply> submit(
        dtos::broker_connection_dtos::AdapterConnectionRequest request,
        const BrokerConnectionState& records) const;

    // A new token for the connection (trimmed), making its older ones stale. A blank connection
    // id fails with "AM0001.invalidConfiguration".
    ozmira_shared::Result<std::uint64_t> begin_adapter_revision(std::string_view connection_id);
    std::optional<std::uint64_t> current_adapter_revision(std::string_view connection_id) const;
    bool adapter_revision_is_current(std::string_view connection_id, std::uint64_t token) const;
    // Forgets every connection's token (logout); tokens handed out later are still larger than
    // every earlier one, so no forgotten token becomes current again.
    void forget_adapter_revisions();

private:
    AdapterConnectionQueue queue_;
    mutable std::mutex mutex_;
    ozmira_runtime_safety::ScopeRegistry revisions_;
};

}  // namespace ozmira_halvo::state::broker_connection_state
