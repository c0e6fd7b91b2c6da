#include "adapters/cqg/services/orders/order_events.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>

#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::orders {

namespace {

namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::domain::orders::OperationAction;

// The transaction statuses an operation of one action reacts to.
struct CqgTransactionReactions {
    std::uint32_t received;
    std::uint32_t accepted;
    std::uint32_t rejected;
};

std::optional<CqgTransactionReactions> reactions_of(OperationAction action) {
    switch (action) {
        case OperationAction::submit:
            return CqgTransactionReactions{1, 3, 2};
        case OperationAction::cancel:
            return CqgTransactionReactions{5, 6, 7};
        case OperationAction::amend:
            return CqgTransactionReactions{8, 9, 10};
        case OperationAction::pause:
        case OperationAction::resume:
            break;
    }
    return std::nullopt;
}

void apply_transaction(CqgPendingOperation& operation,
                       const webapi::TransactionStatus& transaction) {
    const auto reactions = reactions_of(operation.identity.action);
    if (!reactions) return;
    if (transaction.status == reactions->received) {
        operation.received = true;
    } else if (transaction.status == reactions->accepted) {
        state::orders::record_cqg_provider_result(operation, true, transaction.reject_code);
    } else if (transaction.status == reactions->rejected) {
        state::orders::record_cqg_provider_result(operation, false, transaction.reject_code);
    }
}

}  // namespace

void resolve_cqg_pending_operations(CqgPendingOperations& operations,
                                    const std::vector<webapi::OrderStatus>& order_statuses,
                                    const std::vector<webapi::OrderRequestReject>& rejects) {
    for (const webapi::OrderRequestReject& reject : rejects) {
        const auto found = operations.find(reject.request_id);
        if (found == operations.end()) continue;
        state::orders::record_cqg_provider_result(found->second, false, reject.reject_code);
    }
    if (operations.empty()) return;
    for (const webapi::OrderStatus& status : order_statuses) {
        for (const webapi::TransactionStatus& transaction : status.transaction_statuses) {
            for (auto& [request_id, operation] : operations) {
                if (operation.account_id != status.account_id ||
                    operation.cl_order_id != transaction.cl_order_id) {
                    continue;
                }
                apply_transaction(operation, transaction);
            }
        }
    }
}

std::optional<CqgProviderResultEntry> resolved_cqg_operation_result(
    std::uint32_t request_id, const CqgPendingOperation& operation) {
    if (!operation.result) return std::nullopt;
    return CqgProviderResultEntry{operation.identity, request_id, *operation.result};
}

template std::vector<ozmira_shared::nats::nats_payload::OrderEvent> snapshot_publish_context(
    std::vector<ozmira_shared::nats::nats_payload::Order>);
template std::vector<ozmira_shared::nats::nats_payload::TradeFillEvent> snapshot_publish_context(
    std::vector<ozmira_shared::nats::nats_payload::TradeFill>);

void log_cqg_order_snapshot_progress(std::string_view broker_instance,
                                     const std::vector<webapi::OrderStatus>& order_statuses,
                                     std::span<const std::uint32_t> snapshot_completion_scopes) {
    const auto snapshots = std::count_if(
        order_statuses.begin(), order_statuses.end(),
        [](const webapi::OrderStatus& status) { return status.is_snapshot.value_or(false); });
    if (snapshots == 0 && snapshot_completion_scopes.empty()) return;
    if (!logging::log_enabled(logging::Level::Info, kCqgOrderEventsTarget)) return;
    const logging::LogField fields[] = {
        {"broker_instance", std::string(broker_instance)},
        {"total_order_statuses", std::to_string(order_statuses.size())},
        {"snapshot_order_statuses", std::to_string(snapshots)},
        {"snapshot_completion_scopes",
         fmt::format("[{}]", fmt::join(snapshot_completion_scopes, ", "))}};
    logging::log_event(logging::Level::Info, kCqgOrderEventsTarget,
                       "CQG trade-order snapshot progress", fields);
}

}  // namespace tessaro::adapters::cqg::services::orders
