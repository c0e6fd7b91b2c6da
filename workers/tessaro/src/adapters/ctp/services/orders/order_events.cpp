/*
 * Applies native order, trade, refusal and instrument status records to the order registry. Each
 * order or trade record is checked for its exact size, tied to a catalogue entry and converted
 * before the registry changes; the result then settles requests in flight and queues what is to be
 * published. Refusals are instead traced back to a request or an order and stored as that order's
 * error. Rows of a day's read and pushed events share the same handlers, told apart by a `read`
 * flag that governs the undated marks and the fills. Nothing is published here, only queued in the
 * registry.
 */
#include "adapters/ctp/services/orders/order_events.hpp"

#include <optional>
#include <string>

#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/payloads/payload_fields.hpp"
#include "adapters/ctp/domain/payloads/text_fields.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/services/orders/order_checks.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::adapters::ctp::services::orders {

namespace {

namespace registry_ops = domain::orders;
using domain::orders::CtpPendingRequest;
using EventStatus = payload::CanonicalOrderStatus;

// A fixed field of a native record: its byte offset and its full width in bytes.
struct EventField {
    std::size_t at;
    std::size_t width;
};

// Where the order and trade records keep their instrument.
constexpr EventField kEventExchange{28, 9}, kEventInstrument{37, 81};
// The refusal record.
constexpr EventField kRefusalBroker{0, 11}, kRefusalInvestor{11, 13}, kRefusalOrderRef{24, 13},
    kRefusalExchange{37, 9}, kRefusalOrderSysId{46, 21};
// The last text field ends at byte 67 (46 + 21), and the 32-bit number starts at 68, the next
// multiple of four.
constexpr std::size_t kRefusalErrorIdAt = 68;

// `subspan` does no bounds check, so a handler must match the payload's full size before it reads
// a field. The instrument, for one, reaches up to byte 118 (37 + 81).
Result<std::string_view> event_text(std::span<const std::uint8_t> payload, EventField field) {
    return domain::payloads::read_ctp_native_text(payload.subspan(field.at, field.width));
}

// These are the states in which a cancel has nothing left to wait for. A part filled order has not
// ended, so its cancel stays in flight.
bool ctp_event_status_ended(EventStatus status) {
    return status == EventStatus::filled || status == EventStatus::cancelled ||
           status == EventStatus::rejected;
}

// The catalogue entry of an order or trade record's instrument.
Result<const domain::marketdata::CtpCatalogueEntry*> event_instrument(
    std::span<const std::uint8_t> payload,
    const domain::marketdata::CtpInstrumentCatalogue& catalogue) {
    auto exchange = event_text(payload, kEventExchange);
    if (!exchange) return Err(std::move(exchange).error());
    auto instrument = event_text(payload, kEventInstrument);
    if (!instrument) return Err(std::move(instrument).error());
    const auto* entry =
        domain::marketdata::find_ctp_catalogue_entry(catalogue, *instrument, *exchange);
    // An instrument that the catalogue lacks cannot be converted, so the record is reported as
    // needing reconciliation and is not skipped.
    if (entry == nullptr) return Err(ctp_error("reconciliationRequired"));
    return entry;
}

// `read`: the record is a row of the day's order read, not an event the front pushed.
Result<void> handle_order_record(registry_ops::CtpOrderRegistry& registry,
                                 std::span<const std::uint8_t> payload,
                                 const domain::marketdata::CtpInstrumentCatalogue& catalogue,
                                 bool read) {
    if (payload.size() != registry_ops::kCtpOrderPayloadBytes)
        return Err(ctp_error("nativeIncompatible"));
    auto instrument = event_instrument(payload, catalogue);
    if (!instrument) return Err(std::move(instrument).error());
    // Conversion is given the registry's broker, investor and trading day, so the record is judged
    // against this session's account and day before it can touch the registry.
    auto record = registry_ops::convert_ctp_order_record(
        payload, **instrument, registry.broker_id, registry.investor_id, registry.trading_day);
    if (!record) return Err(std::move(record).error());
    auto change = registry_ops::apply_ctp_order_event(registry, *record);
    if (!change) return Err(std::move(change).error());
    const registry_ops::CtpOrderEntry* entry =
        registry_ops::get_ctp_order_entry(registry, change->order_reference);
    if (entry == nullptr) return Err(ctp_error("invalidOrder"));
    // Settling comes before the early return below on purpose: a row that changes nothing can
    // still show that a request has been answered, and that request must not stay in flight.
    settle_ctp_pending_requests(registry, change->order_reference, entry->progress.status);
    // A read naming an order as it stands (an amendment's check reads them all) publishes nothing
    // again: the desktop program holds the order with the time of its last change.
    if (!change->changed && change->fills.empty()) return Ok;
    // An order first learned from a read is marked undated, as its row is not news of a change
    // happening now. A later change, pushed or read, finds the order already there and removes the
    // mark.
    if (read && change->created)
        registry.undated_orders.insert(change->order_reference);
    else
        registry.undated_orders.erase(change->order_reference);
    queue_ctp_order_publication(registry, change->order_reference, std::move(change->fills));
    return Ok;
}

// `read`: the record is a row of the day's trade read; the fills it gives are no trade seen as it
// happened, nor a change of an order learned from the order read.
Result<void> handle_trade_record(registry_ops::CtpOrderRegistry& registry,
                                 std::span<const std::uint8_t> payload,
                                 const domain::marketdata::CtpInstrumentCatalogue& catalogue,
                                 bool read) {
    if (payload.size() != registry_ops::kCtpTradePayloadBytes)
        return Err(ctp_error("nativeIncompatible"));
    auto instrument = event_instrument(payload, catalogue);
    if (!instrument) return Err(std::move(instrument).error());
    auto fill = registry_ops::convert_ctp_trade_record(payload, **instrument, registry.broker_id,
                                                       registry.investor_id, registry.trading_day);
    if (!fill) return Err(std::move(fill).error());
    // The number of trades is remembered because the returned change may be empty even when a
    // trade was stored. If it goes from 5 to 6 without an order change, `fills_changed` is still
    // set below.
    const std::size_t trades_before = registry.trades.size();
    auto change = registry_ops::apply_ctp_trade_event(registry, *fill);
    if (!change) return Err(std::move(change).error());
    if (*change) {
        const std::string& reference = (*change)->order_reference;
        // Unlike an order record, a trade settles requests only when it ends the order. A trade
        // that leaves the order part filled touches no request in flight.
        if (const auto* entry = registry_ops::get_ctp_order_entry(registry, reference);
            entry != nullptr && ctp_event_status_ended(entry->progress.status))
            settle_ctp_pending_requests(registry, reference, entry->progress.status);
        // A pushed trade dates its order, while a trade from a read leaves the undated mark alone.
        // The same flag travels with the queued fills.
        if (!read) registry.undated_orders.erase(reference);
        queue_ctp_order_publication(registry, reference, std::move((*change)->fills), read);
    }
    if (registry.trades.size() != trades_before) registry.fills_changed = true;
    return Ok;
}

// Checks run from the record to the account, then to the request and the order, and the registry
// is changed only after all of them agree. Insert and cancel refusals share the layout and differ
// in what they do to the order.
Result<void> handle_refusal(registry_ops::CtpOrderRegistry& registry,
                            const native::CtpNativeEvent& event) {
    const std::span<const std::uint8_t> payload(event.payload);
    if (payload.size() != kCtpOrderErrorBytes) return Err(ctp_error("nativeIncompatible"));
    const bool cancel = event.kind == kCtpCancelErrorKind;
    const std::int32_t error_id = domain::payloads::read_ctp_i32(payload, kRefusalErrorIdAt);
    // A refusal must carry a nonzero error number; zero contradicts the kind of event and is not
    // stored on any order.
    if (error_id == 0) return Err(ctp_error("nativeFailure"));
    auto broker = event_text(payload, kRefusalBroker);
    if (!broker) return Err(std::move(broker).error());
    auto investor = event_text(payload, kRefusalInvestor);
    if (!investor) return Err(std::move(investor).error());
    // Blank broker and investor fields are accepted, as the record may leave them out. A filled
    // one must match the registry, or the refusal belongs to another account.
    if ((!broker->empty() && *broker != registry.broker_id) ||
        (!investor->empty() && *investor != registry.investor_id))
        return Err(ctp_error("accountAuthority"));
    auto order_ref = event_text(payload, kRefusalOrderRef);
    if (!order_ref) return Err(std::move(order_ref).error());
    auto exchange = event_text(payload, kRefusalExchange);
    if (!exchange) return Err(std::move(exchange).error());
    auto order_sys_id = event_text(payload, kRefusalOrderSysId);
    if (!order_sys_id) return Err(std::move(order_sys_id).error());

    std::optional<CtpPendingRequest> request;
    // Requests already answered are searched as well, so a second refusal with the same request
    // number still finds its order after the first has taken the request out of flight.
    if (const auto in_flight = registry.in_flight_requests.find(event.request_id);
        in_flight != registry.in_flight_requests.end())
        request = in_flight->second;
    else if (const auto answered = registry.answered_requests.find(event.request_id);
             answered != registry.answered_requests.end())
        request = answered->second;
    // An insert refusal whose number belongs to a cancel, or the reverse, is not forced onto that
    // request's order.
    if (request && request->is_cancel != cancel) return Err(ctp_error("reconciliationRequired"));
    auto reference = registry_ops::resolve_ctp_error_order_reference(
        request ? std::optional<std::string>(request->order_reference) : std::nullopt, payload,
        registry);
    if (!reference) return Err(ctp_error("reconciliationRequired"));
    const registry_ops::CtpOrderEntry* entry =
        registry_ops::get_ctp_order_entry(registry, *reference);
    if (entry == nullptr) return Err(ctp_error("invalidOrder"));
    const registry_ops::CtpOrderRecord& order = entry->order;
    // The order found must agree with every identifying field that the record fills in; blanks are
    // passed over. With a filled order reference and a blank exchange number, only the reference
    // and the exchange, if given, are compared.
    if ((!order_ref->empty() && *order_ref != order.order_ref) ||
        (!exchange->empty() && *exchange != order.exchange_id) ||
        (!order_sys_id->empty() && *order_sys_id != order.exchange_order_id))
        return Err(ctp_error("reconciliationRequired"));

    ApiError refusal = ctp_order_reject_error(
        error_id, cancel ? ctp::CtpOrderRequest::Cancel : ctp::CtpOrderRequest::Insert);
    // A cancel refusal with request number 0 names no request. If a cancel of this order is in
    // flight it may or may not be the refused one; if none is, the refusal is simply stored on the
    // order further down.
    if (cancel && event.request_id == 0) {
        bool cancel_in_flight = false;
        for (const auto& [id, pending] : registry.in_flight_requests)
            cancel_in_flight |= pending.is_cancel && pending.order_reference == *reference;
        if (cancel_in_flight) {
            // Which of the order's cancels the front refused cannot be told: its state is open.
            ApiError unresolved = ctp_order_unresolved(refusal);
            // The order is flagged, its error stored and the order marked as changed before the
            // error is returned, so this failure, unlike the earlier ones, leaves changes in the
            // registry. No request is removed, as the one that was answered is unknown.
            if (auto flagged = flag_ctp_order_entry(registry, *reference); !flagged) return flagged;
            if (auto stored = store_ctp_order_error(registry, *reference, unresolved); !stored)
                return stored;
            registry.changed_orders.insert(*reference);
            return Err(std::move(unresolved));
        }
    }
    // Only a refused insert ends the order as rejected. A refused cancel leaves the order's status
    // as it was, since the order itself may still be working.
    if (!cancel) {
        if (auto rejected = registry_ops::mark_ctp_order_rejected(registry, *reference); !rejected)
            return rejected;
    }
    // Done before the error is stored, while the request is at hand, so the stored error carries
    // the operation that caused it.
    if (request && request->operation_id)
        refusal = ::tessaro::services::orders::operation_registry::provider_rejected_error(
            std::move(refusal), *request->operation_id);
    if (auto stored = store_ctp_order_error(registry, *reference, std::move(refusal)); !stored)
        return stored;
    if (cancel) {
        // The answered cancel moves from one map to the other instead of being erased, which is
        // what the lookup above relies on. An unknown number gives an empty node and nothing is
        // remembered.
        auto node = registry.in_flight_requests.extract(event.request_id);
        if (!node.empty())
            registry_ops::remember_ctp_answered_request(registry, event.request_id,
                                                        std::move(node.mapped()));
    } else {
        registry.in_flight_requests.erase(event.request_id);
        // Removing by number alone could miss the insert, as the refusal may have been matched
        // through its fields and not its number. Every insert still in flight for this order goes;
        // its cancels stay.
        std::erase_if(registry.in_flight_requests, [&](const auto& item) {
            return !item.second.is_cancel && item.second.order_reference == *reference;
        });
    }
    registry.changed_orders.insert(*reference);
    return Ok;
}

}  // namespace

// The kind selects the handler, and the row kinds set `read`. An instrument status changes only
// the registry's status table and queues no order. A kind not listed is an error, so an unexpected
// event does not pass unnoticed.
Result<void> handle_ctp_order_event(domain::orders::CtpOrderRegistry& registry,
                                    const native::CtpNativeEvent& event,
                                    const domain::marketdata::CtpInstrumentCatalogue& catalogue) {
    switch (event.kind) {
        case kCtpOrderEventKind:
        case kCtpOrderRowKind:
            return handle_order_record(registry, event.payload, catalogue,
                                       event.kind == kCtpOrderRowKind);
        case kCtpTradeEventKind:
        case kCtpTradeRowKind:
            return handle_trade_record(registry, event.payload, catalogue,
                                       event.kind == kCtpTradeRowKind);
        case kCtpInsertErrorKind:
        case kCtpCancelErrorKind:
            return handle_refusal(registry, event);
        case kCtpInstrumentStatusKind:
            return domain::orders::fold_ctp_instrument_status(registry.instrument_statuses,
                                                              event.payload);
        default:
            return Err(ctp_error("reconciliationRequired"));
    }
}

// An insert is settled by any status past submitted, a cancel only by the order's end. With both
// in flight, working removes the insert and keeps the cancel; cancelled then removes the cancel
// too and remembers it as answered.
void settle_ctp_pending_requests(domain::orders::CtpOrderRegistry& registry,
                                 std::string_view reference, EventStatus status) {
    for (auto it = registry.in_flight_requests.begin(); it != registry.in_flight_requests.end();) {
        const CtpPendingRequest& request = it->second;
        const bool settled =
            request.order_reference == reference &&
            (request.is_cancel ? ctp_event_status_ended(status) : status != EventStatus::submitted);
        if (!settled) {
            ++it;
            continue;
        }
        const std::int32_t request_id = it->first;
        // The iterator steps on before the extraction invalidates its old position, and the number
        // was copied out first because remembering needs it. An insert's node is simply dropped at
        // the end of the round.
        auto node = registry.in_flight_requests.extract(it++);
        if (node.mapped().is_cancel)
            registry_ops::remember_ctp_answered_request(registry, request_id,
                                                        std::move(node.mapped()));
    }
}

// The order is marked as changed even when there are no fills, so a pure status change is
// published too. Fills keep their order and carry their own copy of the reference, so they do not
// depend on the caller's string.
void queue_ctp_order_publication(domain::orders::CtpOrderRegistry& registry,
                                 std::string_view reference,
                                 std::vector<domain::orders::CtpTradeRecord> fills, bool read) {
    registry.changed_orders.emplace(reference);
    for (auto& fill : fills)
        registry.pending_fills.push_back({std::string(reference), std::move(fill), read});
}

}  // namespace tessaro::adapters::ctp::services::orders
