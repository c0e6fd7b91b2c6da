#include "adapters/ctp/services/orders/order_checks.hpp"

#include <array>

#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_abi.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace tessaro::adapters::ctp::services::orders {

static_assert(domain::orders::kCtpOrderInsertRecordBytes == native::kOrderRecordBytes);

namespace {

bool ctp_open_close_class(char code, CtpOpenCloseClass& out) {
    switch (code) {
        case '0':
            out = CtpOpenCloseClass::open;
            return true;
        case '1':
        case '4':
            out = CtpOpenCloseClass::close;
            return true;
        case '3':
            out = CtpOpenCloseClass::close_today;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ctp_request_targets_worker(const WorkerRuntimeIdentity& worker,
                                const std::optional<payload::AuthDisconnectRequest>& target) {
    return target && worker.worker_generation != 0 &&
           target->worker_generation == worker.worker_generation &&
           target->adapter_type == worker.adapter_type &&
           target->connection_id == worker.connection_id;
}

Result<void> admit_ctp_order(const CtpOrderSession& session, const CtpOrderRequest& request) {
    if (session.registry.size() >= kMaxLiveCtpOrders) return Err(ctp_error("invalidOrder"));
    for (const auto& [order_ref, entry] : session.registry) {
        if (entry.request.client_order_id == request.order_key())
            return Err(ctp_error("invalidOrder"));
    }
    if (session.known_keys.contains(request.order_key())) return Err(ctp_error("invalidOrder"));
    return Ok;
}

Result<std::string> parse_ctp_order_reference(CtpOrderSession& session) {
    auto next = domain::orders::increment_ctp_order_ref(session.order_ref);
    if (!next) return Err(std::move(next).error());
    session.order_ref = std::move(*next);
    return session.order_ref;
}

Result<CtpOrderIdentity> new_ctp_order_identity(CtpOrderSession& session,
                                                std::string_view exchange_id) {
    auto order_ref = parse_ctp_order_reference(session);
    if (!order_ref) return Err(std::move(order_ref).error());
    return CtpOrderIdentity{session.trading_day,      std::move(*order_ref),
                            std::string(exchange_id), {},
                            session.front_id,         session.session_id};
}

Result<CtpOrderEntry> prepare_ctp_order(CtpOrderSession& session, const CtpOrderRequest& request,
                                        const CtpConvertedOrder& converted,
                                        const CtpOrderOperands& operands) {
    std::optional<CtpOrderIdentity> identity;
    for (const auto& [order_ref, entry] : session.registry) {
        if (entry.request.client_order_id != request.order_key()) continue;
        // The same order sent again: only the very same order may reuse its identity.
        if (entry.request != request.order || entry.converted != converted)
            return Err(ctp_error("invalidOrder"));
        identity = entry.identity;
        break;
    }
    if (!identity) {
        auto made = new_ctp_order_identity(session, converted.exchange_id);
        if (!made) return Err(std::move(made).error());
        identity = std::move(*made);
    }
    auto record = domain::orders::build_ctp_order_record(
        session.broker_id, session.investor_id, *identity, converted.instrument_id, operands);
    if (!record) return Err(std::move(record).error());
    CtpOpenCloseClass open_close{};
    if (!ctp_open_close_class(operands.open_close, open_close))
        return Err(ctp_error("reconciliationRequired"));

    CtpOrderEntry entry;
    entry.identity = std::move(*identity);
    entry.record = *record;
    entry.request = request.order;
    entry.converted = converted;
    entry.open_close = open_close;
    entry.target = request.target;
    return entry;
}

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
