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

#include "adapters/cqg/domain/accounts/account_directory.hpp"
#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/services/session/pending_operations.hpp"
#include "adapters/cqg/state/orders/order_fill_cache.hpp"
#include "adapters/cqg/state/orders/provider_results.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "api/events/event_writers.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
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

// What one call of the order events borrows of the session: its identity for the log lines, the
// trade-order subject (absent when it could not be built), the NATS client (absent: nothing of
// any kind is published), the resolved contracts and accounts the mapping reads, and the clock
// that stamps each order.
struct CqgOrderEventInputs {
    std::string_view broker_instance;
    std::optional<std::string_view> order_subject;
    const ozmira_shared::nats::nats_client::NatsClient* nats = nullptr;
    const domain::metadata::CqgContractsById& contracts;
    const domain::accounts::CqgAccountDirectory& accounts;
    const ozmira_shared::async::WallClock& clock;
};

// The order part of one server message, in this order:
// 1. the rejects and transaction statuses recorded on the pending operations (always);
// 2. with a client, two passes over copies taken in request id order: every operation CQG has
//    reported received and whose "provider_received" is not out gets it (for the identity's
//    first account; a failure is dropped unlogged and tried again at the next call); then every
//    operation holding a verdict gets its "provider_result", and leaves the table once that is
//    out. A verdict that cannot be published stays queued (WARN "CQG provider result remains
//    queued for publication"), except one whose identity can never pass the publication checks
//    (result and identity disagreeing on the operation or account, generation 0): it is dropped
//    with one WARN, so it does not hold a place of the table for the session's life;
// 3. a WARN per request reject;
// 4. each status with a chain and an order: its stable client order id, the canonical order
//    stamped, the CQG identity kept for cancels and modifies, the order completed from its last
//    snapshot (which it then replaces), the INFO line, the WARN of a placeholder contract id,
//    and the order published on the trade-order subject.
// Never waits: every publication is handed to the client where it is made.
void publish_cqg_order_events(const CqgOrderEventInputs& inputs,
                              state::orders::CqgOrderFillCache& cache,
                              CqgPendingOperations& provider_results,
                              const std::vector<webapi::OrderStatus>& order_statuses,
                              const std::vector<webapi::OrderRequestReject>& rejects);

}  // namespace tessaro::adapters::cqg::services::orders
