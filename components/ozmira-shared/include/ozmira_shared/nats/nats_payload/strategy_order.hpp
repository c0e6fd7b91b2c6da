// The strategy order request: add, amend or control (cancel, pause, resume) an order on a
// strategy contract. The front end hands it to the command `strategy_order_ops`; the desktop
// program reads it, journals the operation and sends it to the worker on
// `strategy-order.ops.req`. Only the VKM adapter carries strategy orders.
//
// As for the outright request: reading checks only each member's JSON type (the per-leg lists are
// compared with nothing), absent optional members are left out, never null, and a present list is
// written even when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

namespace ozmira_shared::nats::nats_payload {

enum class StrategyControlAction : std::uint8_t { cancel, pause, resume };

// "cancel", "pause" or "resume".
std::string_view wire_name(StrategyControlAction v) noexcept;

// Place a strategy order. The per-leg lists run in leg order of the strategy contract.
struct NewStrategyOrder {
    std::string contract_name;  // the strategy contract's
    std::string contract_date;
    OrderType order_type = OrderType::limit;
    TimeInForce time_in_force = TimeInForce::day;
    CanonicalOrderSide order_side = CanonicalOrderSide::buy;
    std::int32_t lots = 0;
    std::string client_order_id;
    std::vector<std::string> trader_accounts;  // one per leg
    std::string scheduled_time_utc;            // carried as text, never parsed
    std::optional<double> price1;
    std::optional<double> price2;
    std::vector<CanonicalOpenClose> open_close;  // one per leg
    std::vector<CanonicalHedgeFlag> hedge_flag;  // one per leg
    std::optional<bool> is_fixed_price;
    std::optional<std::vector<double>> lots_multiplier;
    std::optional<std::int32_t> min_active_vol;
    std::optional<std::vector<std::int32_t>> max_vol;
    std::optional<bool> is_paused_on_order;
    std::optional<std::string> remarks;
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;

    friend bool operator==(const NewStrategyOrder&, const NewStrategyOrder&) = default;
};

// Cancel, pause or resume a working strategy order, named by the `order_id` of its Order.
struct ControlStrategyOrder {
    StrategyControlAction action = StrategyControlAction::cancel;
    std::string order_id;

    friend bool operator==(const ControlStrategyOrder&, const ControlStrategyOrder&) = default;
};

// Change the quantity, prices or tags of a working strategy order.
struct AmendStrategyOrder {
    std::string order_id;
    std::optional<std::int32_t> lots;
    std::optional<double> price1;
    std::optional<double> price2;
    std::optional<std::string> remarks;
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;

    friend bool operator==(const AmendStrategyOrder&, const AmendStrategyOrder&) = default;
};

// {"action_type": "add" | "control" | "amend", "payload": {...}}.
struct StrategyOrderAction
    : std::variant<NewStrategyOrder, ControlStrategyOrder, AmendStrategyOrder> {
    using variant::variant;
};

struct StrategyOrderRequest {
    std::optional<std::string> connection_id;
    StrategyOrderAction action;
    std::optional<std::string> routing_account;  // the order's trader account for amend and control

    friend bool operator==(const StrategyOrderRequest&, const StrategyOrderRequest&) = default;
};

// The request with the worker's route identity in front: the payload hash's input and, after the
// operation identity, the body sent to the worker.
struct TargetedStrategyOrderRequest {
    std::optional<AuthDisconnectRequest> target;
    StrategyOrderRequest request;

    friend bool operator==(const TargetedStrategyOrderRequest&,
                           const TargetedStrategyOrderRequest&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::StrategyControlAction> {
    using E = ozmira_shared::nats::nats_payload::StrategyControlAction;
    static constexpr auto decl =
        enumeration<E>("StrategyControlAction",
                       {{E::cancel, "cancel"}, {E::pause, "pause"}, {E::resume, "resume"}})
            .declared_in("ozmira_shared::nats::nats_payload::tessaro");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::NewStrategyOrder> {
    using T = ozmira_shared::nats::nats_payload::NewStrategyOrder;
    static constexpr auto decl =
        record<T>("NewStrategyOrder")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Add New Strategy Order Request")
            .members(field("contract_name", &T::contract_name),
                     field("contract_date", &T::contract_date),
                     field("order_type", &T::order_type)
                         .doc(" Canonical order type (e.g. \"market\", \"limit\", \"twap\")."),
                     field("time_in_force", &T::time_in_force)
                         .doc(" Canonical time-in-force for the order."),
                     field("order_side", &T::order_side)
                         .doc(" Canonical order side (\"buy\" / \"sell\")."),
                     field("lots", &T::lots), field("client_order_id", &T::client_order_id),
                     field("trader_accounts", &T::trader_accounts),
                     field("scheduled_time_utc", &T::scheduled_time_utc),
                     field("price1", &T::price1).omit_when_absent(),
                     field("price2", &T::price2).omit_when_absent(),
                     field("open_close", &T::open_close), field("hedge_flag", &T::hedge_flag),
                     field("is_fixed_price", &T::is_fixed_price).omit_when_absent(),
                     field("lots_multiplier", &T::lots_multiplier).omit_when_absent(),
                     field("min_active_vol", &T::min_active_vol).omit_when_absent(),
                     field("max_vol", &T::max_vol).omit_when_absent(),
                     field("is_paused_on_order", &T::is_paused_on_order).omit_when_absent(),
                     field("remarks", &T::remarks).omit_when_absent(),
                     field("c_book", &T::c_book).omit_when_absent(),
                     field("c_strategy", &T::c_strategy).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::ControlStrategyOrder> {
    using T = ozmira_shared::nats::nats_payload::ControlStrategyOrder;
    static constexpr auto decl =
        record<T>("ControlStrategyOrder")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("action", &T::action), field("order_id", &T::order_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::AmendStrategyOrder> {
    using T = ozmira_shared::nats::nats_payload::AmendStrategyOrder;
    static constexpr auto decl =
        record<T>("AmendStrategyOrder")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("order_id", &T::order_id), field("lots", &T::lots).omit_when_absent(),
                     field("price1", &T::price1).omit_when_absent(),
                     field("price2", &T::price2).omit_when_absent(),
                     field("remarks", &T::remarks).omit_when_absent(),
                     field("c_book", &T::c_book).omit_when_absent(),
                     field("c_strategy", &T::c_strategy).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::StrategyOrderAction> {
    using T = ozmira_shared::nats::nats_payload::StrategyOrderAction;
    static constexpr auto decl = adjacently_tagged<T>("StrategyOrderAction", "action_type",
                                                      "payload", {"add", "control", "amend"})
                                     .debug_names({"Add", "Control", "Amend"})
                                     .declared_in("ozmira_shared::nats::nats_payload::tessaro");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::StrategyOrderRequest> {
    using T = ozmira_shared::nats::nats_payload::StrategyOrderRequest;
    static constexpr auto decl =
        record<T>("StrategyOrderRequest")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("connection_id", &T::connection_id).omit_when_absent(),
                     field("action", &T::action),
                     field("routing_account", &T::routing_account).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_shared::nats::nats_payload::TargetedStrategyOrderRequest> {
    using T = ozmira_shared::nats::nats_payload::TargetedStrategyOrderRequest;
    static constexpr auto decl = record<T>("TargetedStrategyOrderRequest")
                                     .serialized_name("StrategyOrderRequest")
                                     .members(field("target", &T::target).omit_when_absent(),
                                              field("request", &T::request).flatten());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyControlAction);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::NewStrategyOrder);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::ControlStrategyOrder);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::AmendStrategyOrder);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyOrderAction);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::StrategyOrderRequest);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::TargetedStrategyOrderRequest);
