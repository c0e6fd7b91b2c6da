/*
 * Turns one batch of CQG order statuses and request rejects into events for the desktop program.
 * The batch is first matched against the table of pending operations, which gain a received flag
 * or a verdict; due receipts and then verdicts are published from that table, and a published
 * verdict removes its entry. After that each status is mapped to an order, its identity is cached,
 * and the hydrated order is logged and published. The operation table and the order cache belong
 * to the caller and carry state from call to call, which is how an unpublished receipt or verdict
 * gets another try.
 */
#include "adapters/cqg/services/orders/order_events.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>

#include "adapters/cqg/domain/orders/order_dm.hpp"
#include "adapters/cqg/services/session/event_publication.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/orders/operation_service.hpp"

namespace tessaro::adapters::cqg::services::orders {

namespace {

namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::domain::orders::OperationAction;

// The transaction statuses an operation of one action reacts to.
struct CqgTransactionReactions {
    // All three are compared with the status number of a transaction; a number that equals none of
    // them leaves the operation as it was.
    std::uint32_t received;
    std::uint32_t accepted;
    std::uint32_t rejected;
};

std::optional<CqgTransactionReactions> reactions_of(OperationAction action) {
    switch (action) {
        case OperationAction::submit:
            // The braces fill the fields in declaration order: received, accepted, rejected. For a
            // submit, status 3 therefore means accepted and 2 rejected, while the cancel and amend
            // rows simply count upwards.
            return CqgTransactionReactions{1, 3, 2};
        case OperationAction::cancel:
            return CqgTransactionReactions{5, 6, 7};
        case OperationAction::amend:
            return CqgTransactionReactions{8, 9, 10};
        // Neither action has transaction statuses to react to, so order statuses leave these
        // operations untouched. In this matching step only a request reject can give them a
        // verdict.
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
        // Sets a flag and nothing more, so a repeated status does no harm. A submit that sees
        // status 1 and then 3 in one batch ends up with both the flag and a verdict.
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
        // Rejects are matched by request id, the key of the table, whatever the operation's
        // action. An id that is not in the table belongs to no pending operation and is passed
        // over.
        const auto found = operations.find(reject.request_id);
        if (found == operations.end()) continue;
        state::orders::record_cqg_provider_result(found->second, false, reject.reject_code);
    }
    // Spares the walk over every transaction when nothing is pending.
    if (operations.empty()) return;
    for (const webapi::OrderStatus& status : order_statuses) {
        for (const webapi::TransactionStatus& transaction : status.transaction_statuses) {
            // There is no break after a match, because several operations may share the account
            // and client order id. Each reacts only to its own action's numbers: status 6 settles
            // a cancel and leaves a submit alone.
            for (auto& [request_id, operation] : operations) {
                // The account comes from the order status and the client order id from the
                // transaction inside it; both must match, so an equal order id on another account
                // is not enough.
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
    // Without a verdict there is nothing to publish, and the result must not be dereferenced.
    if (!operation.result) return std::nullopt;
    return CqgProviderResultEntry{operation.identity, request_id, *operation.result};
}

// These two lines instantiate the template explicitly, once for orders and once for fills.
template std::vector<ozmira_shared::nats::nats_payload::OrderEvent> snapshot_publish_context(
    std::vector<ozmira_shared::nats::nats_payload::Order>);
template std::vector<ozmira_shared::nats::nats_payload::TradeFillEvent> snapshot_publish_context(
    std::vector<ozmira_shared::nats::nats_payload::TradeFill>);

void log_cqg_order_snapshot_progress(std::string_view broker_instance,
                                     const std::vector<webapi::OrderStatus>& order_statuses,
                                     std::span<const std::uint32_t> snapshot_completion_scopes) {
    // A status that does not say whether it is a snapshot counts as a live update.
    const auto snapshots = std::count_if(
        order_statuses.begin(), order_statuses.end(),
        [](const webapi::OrderStatus& status) { return status.is_snapshot.value_or(false); });
    // Ordinary live updates stop here, so they add no progress line to the log.
    if (snapshots == 0 && snapshot_completion_scopes.empty()) return;
    if (!logging::log_enabled(logging::Level::Info, kCqgOrderEventsTarget)) return;
    // Three statuses of which one is a snapshot, with completion scopes 1 and 2, are logged as 3,
    // 1 and "[1, 2]".
    const logging::LogField fields[] = {
        {"broker_instance", std::string(broker_instance)},
        {"total_order_statuses", std::to_string(order_statuses.size())},
        {"snapshot_order_statuses", std::to_string(snapshots)},
        {"snapshot_completion_scopes",
         fmt::format("[{}]", fmt::join(snapshot_completion_scopes, ", "))}};
    logging::log_event(logging::Level::Info, kCqgOrderEventsTarget,
                       "CQG trade-order snapshot progress", fields);
}

namespace {

namespace operation_service = ::tessaro::services::orders::operation_service;
using ozmira_shared::domain::orders::OrderOperationEvent;
using ozmira_shared::domain::orders::ProviderReceived;
using ozmira_shared::nats::nats_payload::Order;

constexpr std::string_view kOperationInvalidKey = "OR0001.operationInvalid";

void log_order_event_line(logging::Level level, std::string_view message,
                          std::span<const logging::LogField> fields) {
    if (!logging::log_enabled(level, kCqgOrderEventsTarget)) return;
    logging::log_event(level, kCqgOrderEventsTarget, message, fields);
}

bool identity_lists_account(const state::orders::OperationIdentity& identity,
                            std::string_view account) {
    return std::find(identity.accounts.begin(), identity.accounts.end(), account) !=
           identity.accounts.end();
}

// An error without a key is known by its code. It then differs from the invalid-operation key, so
// the caller keeps the entry for another try.
std::string error_key_of(const ozmira_shared::error::ApiError& error) {
    return error.error_key.value_or(error.error_code);
}

// "provider_received" for every operation CQG has reported received whose event is not out yet.
// A failure is dropped: the operation stays due and the next call tries again.
void publish_due_cqg_receipts(const ozmira_shared::nats::nats_client::NatsClient& nats,
                              CqgPendingOperations& provider_results) {
    for (const auto& entry : session::snapshot_cqg_received_operations(provider_results)) {
        if (entry.identity.accounts.empty()) continue;  // no account to publish for
        // The receipt is published once per operation, under its first account, even when the
        // operation lists several.
        const std::string& account = entry.identity.accounts.front();
        const OrderOperationEvent event{ProviderReceived{entry.identity.operation_id, account}};
        if (!operation_service::publish_order_operation_event(nats, entry.identity, event))
            continue;
        // The entry comes from a snapshot, so the flag has to be set on the table's own record,
        // found again by request id. Setting it only after a successful publish is what keeps a
        // failed receipt due.
        const auto found = provider_results.find(entry.request_id);
        if (found != provider_results.end()) found->second.received_published = true;
    }
}

// A verdict may go out only for its own operation and one of the operation's accounts.
Result<void> publish_cqg_provider_result(const ozmira_shared::nats::nats_client::NatsClient& nats,
                                         const session::CqgProviderResultEntry& entry) {
    // Both parts must hold. An identity with an empty account list is refused for every verdict,
    // since no account can be found in it.
    if (entry.result.operation_id != entry.identity.operation_id ||
        !identity_lists_account(entry.identity, entry.result.account)) {
        return Err(ozmira_shared::domain::orders::order_error("operationInvalid"));
    }
    return operation_service::publish_order_operation_event(nats, entry.identity,
                                                            OrderOperationEvent{entry.result});
}

// "provider_result" for every operation holding a verdict; it leaves the table once published.
// An identity the checks refuse (operationInvalid) never passes them later either, so its entry
// is dropped rather than kept against the table's bound for the rest of the session.
void publish_due_cqg_results(const ozmira_shared::nats::nats_client::NatsClient& nats,
                             CqgPendingOperations& provider_results) {
    // The loop walks the list the snapshot call returns and not the table itself, so the erases in
    // its body do not disturb the iteration.
    for (const auto& entry : session::snapshot_cqg_provider_results(provider_results)) {
        auto published = publish_cqg_provider_result(nats, entry);
        if (published) {
            provider_results.erase(entry.request_id);
            continue;
        }
        const std::string key = error_key_of(published.error());
        // The one failure that is final. Any other error falls through to the warning below and
        // leaves the entry in the table, to be tried again on the next call that has a client.
        if (key == kOperationInvalidKey) {
            provider_results.erase(entry.request_id);
            const logging::LogField fields[] = {{"error_key", key},
                                                {"request_id", std::to_string(entry.request_id)}};
            log_order_event_line(logging::Level::Warn,
                                 "CQG provider result dropped: operation identity invalid", fields);
            continue;
        }
        const logging::LogField fields[] = {{"error_key", key}};
        log_order_event_line(logging::Level::Warn,
                             "CQG provider result remains queued for publication", fields);
    }
}

void log_cqg_request_rejects(std::string_view broker_instance,
                             const std::vector<webapi::OrderRequestReject>& rejects) {
    for (const webapi::OrderRequestReject& reject : rejects) {
        std::vector<logging::LogField> fields = {
            {"broker_instance", std::string(broker_instance)},
            {"request_id", std::to_string(reject.request_id)},
            {"reject_code", std::to_string(reject.reject_code)}};
        // Both the details and the text inside them may be absent; the field is then left out of
        // the line instead of being logged empty.
        if (reject.details && reject.details->text)
            fields.push_back({"detail", *reject.details->text});
        log_order_event_line(logging::Level::Warn,
                             "CQG outright-order request rejected before order status update",
                             fields);
    }
}

void push_present(std::vector<logging::LogField>& fields, std::string_view name,
                  const std::optional<std::string>& value) {
    // An absent value adds no field, so a log line shows only what the order really carries.
    if (value) fields.push_back({std::string(name), *value});
}

std::string_view bool_text(bool value) {
    return value ? "true" : "false";
}

void log_cqg_order_cached(std::string_view broker_instance, const Order& order,
                          const webapi::OrderStatus& status) {
    // Tested before the fields are built, which saves copying their strings for each order when
    // the level is off.
    if (!logging::log_enabled(logging::Level::Info, kCqgOrderEventsTarget)) return;
    std::vector<logging::LogField> fields = {{"broker_instance", std::string(broker_instance)}};
    push_present(fields, "stable_client_order_id", order.client_order_id);
    fields.push_back({"contract_id", order.contract_id});
    push_present(fields, "exchange_name", order.exchange_name);
    push_present(fields, "contract_name", order.contract_name);
    push_present(fields, "contract_date", order.contract_date);
    push_present(fields, "broker_contract_symbol", order.broker_contract_symbol);
    fields.push_back({"is_snapshot", std::string(bool_text(status.is_snapshot.value_or(false)))});
    logging::log_event(logging::Level::Info, kCqgOrderEventsTarget,
                       "CQG order snapshot cached for downstream contract-path hydration", fields);
}

bool is_blank(std::string_view text) {
    return ozmira_shared::utils::white_space::trim_white_space(text).empty();
}

bool is_placeholder_contract_id(std::string_view contract_id) {
    // The literal is four characters long, the letters CQG and one backslash. An id such as
    // CQG\123 matches, while the bare letters or a lower-case prefix do not.
    return contract_id.size() >= 4 && contract_id.substr(0, 4) == "CQG\\";
}

void warn_cqg_placeholder_order(std::string_view broker_instance, const Order& order,
                                const webapi::OrderStatus& status) {
    if (!logging::log_enabled(logging::Level::Warn, kCqgOrderEventsTarget)) return;
    std::vector<std::string> symbols;
    for (const webapi::ContractMetadata& metadata : status.contract_metadata) {
        // Metadata without a symbol is skipped, so the logged list can be shorter than the
        // metadata and is "[]" when no entry has one.
        if (metadata.contract_symbol)
            symbols.push_back(fmt::format("\"{}\"", *metadata.contract_symbol));
    }
    std::vector<logging::LogField> fields = {{"broker_instance", std::string(broker_instance)}};
    push_present(fields, "stable_client_order_id", order.client_order_id);
    fields.push_back({"contract_id", order.contract_id});
    // A status without an order is logged with contract id 0.
    fields.push_back(
        {"cqg_contract_id", std::to_string(status.order ? status.order->contract_id : 0U)});
    fields.push_back({"chain_order_id", status.chain_order_id});
    fields.push_back({"is_snapshot", std::string(bool_text(status.is_snapshot.value_or(false)))});
    fields.push_back({"metadata_contract_symbols", fmt::format("[{}]", fmt::join(symbols, ", "))});
    logging::log_event(logging::Level::Warn, kCqgOrderEventsTarget,
                       "CQG order mapped with placeholder contract id", fields);
}

constexpr session::CqgEventFailureLines kCqgOrderPublishLines{
    kCqgOrderEventsTarget, "CQG trade-order serialization failed",
    "CQG trade-order publish failed"};

void publish_cqg_order_statuses(const CqgOrderEventInputs& inputs,
                                state::orders::CqgOrderFillCache& cache,
                                const std::vector<webapi::OrderStatus>& order_statuses) {
    for (const webapi::OrderStatus& status : order_statuses) {
        // A chain of blanks names no chain, and an order id of blanks no order.
        if (is_blank(status.chain_order_id)) continue;
        // Looked up before the mapping, because the mapper needs the stable id. A status for which
        // none can be found is skipped, with nothing cached, logged or published.
        const auto stable = state::orders::stable_cqg_client_order_id(cache, status);
        if (!stable || is_blank(status.order_id)) continue;
        auto mapped = domain::orders::map_cqg_order_status(status, inputs.contracts,
                                                           inputs.accounts, *stable);
        // A status that cannot be mapped leaves the cache as it was, and the loop goes on with the
        // next one.
        if (!mapped) continue;
        // Set before the order is hydrated and serialised, so the published event carries it. It
        // marks the time just before the publish, not its completion.
        mapped->order.latency.sent_to_nats_ms = inputs.clock.now_unix_ms();
        // Runs ahead of the check for a client and a subject, so the cache learns each mapped
        // order even when nothing can be published.
        state::orders::remember_cqg_order_identity(
            cache,
            {mapped->stable_client_order_id, mapped->cqg_client_order_id, mapped->cqg_order_id,
             mapped->price_scale, mapped->account_id, mapped->tick_size});
        // The mapped order is moved from here, so everything below must read the hydrated copy.
        const Order order = state::orders::hydrate_cqg_trade_order(cache, std::move(mapped->order));
        log_cqg_order_cached(inputs.broker_instance, order, status);
        // A placeholder id brings a warning but does not hold the order back; it is published like
        // any other.
        if (is_placeholder_contract_id(order.contract_id))
            warn_cqg_placeholder_order(inputs.broker_instance, order, status);
        // Without a client or a subject the work for this status ends here, with its caching and
        // logging already done.
        if (inputs.nats == nullptr || !inputs.order_subject) continue;
        std::vector<logging::LogField> fields = {
            {"broker_instance", std::string(inputs.broker_instance)}};
        push_present(fields, "client_order_id", order.client_order_id);
        push_present(fields, "order_id", order.order_id);
        (void)session::publish_cqg_event({inputs.nats, inputs.order_subject}, order,
                                         kCqgOrderPublishLines, fields);
    }
}

}  // namespace

void publish_cqg_order_events(const CqgOrderEventInputs& inputs,
                              state::orders::CqgOrderFillCache& cache,
                              CqgPendingOperations& provider_results,
                              const std::vector<webapi::OrderStatus>& order_statuses,
                              const std::vector<webapi::OrderRequestReject>& rejects) {
    // Comes first so that a receipt or verdict found in this batch can go out in the same call. It
    // also runs without a client, in which case the verdicts wait in the table.
    resolve_cqg_pending_operations(provider_results, order_statuses, rejects);
    if (inputs.nats != nullptr && !provider_results.empty()) {
        // Receipts must go before verdicts: publishing a verdict erases the operation, and a
        // receipt still due for it could then no longer be found.
        publish_due_cqg_receipts(*inputs.nats, provider_results);
        publish_due_cqg_results(*inputs.nats, provider_results);
    }
    log_cqg_request_rejects(inputs.broker_instance, rejects);
    // Last, so that events about an operation are published ahead of the order events from the
    // same batch.
    publish_cqg_order_statuses(inputs, cache, order_statuses);
}

}  // namespace tessaro::adapters::cqg::services::orders
