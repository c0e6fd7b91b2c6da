// Where a broker session's worker events go once the listener has read them: one function per
// destination, each the service function that owns it, set when the program's start-up registers
// the services (managed state). The listener names no service; it captures the table when it
// starts and calls through it for every message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/broker_connection_dm/worker_event_route_dm.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"
#include "state/orders_state/order_state_emitters.hpp"

namespace ozmira_halvo::outbound_events {

struct SessionEventRoutes {
    using AppHandle = platform::shell::AppHandle;
    using Route = domain::broker_connection_dm::WorkerEventRoute;
    using Target = ozmira_shared::nats::nats_payload::AuthDisconnectRequest;
    using WsStatus = std::shared_ptr<state::marketdata_state::BrokerWsStatusState>;
    using ConnectionStatusEvent = ozmira_shared::nats::nats_payload::ConnectionStatusEvent;
    using ConnectionStatus = ozmira_shared::nats::nats_payload::ConnectionStatus;
    using ConnectionReasonCode = ozmira_shared::nats::nats_payload::ConnectionReasonCode;
    using TradeFill = ozmira_shared::nats::nats_payload::TradeFill;
    using Order = ozmira_shared::nats::nats_payload::Order;
    using PositionsPacket = ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket;
    using MarketDataPrice = ozmira_shared::nats::nats_payload::MarketDataPriceEnvelope;
    using MarketDataDom = ozmira_shared::nats::nats_payload::MarketDataDomPrice;
    using OperationEvent = ozmira_shared::domain::orders::OrderOperationEvent;

    // The program accepts work (no logout or exit under way).
    bool (*work_accepted)(const AppHandle& app) = nullptr;

    // The route checks, then the stores and the pushes (metadata services). A status and an
    // order that pass go on to the market data and to the journal through `routes`, the table
    // the listener calls.
    void (*connection_status)(const AppHandle& app, const SessionEventRoutes& routes,
                              const Route& route, const std::optional<Target>& target,
                              ConnectionStatusEvent status, const WsStatus& ws_status) = nullptr;
    void (*fill)(const AppHandle& app, const Route& route, const std::optional<Target>& target,
                 TradeFill fill) = nullptr;
    void (*order)(const AppHandle& app, const SessionEventRoutes& routes, const Route& route,
                  const std::optional<Target>& target, Order order) = nullptr;
    void (*positions)(const AppHandle& app, const Route& route, PositionsPacket packet) = nullptr;
    bool (*session_adapter_login_state)(const AppHandle& app,
                                        std::string_view connection_id) = nullptr;
    bool (*connection_is_ready)(const AppHandle& app, std::string_view connection_id) = nullptr;

    // The connection's status and its market data (market-data services).
    bool (*apply_connection_status)(
        const AppHandle& app, std::string_view connection_id, ConnectionStatus status,
        std::optional<ConnectionReasonCode> reason,
        state::marketdata_state::BrokerWsStatusState* session_status) = nullptr;
    bool (*is_connection_current)(const AppHandle& app, std::string_view connection_id) = nullptr;
    void (*product_market_data)(const AppHandle& app, std::string_view adapter_kind,
                                std::string_view connection_id, MarketDataPrice price) = nullptr;
    void (*session_dom)(const AppHandle& app, std::string_view adapter_kind,
                        std::string_view connection_id, MarketDataDom dom) = nullptr;

    // What the order operation journal observes (order services).
    void (*journal_order_update)(const AppHandle& app, const std::string& owner_profile,
                                 const Target& target, const Order& order) = nullptr;
    void (*journal_operation_result)(const AppHandle& app,
                                     const std::optional<std::string>& owner_profile,
                                     const Target& target, const OperationEvent& event) = nullptr;
    // What an order update applied to the order book shows and tells after the fence: its
    // alerts, the journal's observation, "trade:orders", the audit trail, or its refusal.
    void (*orders_changed)(const AppHandle& app, state::orders_state::OrderEmitRecord record,
                           const std::optional<std::string>& connection) = nullptr;
    void (*journal_route_disconnect)(const AppHandle& app,
                                     const std::optional<std::string>& owner_profile,
                                     const Target& route) = nullptr;
};

}  // namespace ozmira_halvo::outbound_events
