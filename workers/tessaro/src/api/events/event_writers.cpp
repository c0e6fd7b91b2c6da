#include "api/events/event_writers.hpp"

#include "ozmira_shared/codec/api.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::api::events::event_writers {
namespace codec = ozmira_shared::codec;

namespace {
// The codec sizes the text from the last one of the same type, so the buffer is allocated once
// (reserving ahead here would only be freed again when that size is taken).
template <class T>
Written write(const T& value) {
    std::string out;
    if (auto written = codec::write_text(out, value); !written)
        return Err(std::move(written).error());
    return out;
}
}  // namespace

std::optional<payload::AuthDisconnectRequest> event_target() {
    return services::orders::operation_registry::registry_route_identity();
}

Written serialize_targeted_order(const payload::Order& order) {
    return write(payload::OrderEvent{event_target(), order});
}

Written serialize_targeted_order_owned(payload::Order order,
                                       const payload::AuthDisconnectRequest& target) {
    return write(payload::OrderEvent{target, std::move(order)});
}

Written serialize_targeted_trade_fill(const payload::TradeFill& fill) {
    return write(payload::TradeFillEvent{event_target(), fill});
}

Written serialize_targeted_trade_fill_owned(payload::TradeFill fill,
                                            const payload::AuthDisconnectRequest& target) {
    return write(payload::TradeFillEvent{target, std::move(fill)});
}

Written serialize_targeted_connection_status(const payload::ConnectionStatusEvent& event) {
    return write(payload::ConnectionStatusWorkerEvent{event_target(), event});
}

Written serialize_target_status(const payload::AuthDisconnectRequest& target,
                                payload::ConnectionStatus status) {
    return write(payload::WorkerConnectionStatus{target, status});
}

Written serialize_ping_stats(const payload::WsPingStatsEvent& event) {
    return write(event);
}
Written serialize_product_batch(const payload::ProductBatchEvent& batch) {
    return write(batch);
}
Written serialize_contracts_by_product(const payload::ContractsByProduct& contracts) {
    return write(contracts);
}
Written serialize_price_envelope(const payload::MarketDataPriceEnvelope& envelope) {
    return write(envelope);
}
Written serialize_dom_level(const payload::MarketDataDomLevel& level) {
    return write(level);
}
Written serialize_positions_packet(const payload::TraderAccountPositionsPacket& packet) {
    return write(packet);
}
Written serialize_account_data_status(ozmira_shared::domain::accounts::AccountDataStatus status) {
    return write(status);
}

Result<codec::Value, codec::Error> order_type_to_value(payload::OrderType type) {
    return codec::to_value(type);
}

}  // namespace tessaro::api::events::event_writers
