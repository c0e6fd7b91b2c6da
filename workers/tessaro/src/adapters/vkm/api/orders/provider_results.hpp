// The back end's answers to order operations, as the desktop program learns them: every message of
// an authenticated websocket connection goes through the session's provider-result sink, which
// records it in the worker's provider-result state and rings the publisher's doorbell; the one
// publisher task of the session then publishes what is due on `order-operation.result.evt`:
// "provider_received" per account once a strategy add is acknowledged, and "provider_result" per
// account whose result changed since it was last published.
//
// Nothing is lost to a failed publication: what did not go out stays due. The publisher runs again
// at the next back-end message, and after a failure also by itself after 1 s, doubling up to 30 s,
// so a quiet account's result still reaches the desktop program once the server is back.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"
#include "adapters/vkm/state/metadata/enum_mappings_state.hpp"
#include "adapters/vkm/state/provider_result.hpp"
#include "adapters/vkm/state/receipt_hold.hpp"
#include "adapters/vkm/state/ws_session_state.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"

namespace tessaro::adapters::vkm::api::orders::provider_results {

using ozmira_shared::domain::orders::OperationIdentity;
using ozmira_shared::domain::orders::OrderOperationEvent;

inline constexpr std::string_view kProviderResultsTarget =
    "tessaro::adapters::vkm::api::orders::provider_results";

// Publishes one operation event for `identity` (its route is the event's target).
using PublishOperationEvent = std::function<boost::asio::awaitable<Result<void>>(
    const OperationIdentity& identity, const OrderOperationEvent& event)>;

// The worker's operation-event publication, counted as done only once the server has answered for
// it: a publish into a connection that is reconnecting would otherwise count as done and be lost
// with nobody to retry it.
PublishOperationEvent nats_operation_event_publisher(
    ozmira_shared::nats::nats_client::NatsClient client);

struct VkmProviderResultPublisherContext {
    state::provider_result::VkmProviderResultState* results = nullptr;
    const state::ws_session_state::VkmWsSessionState* session = nullptr;
    // The session's code tables for the order statuses (none before the first fetch).
    std::function<state::metadata::enum_mappings_state::SharedEnumMappings()> mappings;
    PublishOperationEvent publish;
    // Operations whose receipts are not out yet: their events wait for them (none: nothing waits).
    const state::receipt_hold::VkmReceiptHold* receipts = nullptr;
    std::chrono::milliseconds first_retry{std::chrono::seconds(1)};
    std::chrono::milliseconds last_retry{std::chrono::seconds(30)};
};

// The session's sink: records one back-end message and wakes the publisher without waiting, for
// a message that may answer an operation, or for any message while something failed to go out.
// (Prices and depth stream far faster than anything here changes: they do not wake the publisher
// for nothing.) OR0001.operationUnavailable when the publisher has ended (the message is recorded
// all the same). The publisher ends once every copy of the sink is gone.
class VkmProviderResultSink {
public:
    VkmProviderResultSink(std::shared_ptr<const VkmProviderResultPublisherContext> context,
                          ozmira_shared::async::Sender<std::monostate> doorbell,
                          std::shared_ptr<std::atomic<bool>> retry_due)
        : context_(std::move(context)),
          doorbell_(std::move(doorbell)),
          retry_due_(std::move(retry_due)) {}

    Result<void> operator()(const ozmira_shared::codec::Value& message) const;
    // The same for a websocket frame: a message of a kind that may answer an operation is
    // recorded from the frame's value tree; any other only keeps the state with the session, as
    // recording it would, and needs no tree.
    Result<void> operator()(dtos::decoding::vkm_frame::VkmFrame& frame) const;

private:
    std::shared_ptr<const VkmProviderResultPublisherContext> context_;
    mutable ozmira_shared::async::Sender<std::monostate> doorbell_;
    std::shared_ptr<std::atomic<bool>> retry_due_;  // the publisher's last run left something
};

// Starts the session's publisher task on `executor` and returns its sink.
VkmProviderResultSink start_vkm_provider_result_publisher(
    const boost::asio::any_io_executor& executor, VkmProviderResultPublisherContext context);

}  // namespace tessaro::adapters::vkm::api::orders::provider_results
