// What the CQG order events do around their publications: the broker's reactions in a server
// message (request rejects, transaction statuses) recorded on the session's pending order
// operations, a recorded verdict as the operation result to publish, the worker's route put
// beside every order and fill record published, and the progress of the trade snapshot logged.
// Pure over values the session runtime owns, apart from the one log line; no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/cqg/services/session/pending_operations.hpp"
#include "adapters/cqg/state/orders/provider_results.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "api/events/event_writers.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "ozmira_shared/nats/nats_payload/worker_event.hpp"

namespace tessaro::adapters::cqg::services::orders {

using services::session::CqgProviderResultEntry;
using state::orders::CqgPendingOperation;
using state::orders::CqgPendingOperations;

inline constexpr std::string_view kCqgOrderEventsTarget =
    "tessaro::adapters::cqg::services::orders::order_events";

// Records what the message tells about the pending operations:
// 1. each request reject of a known request id rejects that operation with the reject's code;
// 2. each transaction status of each order status, for every operation (in request id order) of
//    the status's account id whose client order id is the transaction's: a new order (action
//    submit) is received on status 1, accepted on 3 and rejected on 2; a cancel on 5, 6 and 7; an
//    amendment on 8, 9 and 10, with the transaction's reject code when it has one. Other statuses
//    and other actions change nothing.
// Only an operation's first verdict counts (record_cqg_provider_result).
void resolve_cqg_pending_operations(CqgPendingOperations& operations,
                                    const std::vector<webapi::OrderStatus>& order_statuses,
                                    const std::vector<webapi::OrderRequestReject>& rejects);

// The operation's recorded verdict with its identity and request id; none before it has one.
std::optional<CqgProviderResultEntry> resolved_cqg_operation_result(
    std::uint32_t request_id, const CqgPendingOperation& operation);

// The records as the events published on trade.order.evt and trade.fill.evt: each with the
// worker's route as its `target` (none before the registry is installed or for generation 0),
// one event per record, the form the desktop program reads.
template <class Record>
std::vector<ozmira_shared::nats::nats_payload::WorkerEvent<Record>> snapshot_publish_context(
    std::vector<Record> records) {
    const auto target = ::tessaro::api::events::event_writers::event_target();
    std::vector<ozmira_shared::nats::nats_payload::WorkerEvent<Record>> events;
    events.reserve(records.size());
    for (Record& record : records) events.push_back({target, std::move(record)});
    return events;
}

extern template std::vector<ozmira_shared::nats::nats_payload::OrderEvent> snapshot_publish_context(
    std::vector<ozmira_shared::nats::nats_payload::Order>);
extern template std::vector<ozmira_shared::nats::nats_payload::TradeFillEvent>
    snapshot_publish_context(std::vector<ozmira_shared::nats::nats_payload::TradeFill>);

// INFO "CQG trade-order snapshot progress" with `broker_instance`, `total_order_statuses`,
// `snapshot_order_statuses` (those marked snapshot) and `snapshot_completion_scopes` ("[1, 2]"),
// unless the message holds neither a snapshot status nor a completion scope.
void log_cqg_order_snapshot_progress(std::string_view broker_instance,
                                     const std::vector<webapi::OrderStatus>& order_statuses,
                                     std::span<const std::uint32_t> snapshot_completion_scopes);

}  // namespace tessaro::adapters::cqg::services::orders
