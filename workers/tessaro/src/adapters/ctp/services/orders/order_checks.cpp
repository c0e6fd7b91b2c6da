/*
 * Decides whether an order request may proceed and turns it into an identity, a registry record
 * and a native insert record, then classifies failures of the submission. Admission only reads the
 * registry, while preparation chooses between a reserved, an already submitted and a new identity
 * by comparing payload hashes. The shared state is the registry's last order reference:
 * `new_ctp_order_identity` advances it immediately, `prepare_ctp_order` only as its last step. The
 * two error helpers belong to the time after sending, when a failure may leave the order's fate
 * open.
 */
#include "adapters/ctp/services/orders/order_checks.hpp"

#include <array>

#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace tessaro::adapters::ctp::services::orders {

// The domain code builds the insert record and the bridge defines its size separately; if the two
// sizes drift apart, the build stops here.
static_assert(domain::orders::kCtpOrderInsertRecordBytes == native::kOrderRecordBytes);

// Generation 0 means no match at all, so a worker at 0 refuses even a target that also says 0. A
// request made for generation 4 is refused by a worker now at 5.
bool ctp_request_targets_worker(const WorkerRuntimeIdentity& worker,
                                const std::optional<payload::AuthDisconnectRequest>& target) {
    return target && worker.worker_generation != 0 &&
           target->worker_generation == worker.worker_generation &&
           target->adapter_type == worker.adapter_type &&
           target->connection_id == worker.connection_id;
}

// Reservations are not consulted, so a replacement whose client order id is reserved can still be
// admitted under that id.
Result<void> admit_ctp_order(const CtpOrderSession& session, const CtpOrderRequest& request) {
    const CtpOrderRegistry& registry = session.registry;
    if (registry.orders.contains(request.order_key()) ||
        registry.submitted_orders.contains(request.order_key()))
        return Err(ctp_error("invalidOrder"));
    using Status = payload::CanonicalOrderStatus;
    std::size_t live = 0;
    for (const auto& [reference, entry] : registry.orders) {
        if (entry.progress.status == Status::submitted ||
            entry.progress.status == Status::working ||
            entry.progress.status == Status::part_filled) {
            // Counts and tests in one step: 1,023 live orders pass, and the 1,024th one found
            // refuses the request and ends the scan. Filled, cancelled and rejected orders do not
            // count towards the limit.
            if (++live >= kMaxLiveCtpOrders) return Err(ctp_error("invalidOrder"));
        }
    }
    return Ok;
}

Result<std::string> parse_ctp_order_reference(CtpOrderSession& session) {
    return domain::orders::next_ctp_order_reference(session.registry);
}

// The reference is used up even if the caller later drops the identity. The empty field is the
// exchange's order number, which is not known before the exchange has accepted the order.
Result<CtpOrderIdentity> new_ctp_order_identity(CtpOrderSession& session,
                                                std::string_view exchange_id) {
    auto order_ref = parse_ctp_order_reference(session);
    if (!order_ref) return Err(std::move(order_ref).error());
    return CtpOrderIdentity{session.registry.trading_day,
                            std::move(*order_ref),
                            std::string(exchange_id),
                            {},
                            session.front_id,
                            session.session_id};
}

Result<CtpPreparedOrder> prepare_ctp_order(CtpOrderSession& session, const CtpOrderRequest& request,
                                           const domain::marketdata::CtpCatalogueEntry& instrument,
                                           const CtpOrderOperands& operands) {
    CtpOrderRegistry& registry = session.registry;
    // Hashed before an identity is chosen, since both reuse branches compare it and the prepared
    // order carries it.
    auto hash = domain::orders::hash_new_outright_order(request.order);
    if (!hash) return Err(std::move(hash).error());
    CtpOrderIdentity identity;
    std::optional<std::string> next_ref;
    // Reservations are looked up before submitted orders, so a reservation decides when both hold
    // the id. The identity is copied and the reservation stays, so preparing the same payload
    // again gives the same identity.
    if (const auto reserved = session.reservations.find(request.order_key());
        reserved != session.reservations.end()) {
        // Reserved for one replacement: another payload under its id gets no identity of it.
        if (reserved->second.payload_hash != *hash) return Err(ctp_error("invalidOrder"));
        identity = reserved->second.identity;
    } else if (const auto submitted = registry.submitted_orders.find(request.order_key());
               submitted != registry.submitted_orders.end()) {
        // The same order sent again: only the very same order may reuse its identity.
        if (submitted->second.payload_hash != *hash) return Err(ctp_error("invalidOrder"));
        identity = submitted->second.identity;
    } else {
        // Taken for good only once the order is ready, so a refused one leaves no gap.
        auto next = domain::orders::increment_ctp_order_ref(registry.last_order_ref);
        if (!next) return Err(std::move(next).error());
        // A second copy of the new reference is kept because the identity takes the first by move.
        // With 41 as the last reference the order gets 42; if a mapping below fails, the registry
        // still says 41 and the next order gets 42.
        next_ref = *next;
        identity = CtpOrderIdentity{
            registry.trading_day, std::move(*next),  instrument.product.exchange_name, {},
            session.front_id,     session.session_id};
    }
    // Everything that can refuse the order from here on runs before the prepared order is filled
    // in, so a refusal returns no half-built record.
    auto insert = domain::orders::build_ctp_order_record(
        registry.broker_id, registry.investor_id, identity, instrument.instrument_id, operands);
    if (!insert) return Err(std::move(insert).error());
    auto side = domain::orders::map_ctp_direction(operands.direction);
    if (!side) return Err(std::move(side).error());
    auto open_close = domain::orders::map_ctp_offset_flag(operands.open_close);
    if (!open_close) return Err(std::move(open_close).error());
    auto hedge = domain::orders::map_ctp_hedge_flag(operands.hedge);
    if (!hedge) return Err(std::move(hedge).error());

    CtpPreparedOrder prepared;
    prepared.reference = request.order_key();
    CtpOrderRecord& record = prepared.record;
    record.trading_day = identity.trading_day;
    record.order_ref = identity.order_ref;
    record.exchange_id = identity.exchange_id;
    record.front_id = identity.front_id;
    record.session_id = identity.session_id;
    // The contract's key, instrument and month come from the catalogue entry, and price and volume
    // from the native operands. Only the time in force and the order type are copied straight from
    // the request.
    record.contract_key = instrument.contract_key;
    record.instrument_id = instrument.instrument_id;
    record.product_name = instrument.product.product_name;
    record.contract_date = instrument.contract.contract_date;
    record.price = operands.limit_price;
    record.total_volume = operands.volume;
    record.side = *side;
    record.time_in_force = request.order.time_in_force;
    record.hedge_flag = *hedge;
    record.open_close = *open_close;
    record.order_type = request.order.order_type;
    prepared.insert_record = *insert;
    prepared.payload_hash = std::move(*hash);
    // Past the last step that can fail. The function does not suspend between reading the old
    // reference and storing the new one, and a reused identity leaves `next_ref` empty, so the
    // counter stays put.
    if (next_ref) registry.last_order_ref = std::move(*next_ref);
    return prepared;
}

// Doubt is the default: an error without a key, or with one not listed, counts as uncertain.
// CT0001.requestRateLimit gives false, CT0001.nativeTimeout gives true. Adding a key to the list
// states that the order surely never left.
bool ctp_order_outcome_uncertain(const ApiError& error) {
    static constexpr std::array<std::string_view, 5> kDefinite = {
        "CT0001.requestRateLimit", "CT0001.tradingDayChanged", "CT0001.requestDisconnected",
        "CT0001.requestInFlightLimit", "CT0001.reconciliationRequired"};
    if (!error.error_key) return true;
    for (const std::string_view key : kDefinite) {
        if (*error.error_key == key) return false;
    }
    return true;
}

// Starts from a fresh error instead of the source, so the source's key and its other fields do not
// reach the reader. Without a source only the marked error remains.
ApiError ctp_order_unresolved(const std::optional<ApiError>& source) {
    ApiError unresolved =
        ozmira_shared::domain::orders::with_outcome_unknown_field(ctp_error("orderUnresolved"));
    if (source) {
        for (const auto& field : source->error_fields) {
            if (field.key == "ctp_return_code" || field.key == "ctp_error_code")
                unresolved.error_fields.push_back(field);
        }
    }
    return unresolved;
}

}  // namespace tessaro::adapters::ctp::services::orders
