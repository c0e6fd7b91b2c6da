// The events the program pushes to the front end about its broker connections (`WsEvent`, on the
// "trade:" topics) and its errors (`ErrorEvent`, on "sys:error"): one object with the event's
// `kind` beside the members of that kind. They are built as value trees, so every object reaches
// the front end with its members in key order ("dom" before "kind").
//
// Only the kinds the worker event intake pushes so far; the other market data and alert kinds
// join with their records.
#pragma once

#include <cstdint>
#include <variant>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/trades_state/trade_fill_state.hpp"

namespace ozmira_halvo::dtos::events_dtos {

// The websocket ping telemetry of one session: the worker's round trip and consecutive missed
// pongs, and the session's running total of missed pongs.
struct TradeWsPingTelemetry {
    std::uint64_t rtt_ms = 0;
    std::uint64_t consecutive_missed_pongs = 0;
    std::uint64_t total_missed_pongs = 0;

    friend bool operator==(const TradeWsPingTelemetry&, const TradeWsPingTelemetry&) = default;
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
struct TradeMdDomPriceUpdateEvent {
    ozmira_shared::nats::nats_payload::MarketDataDomPrice dom;
    friend bool operator==(const TradeMdDomPriceUpdateEvent&,
                           const TradeMdDomPriceUpdateEvent&) = default;
};
struct TradeOrderUpdateEvent {
    state::orders_state::OrderWithSeq order;
    friend bool operator==(const TradeOrderUpdateEvent&, const TradeOrderUpdateEvent&) = default;
};
// A new fill and a fill that corrects one already held: the same member, told apart by `kind`.
struct TradeFillUpdateEvent {
    state::trades_state::TradeFillWithSeq fill;
    friend bool operator==(const TradeFillUpdateEvent&, const TradeFillUpdateEvent&) = default;
};
struct TradeFillNormalizationUpdateEvent {
    state::trades_state::TradeFillWithSeq fill;
    friend bool operator==(const TradeFillNormalizationUpdateEvent&,
                           const TradeFillNormalizationUpdateEvent&) = default;
};
struct AccountSummaryUpdateEvent {
    ozmira_shared::dtos::accounts::AccountSummarySnapshot snapshot;
    friend bool operator==(const AccountSummaryUpdateEvent&,
                           const AccountSummaryUpdateEvent&) = default;
};

struct WsEvent
    : std::variant<TradeWsStatusEvent, TradeWsPingStatsEvent, TradeMdPriceUpdateEvent,
                   TradeMdDomPriceUpdateEvent, TradeOrderUpdateEvent, AccountSummaryUpdateEvent,
                   TradeFillUpdateEvent, TradeFillNormalizationUpdateEvent> {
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
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::TradeWsPingTelemetry> {
    using T = ozmira_halvo::dtos::events_dtos::TradeWsPingTelemetry;
    static constexpr auto decl =
        record<T>("TradeWsPingTelemetry")
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto")
            .members(field("rtt_ms", &T::rtt_ms),
                     field("consecutive_missed_pongs", &T::consecutive_missed_pongs),
                     field("total_missed_pongs", &T::total_missed_pongs));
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
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::events_dtos::WsEvent> {
    using T = ozmira_halvo::dtos::events_dtos::WsEvent;
    static constexpr auto decl =
        internally_tagged<T>(
            "WsEvent", "kind",
            {"trade-ws-status", "trade-ws-ping-stats", "trade-md-price-update",
             "trade-md-dom-price-update", "trade-order-update", "account-summary-update",
             "trade-fill-update", "trade-fill-normalization-update"})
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
            .declared_in("ozmira_halvo::dtos::events_dtos::trade_events_dto");
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::TradeWsPingTelemetry);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::WsEvent);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::events_dtos::ErrorEvent);
