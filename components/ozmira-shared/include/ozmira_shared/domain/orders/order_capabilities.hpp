// OrderCapabilities: the static order controls of one adapter kind, which the front end's order
// entry, depth ladder and order grid apply: the order types, validities, open/close and hedge flags
// offered, whether a working order is amended natively or by cancel and resubmit, whether
// strategy and algorithm orders are offered, and the hint the order entry shows.
//
// Neither program builds or reads one: the rows live in the front end's generated definitions
// (ADAPTER_ORDER_CAPABILITIES, UNAVAILABLE_ORDER_CAPABILITIES), written by tools/typegen from the
// table below. Whether an order is admitted is still decided when it is dispatched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"

namespace ozmira_shared::domain::orders {

struct OrderCapabilities {
    std::vector<nats::nats_payload::OrderType> order_types;  // without algorithm parameters
    std::vector<nats::nats_payload::TimeInForce> time_in_force;
    std::vector<nats::nats_payload::CanonicalOpenClose> open_close;
    std::vector<nats::nats_payload::CanonicalHedgeFlag> hedge_flags;
    bool amend = false;                      // amended natively
    bool amend_via_cancel_resubmit = false;  // amended by cancelling and submitting a new order
    bool cancel = false;
    bool strategy_orders = false;
    bool algorithm_orders = false;  // TWAP or POV parameters; replaces the test against order_types
    bool fixed_price_only = false;
    bool futures_only = false;
    std::optional<std::string> guidance_key;  // localization key of the order entry's hint

    friend bool operator==(const OrderCapabilities&, const OrderCapabilities&) = default;
};

// The row used when no adapter kind applies: nothing offered.
inline OrderCapabilities unavailable_order_capabilities() {
    return {};
}

// The row of every adapter kind, by its serialized name ("cqg", "ctp", "vkm", "tt").
inline std::map<std::string, OrderCapabilities> adapter_order_capabilities() {
    using namespace nats::nats_payload;
    using OT = OrderType;
    using OC = CanonicalOpenClose;
    using HF = CanonicalHedgeFlag;
    // CQG and VKM: the same order terms, amended natively; only VKM offers strategy and algorithm
    // orders.
    OrderCapabilities full;
    full.order_types = {OT::market, OT::limit, OT::stop, OT::stop_limit, OT::trailing_stop};
    full.time_in_force = {TimeInForce::day, TimeInForce::gtc, TimeInForce::gtd};
    full.open_close = {OC::open,      OC::close,      OC::close_today,
                       OC::automatic, OC::open_close, OC::close_open};
    full.hedge_flags = {HF::speculate, HF::hedge, HF::arbitrage};
    full.amend = true;
    full.cancel = true;
    OrderCapabilities vkm = full;
    vkm.strategy_orders = true;
    vkm.algorithm_orders = true;
    // CTP: fixed-price day limit orders on futures, speculation only; amended by cancel and
    // resubmit.
    OrderCapabilities ctp;
    ctp.order_types = {OT::limit};
    ctp.time_in_force = {TimeInForce::day};
    ctp.open_close = {OC::open, OC::close, OC::close_today};
    ctp.hedge_flags = {HF::speculate};
    ctp.amend_via_cancel_resubmit = true;
    ctp.cancel = true;
    ctp.fixed_price_only = true;
    ctp.futures_only = true;
    ctp.guidance_key = "orderEntry.limitDayFuturesHint";
    // TT can be configured but not connected: nothing is offered.
    return {{"cqg", full}, {"ctp", ctp}, {"vkm", vkm}, {"tt", unavailable_order_capabilities()}};
}

}  // namespace ozmira_shared::domain::orders

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OrderCapabilities> {
    using T = ozmira_shared::domain::orders::OrderCapabilities;
    static constexpr auto decl =
        record<T>("OrderCapabilities")
            .doc(
                " Static order controls; session readiness and native limits remain dispatch-time "
                "authority.")
            .declared_in("ozmira_shared::domain::orders::order_capabilities")
            .members(field("order_types", &T::order_types),
                     field("time_in_force", &T::time_in_force), field("open_close", &T::open_close),
                     field("hedge_flags", &T::hedge_flags), field("amend", &T::amend),
                     field("amend_via_cancel_resubmit", &T::amend_via_cancel_resubmit),
                     field("cancel", &T::cancel), field("strategy_orders", &T::strategy_orders),
                     field("algorithm_orders", &T::algorithm_orders),
                     field("fixed_price_only", &T::fixed_price_only),
                     field("futures_only", &T::futures_only),
                     field("guidance_key", &T::guidance_key));
};
