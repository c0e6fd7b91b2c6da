// A broker connection's websocket status applied program-wide, and the prices a session's worker
// reports, routed to the front end.
#pragma once

#include <optional>
#include <string_view>

#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

// Whether the connection is the one the default adapter instance resolves to now, with its
// record of the same kind.
bool is_connection_current(const platform::shell::AppHandle& app, std::string_view connection_id);

// Advances the connection's route revision whatever follows; then, for a VKM connection with a
// live broker session whose record is enabled, maps the status into the record (connecting,
// connected, failed with "VKM0002", disconnected otherwise). When the connection is or was the
// current one, records the status in the program-wide status record and pushes
// "trade-ws-status"; then asks the price and the depth coordinators to reconcile. False, with
// only the route advanced, when the record was not mapped (CQG and CTP connections among others).
bool apply_connection_status(
    const platform::shell::AppHandle& app, std::string_view connection_id,
    ozmira_shared::nats::nats_payload::ConnectionStatus status,
    std::optional<ozmira_shared::nats::nats_payload::ConnectionReasonCode> reason);

// A price of a connected connection of that kind: stamped with its arrival, prepared and applied
// to the price cache, then emitted (its decimals first when they changed, the price, then the
// Greeks hand-off).
void apply_product_market_data(const platform::shell::AppHandle& app, std::string_view adapter_kind,
                               std::string_view connection_id,
                               ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope price);

}  // namespace ozmira_halvo::services::marketdata_services
