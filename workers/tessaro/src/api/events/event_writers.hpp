// The JSON text of what the worker publishes: compact, members in the records' own order, optional
// members of the shared payloads left out when absent, non-finite numbers as null. Order, fill and
// connection events carry the worker's route as a leading `target` (beside the payload's own
// members, not around them): VKM and CQG events take it from the operation registry at the moment
// of writing, and leave it out before the registry is installed or when the worker has no
// generation; CTP events carry their session's own route always.
//
// Each writer fails only for a value that has no written form (an enumeration value outside its
// declaration); a publisher treats that as a failed publication of that one event.
#pragma once

#include <optional>
#include <string>

#include "main/result.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/accounts/account.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace tessaro::api::events::event_writers {

namespace payload = ozmira_shared::nats::nats_payload;
using Written = Result<std::string, ozmira_shared::codec::Error>;

// trade.order.evt of VKM and CQG: the registry's route, then the order.
Written serialize_targeted_order(const payload::Order& order);
// trade.order.evt of CTP: the session's own route, then the order.
Written serialize_targeted_order_owned(payload::Order order,
                                       const payload::AuthDisconnectRequest& target);
// trade.fill.evt of VKM and CQG.
Written serialize_targeted_trade_fill(const payload::TradeFill& fill);
// trade.fill.evt of CTP: the session's own route, then the fill.
Written serialize_targeted_trade_fill_owned(payload::TradeFill fill,
                                            const payload::AuthDisconnectRequest& target);
// sys.conn.evt of VKM: the registry's route, `status`, `reason_code` when present.
Written serialize_targeted_connection_status(const payload::ConnectionStatusEvent& event);
// sys.conn.evt of CTP: {target, status}.
Written serialize_target_status(const payload::AuthDisconnectRequest& target,
                                payload::ConnectionStatus status);
// sys.ping.evt: {rtt_ms, missed_pongs}.
Written serialize_ping_stats(const payload::WsPingStatsEvent& event);
// metadata.product.evt.
Written serialize_product_batch(const payload::ProductBatchEvent& batch);
// The data of the contract-list reply.
Written serialize_contracts_by_product(const payload::ContractsByProduct& contracts);
// mktdata.price.evt: {price, price_decimals when present}.
Written serialize_price_envelope(const payload::MarketDataPriceEnvelope& envelope);
// One depth level {v, p}; a non-finite price is null.
Written serialize_dom_level(const payload::MarketDataDomLevel& level);
// trade.position.evt and the positions of a settlement session.
Written serialize_positions_packet(const payload::TraderAccountPositionsPacket& packet);
// The status text of an account record ("waiting", "ready", ...).
Written serialize_account_data_status(ozmira_shared::domain::accounts::AccountDataStatus status);
// An order type as a JSON text value ("limit", "stop_limit", ...).
Result<ozmira_shared::codec::Value, ozmira_shared::codec::Error> order_type_to_value(
    payload::OrderType type);

// The route VKM and CQG events carry: the registry's, none before installation or for generation 0.
std::optional<payload::AuthDisconnectRequest> event_target();

}  // namespace tessaro::api::events::event_writers
