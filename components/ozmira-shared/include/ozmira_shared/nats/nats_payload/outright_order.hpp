// The outright order request: one action (add, cancel or amend an order on one contract) with the
// route hints that came with it. The front end hands it to the command `outright_order_ops`; the
// desktop program reads it from the argument's value tree, completes its route members and sends
// it to the worker of the order's connection on `outright-order.ops.req`, where it is read again.
//
// Reading checks nothing beyond each member's JSON type: a negative `lots`, an empty client order
// id or a `price2` on a limit order are read and written as they are. Absent optional members are
// left out on every writer, never written as null; missing and null read alike as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/dtos/orders/amendment_dto.hpp"
#include "ozmira_shared/nats/nats_payload/algo_params.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"

namespace ozmira_shared::nats::nats_payload {

// Place an order.
struct NewOutrightOrder {
    std::string trader_account;
    std::string exchange_name;
    std::string contract_name;
    std::string contract_date;
    OrderType order_type = OrderType::limit;
    TimeInForce time_in_force = TimeInForce::day;
    CanonicalOrderSide order_side = CanonicalOrderSide::buy;
    std::int32_t lots = 0;
    double price1 = 0;             // the price; the stop price of a stop-limit order
    std::optional<double> price2;  // the limit price of a stop-limit order
    CanonicalOpenClose open_close = CanonicalOpenClose::open;
    CanonicalHedgeFlag hedge_flag = CanonicalHedgeFlag::speculate;
    std::string client_order_id;  // the sender's id of the order; amend and cancel name it by this
    bool is_fixed_price = false;
    std::optional<std::string> remarks;
    std::optional<std::string> order_reference;
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    std::optional<TwapOrderParams> twap;
    std::optional<PovOrderParams> pov;

    friend bool operator==(const NewOutrightOrder&, const NewOutrightOrder&) = default;
};

// Cancel a working order.
struct CancelOutrightOrder {
    std::string client_order_id;
    std::optional<OrderType> order_type;  // when the sender knows it

    friend bool operator==(const CancelOutrightOrder&, const CancelOutrightOrder&) = default;
};

// Change a working order.
struct AmendOutrightOrder {
    std::string client_order_id;
    std::string trader_account;
    std::optional<std::int32_t> lots;
    double price1 = 0;
    std::optional<double> price2;
    std::optional<std::string> remarks;
    std::optional<std::string> order_reference;
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;

    friend bool operator==(const AmendOutrightOrder&, const AmendOutrightOrder&) = default;
};

// Exactly one operation, adjacently tagged: {"action_type": "add" | "cancel" | "amend", "payload":
// {...}}.
struct OutrightOrderAction
    : std::variant<NewOutrightOrder, CancelOutrightOrder, AmendOutrightOrder> {
    using variant::variant;
};

// In the array form the first three positions may be cut off, but the action stands fourth, so an
// accepted array always has four elements.
struct OutrightOrderRequest {
    std::optional<dtos::orders::AmendmentGuard>
        amendment;                               // only from the desktop's own amendment workflow
    std::optional<std::string> connection_id;    // narrows the account resolution to a connection
    std::optional<std::string> routing_account;  // set to the resolved account before sending
    OutrightOrderAction action;

    friend bool operator==(const OutrightOrderRequest&, const OutrightOrderRequest&) = default;
};

// The request as the desktop program addresses it to a worker: the worker's route identity first
// (left out when there is none), then the request's own members. Its value tree is the input of
// the operation's payload hash; the body sent puts the operation identity in front of it.
struct TargetedOutrightOrderRequest {
    std::optional<AuthDisconnectRequest> target;
    OutrightOrderRequest request;

    friend bool operator==(const TargetedOutrightOrderRequest&,
                           const TargetedOutrightOrderRequest&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::NewOutrightOrder> {
    using T = ozmira_shared::nats::nats_payload::NewOutrightOrder;
    static constexpr auto decl =
        record<T>("NewOutrightOrder")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Add New Outright Order Request")
            .members(field("trader_account", &T::trader_account),
                     field("exchange_name", &T::exchange_name),
                     field("contract_name", &T::contract_name),
                     field("contract_date", &T::contract_date),
                     field("order_type", &T::order_type)
                         .doc(" Canonical order type (e.g. \"market\", \"limit\", \"twap\")."),
                     field("time_in_force", &T::time_in_force)
                         .doc(" Canonical time-in-force for the order."),
                     field("order_side", &T::order_side)
                         .doc(" Canonical order side (\"buy\" / \"sell\")."),
                     field("lots", &T::lots), field("price1", &T::price1),
                     field("price2", &T::price2).omit_when_absent(),
                     field("open_close", &T::open_close).doc(" Canonical open/close flag."),
                     field("hedge_flag", &T::hedge_flag).doc(" Canonical hedge flag."),
                     field("client_order_id", &T::client_order_id),
                     field("is_fixed_price", &T::is_fixed_price),
                     field("remarks", &T::remarks).omit_when_absent(),
                     field("order_reference", &T::order_reference).omit_when_absent(),
                     field("c_book", &T::c_book).omit_when_absent(),
                     field("c_strategy", &T::c_strategy).omit_when_absent(),
                     field("twap", &T::twap).omit_when_absent(),
                     field("pov", &T::pov).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::CancelOutrightOrder> {
    using T = ozmira_shared::nats::nats_payload::CancelOutrightOrder;
    static constexpr auto decl =
        record<T>("CancelOutrightOrder")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("client_order_id", &T::client_order_id),
                     field("order_type", &T::order_type).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::AmendOutrightOrder> {
    using T = ozmira_shared::nats::nats_payload::AmendOutrightOrder;
    static constexpr auto decl =
        record<T>("AmendOutrightOrder")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("client_order_id", &T::client_order_id),
                     field("trader_account", &T::trader_account),
                     field("lots", &T::lots).omit_when_absent(), field("price1", &T::price1),
                     field("price2", &T::price2).omit_when_absent(),
                     field("remarks", &T::remarks).omit_when_absent(),
                     field("order_reference", &T::order_reference).omit_when_absent(),
                     field("c_book", &T::c_book).omit_when_absent(),
                     field("c_strategy", &T::c_strategy).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::OutrightOrderAction> {
    using T = ozmira_shared::nats::nats_payload::OutrightOrderAction;
    static constexpr auto decl = adjacently_tagged<T>("OutrightOrderAction", "action_type",
                                                      "payload", {"add", "cancel", "amend"})
                                     .declared_in("ozmira_shared::nats::nats_payload::tessaro");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::OutrightOrderRequest> {
    using T = ozmira_shared::nats::nats_payload::OutrightOrderRequest;
    static constexpr auto decl =
        record<T>("OutrightOrderRequest")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("amendment", &T::amendment).omit_when_absent().defaulted(),
                     field("connection_id", &T::connection_id).omit_when_absent().defaulted(),
                     field("routing_account", &T::routing_account).omit_when_absent().defaulted(),
                     field("action", &T::action));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest> {
    using T = ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest;
    static constexpr auto decl = record<T>("TargetedOutrightOrderRequest")
                                     .serialized_name("OutrightOrderRequest")
                                     .members(field("target", &T::target).omit_when_absent(),
                                              field("request", &T::request).flatten());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::NewOutrightOrder);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::CancelOutrightOrder);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::AmendOutrightOrder);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::OutrightOrderAction);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::OutrightOrderRequest);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest);
