// The events the program pushes to the front end about its broker connections (`WsEvent`, on the
// "trade:" topics, `WsTopic`) and its errors (`ErrorEvent`, on "sys:error", `ErrorTopic`): one
// object with the event's `kind` beside the members of that kind. They are built as value trees,
// so every object reaches the front end with its members in key order ("dom" before "kind").
//
// Every kind travels on exactly one topic, the one its row of `kWsEventRoutes` names; the event
// bus refuses a push of a kind on any other, so a page that listens on a topic sees all of its
// kinds and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "dtos/events_dtos/event_routes.hpp"
#include "dtos/marketdata_dtos/marketdata_greeks_dto.hpp"
#include "dtos/marketdata_dtos/marketdata_surface_dto.hpp"
#include "dtos/orders_dtos/order_dto.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"

namespace ozmira_halvo::dtos::events_dtos {

// The topics of the trading and market-data streams, in the order the front end's definitions list
// them; each one's text is its wire name (`topic_text`).
enum class WsTopic : std::uint8_t {
    ws_telemetry,
    md_price,
    md_price_metadata,
    md_dom,
    md_greeks,
    md_surface,
    trades_fills,
    orders,
    order_alerts,
    positions,
    accounts
};

// The one topic of the errors shown to the user.
enum class ErrorTopic : std::uint8_t { sys_error };

// The websocket ping telemetry of one session: the worker's round trip and consecutive missed
// pongs, and the session's running total of missed pongs.
struct TradeWsPingTelemetry {
    std::uint64_t rtt_ms = 0;
    std::uint64_t consecutive_missed_pongs = 0;
    std::uint64_t total_missed_pongs = 0;

    friend bool operator==(const TradeWsPingTelemetry&, const TradeWsPingTelemetry&) = default;
};

// The display scale of a contract's prices: the largest number of decimals seen in its prices.
struct MarketDataPriceMetadata {
    std::string contract_id;
    std::uint8_t price_decimals = 0;

    friend bool operator==(const MarketDataPriceMetadata&,
                           const MarketDataPriceMetadata&) = default;
};

struct TradeWsStatusEvent {
    ozmira_shared::nats::nats_payload::ConnectionStatusEvent event;
    friend bool operator==(const TradeWsStatusEvent&, const TradeWsStatusEvent&) = default;
};
struct TradeWsPingStatsEvent {
    TradeWsPingTelemetry stats;
    friend bool operator==(const TradeWsPingStatsEvent&, const TradeWsPingStatsEvent&) = default;
};
struct TradeMdPriceUpdateEvent {
    ozmira_shared::nats::nats_payload::MarketDataPrice mdp;
    friend bool operator==(const TradeMdPriceUpdateEvent&,
                           const TradeMdPriceUpdateEvent&) = default;
};
struct TradeMdPriceMetadataUpdateEvent {
    MarketDataPriceMetadata metadata;
    friend bool operator==(const TradeMdPriceMetadataUpdateEvent&,
                           const TradeMdPriceMetadataUpdateEvent&) = default;
};
struct TradeMdDomPriceUpdateEvent {
    ozmira_shared::nats::nats_payload::MarketDataDomPrice dom;
    friend bool operator==(const TradeMdDomPriceUpdateEvent&,
                           const TradeMdDomPriceUpdateEvent&) = default;
};
struct TradeMdGreeksUpdateEvent {
    marketdata_dtos::MarketDataGreeks greeks;
    friend bool operator==(const TradeMdGreeksUpdateEvent&,
                           const TradeMdGreeksUpdateEvent&) = default;
};
struct TradeMdSurfaceBatchUpdateEvent {
    marketdata_dtos::MarketDataIvSurfaceBatch batch;
    friend bool operator==(const TradeMdSurfaceBatchUpdateEvent&,
                           const TradeMdSurfaceBatchUpdateEvent&) = default;
};
struct TradeOrderUpdateEvent {
    orders_dtos::OrderWithSeq order;
    friend bool operator==(const TradeOrderUpdateEvent&, const TradeOrderUpdateEvent&) = default;
};
// A new fill and a fill that corrects one already held: the same member, told apart by `kind`.
struct TradeFillUpdateEvent {
    domain::tessaro_dm::TradeFillWithSeq fill;
    friend bool operator==(const TradeFillUpdateEvent&, const TradeFillUpdateEvent&) = default;
};
struct TradeFillNormalizationUpdateEvent {
    domain::tessaro_dm::TradeFillWithSeq fill;
    friend bool operator==(const TradeFillNormalizationUpdateEvent&,
                           const TradeFillNormalizationUpdateEvent&) = default;
};
struct TradeOrderAlertUpdateEvent {
    domain::tessaro_dm::OrderAlertWithSeq alert;
    friend bool operator==(const TradeOrderAlertUpdateEvent&,
                           const TradeOrderAlertUpdateEvent&) = default;
};
struct AccountSummaryUpdateEvent {
    ozmira_shared::dtos::accounts::AccountSummarySnapshot snapshot;
    friend bool operator==(const AccountSummaryUpdateEvent&,
                           const AccountSummaryUpdateEvent&) = default;
};

// Position rows to add or replace and rows to remove, numbered: the front end keeps per position
// the batch with the highest `seq` and ignores one below 1.
struct TradePositionBatchEvent {
    std::uint64_t seq = 0;
    std::vector<ozmira_shared::nats::nats_payload::TraderAccountPosition> positions;
    std::vector<ozmira_shared::nats::nats_payload::TraderAccountPosition> removed_positions;
    friend bool operator==(const TradePositionBatchEvent&,
                           const TradePositionBatchEvent&) = default;
};

// The positions a change added or took away, numbered, as the front end receives them
// ("trade-position-batch-update" on "trade:positions").
using TraderPositionBatch = TradePositionBatchEvent;

struct WsEvent
    : std::variant<TradeWsStatusEvent, TradeWsPingStatsEvent, TradeMdPriceUpdateEvent,
                   TradeMdPriceMetadataUpdateEvent, TradeMdDomPriceUpdateEvent,
                   TradeMdGreeksUpdateEvent, TradeMdSurfaceBatchUpdateEvent, TradeFillUpdateEvent,
                   TradeFillNormalizationUpdateEvent, TradeOrderUpdateEvent,
                   TradeOrderAlertUpdateEvent, AccountSummaryUpdateEvent, TradePositionBatchEvent> {
    using variant::variant;
};

struct SystemErrorEvent {
    ozmira_shared::error::ApiError error;
    friend bool operator==(const SystemErrorEvent&, const SystemErrorEvent&) = default;
};

struct ErrorEvent : std::variant<SystemErrorEvent> {
    using variant::variant;
};

}  // namespace ozmira_halvo::dtos::events_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::WsTopic> {
    using E = ozmira_halvo::dtos::events_dtos::WsTopic;
    static constexpr auto decl =
        enumeration<E>(
            "WsTopic",
            {{E::ws_telemetry, "trade:ws:telemetry", " Trade adapter websocket telemetry."},
             {E::md_price, "trade:md:price", " Trade adapter market data price stream."},
             {E::md_price_metadata, "trade:md:price-metadata",
              " Trade adapter market data price metadata stream."},
             {E::md_dom, "trade:md:dom", " Trade adapter DOM (depth-of-market) stream."},
             {E::md_greeks, "trade:md:greeks", " Trade adapter greeks stream."},
             {E::md_surface, "trade:md:surface",
              " Trade adapter IV surface stream (throttled snapshots)."},
             {E::trades_fills, "trade:trades:fills", " Trade adapter fills stream."},
             {E::orders, "trade:orders", " Trade adapter orders stream."},
             {E::order_alerts, "trade:order-alerts", " Order lifecycle alerts stream."},
             {E::positions, "trade:positions", " Trader account positions stream."},
             {E::accounts, "trade:accounts"}})
            .doc(" Websocket topics (WS telemetry).")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::ErrorTopic> {
    using E = ozmira_halvo::dtos::events_dtos::ErrorTopic;
    static constexpr auto decl =
        enumeration<E>("ErrorTopic", {{E::sys_error, "sys:error",
                                       " General system error topic used for all ApiError "
                                       "emissions."}})
            .doc(" Error / system topics.")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto");
};

// The counters are 64-bit here and written whole; the front end's definitions show them as plain
// numbers.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeWsPingTelemetry> {
    using T = ozmira_halvo::dtos::events_dtos::TradeWsPingTelemetry;
    static constexpr auto decl =
        record<T>("TradeWsPingTelemetry")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("rtt_ms", &T::rtt_ms).described_as(PrimitiveKind::u32),
                     field("consecutive_missed_pongs", &T::consecutive_missed_pongs)
                         .described_as(PrimitiveKind::u32),
                     field("total_missed_pongs", &T::total_missed_pongs)
                         .described_as(PrimitiveKind::u32));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::MarketDataPriceMetadata> {
    using T = ozmira_halvo::dtos::events_dtos::MarketDataPriceMetadata;
    static constexpr auto decl =
        record<T>("MarketDataPriceMetadata")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("contract_id", &T::contract_id),
                     field("price_decimals", &T::price_decimals));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeWsStatusEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeWsStatusEvent;
    static constexpr auto decl =
        record<T>("TradeWsStatusEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("event", &T::event));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeWsPingStatsEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeWsPingStatsEvent;
    static constexpr auto decl =
        record<T>("TradeWsPingStatsEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("stats", &T::stats));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeMdPriceUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeMdPriceUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeMdPriceUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("mdp", &T::mdp));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeMdDomPriceUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeMdDomPriceUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeMdDomPriceUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("dom", &T::dom));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeOrderUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeOrderUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeOrderUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("order", &T::order));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::AccountSummaryUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::AccountSummaryUpdateEvent;
    static constexpr auto decl =
        record<T>("AccountSummaryUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("snapshot", &T::snapshot));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeFillUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeFillUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeFillUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("fill", &T::fill));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::TradeFillNormalizationUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeFillNormalizationUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeFillNormalizationUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("fill", &T::fill));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::TradeMdPriceMetadataUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeMdPriceMetadataUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeMdPriceMetadataUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("metadata", &T::metadata));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeMdGreeksUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeMdGreeksUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeMdGreeksUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("greeks", &T::greeks));
};
template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::events_dtos::TradeMdSurfaceBatchUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeMdSurfaceBatchUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeMdSurfaceBatchUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("batch", &T::batch));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeOrderAlertUpdateEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradeOrderAlertUpdateEvent;
    static constexpr auto decl =
        record<T>("TradeOrderAlertUpdateEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("alert", &T::alert));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradePositionBatchEvent> {
    using T = ozmira_halvo::dtos::events_dtos::TradePositionBatchEvent;
    static constexpr auto decl =
        record<T>("TradePositionBatchEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("seq", &T::seq).described_as(PrimitiveKind::u32),
                     field("positions", &T::positions),
                     field("removed_positions", &T::removed_positions));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::WsEvent> {
    using T = ozmira_halvo::dtos::events_dtos::WsEvent;
    static constexpr auto decl =
        internally_tagged<T>(
            "WsEvent", "kind",
            {"trade-ws-status", "trade-ws-ping-stats", "trade-md-price-update",
             "trade-md-price-metadata-update", "trade-md-dom-price-update",
             "trade-md-greeks-update", "trade-md-surface-batch-update", "trade-fill-update",
             "trade-fill-normalization-update", "trade-order-update", "trade-order-alert-update",
             "account-summary-update", "trade-position-batch-update"})
            .doc(" Websocket-specific events (telemetry, status, etc.).")
            .variant_docs(
                {" Trade adapter websocket connection status updates.",
                 " Trade adapter websocket ping statistics (RTT, missed pongs, etc.).",
                 " Trade adapter market data price update.",
                 " Trade adapter market data price metadata update.",
                 " Trade adapter DOM (depth-of-market) price update.",
                 " Trade adapter greeks update.",
                 " Trade adapter IV surface batch update (incremental).",
                 " Trade adapter fill update (per executed trade).",
                 " Trade adapter fill normalization update (special patch over immutable fill "
                 "history).",
                 " Trade adapter order update.", " Order lifecycle alert update.",
                 " Canonical account summary snapshot.", " Trader account position update batch."})
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto");
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::SystemErrorEvent> {
    using T = ozmira_halvo::dtos::events_dtos::SystemErrorEvent;
    static constexpr auto decl =
        record<T>("SystemErrorEvent")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("error", &T::error));
};
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::ErrorEvent> {
    using T = ozmira_halvo::dtos::events_dtos::ErrorEvent;
    static constexpr auto decl =
        internally_tagged<T>("ErrorEvent", "kind", {"system-error"})
            .doc(" Error / system-level events surfaced to the UI.")
            .variant_docs({" General system error (including websocket, transport, etc.)."})
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto");
};

namespace ozmira_halvo::dtos::events_dtos {

// A topic's text, as the pages listen for it.
constexpr std::string_view topic_text(WsTopic topic) {
    return ozmira_shared::codec::wire_name_of(topic);
}
constexpr std::string_view topic_text(ErrorTopic topic) {
    return ozmira_shared::codec::wire_name_of(topic);
}

// Where each kind of `WsEvent` travels, one row per kind in the event's own order: a kind has
// exactly one topic; "trade:ws:telemetry" and "trade:trades:fills" carry two kinds each.
struct WsEventRoute {
    std::string_view kind;
    WsTopic topic;
};
inline constexpr std::array<WsEventRoute, 13> kWsEventRoutes{{
    {"trade-ws-status", WsTopic::ws_telemetry},
    {"trade-ws-ping-stats", WsTopic::ws_telemetry},
    {"trade-md-price-update", WsTopic::md_price},
    {"trade-md-price-metadata-update", WsTopic::md_price_metadata},
    {"trade-md-dom-price-update", WsTopic::md_dom},
    {"trade-md-greeks-update", WsTopic::md_greeks},
    {"trade-md-surface-batch-update", WsTopic::md_surface},
    {"trade-fill-update", WsTopic::trades_fills},
    {"trade-fill-normalization-update", WsTopic::trades_fills},
    {"trade-order-update", WsTopic::orders},
    {"trade-order-alert-update", WsTopic::order_alerts},
    {"account-summary-update", WsTopic::accounts},
    {"trade-position-batch-update", WsTopic::positions},
}};

struct ErrorEventRoute {
    std::string_view kind;
    ErrorTopic topic;
};
inline constexpr std::array<ErrorEventRoute, 1> kErrorEventRoutes{{
    {"system-error", ErrorTopic::sys_error},
}};

// The row of an event's kind; none for an event left without a value (which no writer writes).
inline const WsEventRoute* route_of(const WsEvent& event) {
    return event.valueless_by_exception() ? nullptr : &kWsEventRoutes[event.index()];
}
inline const ErrorEventRoute* route_of(const ErrorEvent& event) {
    return event.valueless_by_exception() ? nullptr : &kErrorEventRoutes[event.index()];
}

static_assert(detail::rows_follow_kinds<WsEvent>(kWsEventRoutes));
static_assert(detail::rows_follow_kinds<ErrorEvent>(kErrorEventRoutes));

}  // namespace ozmira_halvo::dtos::events_dtos

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::TradeWsPingTelemetry);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::MarketDataPriceMetadata);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::WsEvent);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::ErrorEvent);
