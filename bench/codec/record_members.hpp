// The members of the benchmark's records in declaration order, for the peers that read and write
// them member by member (RapidJSON, Boost.JSON): visit(v, record) calls v(name, member, omit) for
// each, `omit` true where an absent optional member is left out rather than written as null (the
// latency record's members). Optional members read as absent when missing or null; the latency
// member may be missing; every other member is required.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "records.hpp"

namespace bench {

// Lets a visitor treat optional members apart at compile time. It matches the bare type only; the
// visitors deduce T from a reference parameter, which leaves no const or reference on it.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The position is the enumerator's number: writers index with it and enum_from_name casts it back.
// The order must therefore follow the values of Side, with 0 as "buy" and 1 as "sell".
inline constexpr std::string_view side_names[] = {"buy", "sell"};
// Bound to the values of Status in the same way; inserting a name in the middle would shift the
// meaning of those after it.
inline constexpr std::string_view status_names[] = {"working", "part_filled", "filled", "cancelled",
                                                    "rejected"};

// remove_const lets one function serve both directions: writers pass a const record and get const
// members, readers pass a mutable one and get members they can fill. The constraint keeps the
// three visit overloads apart, as their parameters are otherwise alike.
template <class V, class L>
requires std::is_same_v<std::remove_const_t<L>, Latency>
void visit(V& v, L& l) {
    // With true an absent stamp leaves no trace in the text. Readers take a missing optional as
    // empty, so the record survives the round trip.
    v("vkm_received_ms", l.vkm_received_ms, true);
    v("sent_to_nats_ms", l.sent_to_nats_ms, true);
    v("backend_received_ms", l.backend_received_ms, true);
    v("chart_timestamp_ms", l.chart_timestamp_ms, true);
    v("chart_sequence", l.chart_sequence, true);
    v("compute_started_ms", l.compute_started_ms, true);
    v("compute_finished_ms", l.compute_finished_ms, true);
    v("backend_emitted_ms", l.backend_emitted_ms, true);
    v("frontend_received_ms", l.frontend_received_ms, true);
    v("frontend_rendered_ms", l.frontend_rendered_ms, true);
}

// The call order fixes the order of members in the written text. Readers look members up by name,
// so for them it decides only which problem is met first.
template <class V, class P>
requires std::is_same_v<std::remove_const_t<P>, Price>
void visit(V& v, P& p) {
    v("contract_id", p.contract_id, false);
    // Not a plain value: the visitors' Latency overloads call visit again on this record. An
    // object is written even when no stamp is set, and it is then empty.
    v("latency", p.latency, false);
    // From here on false means that an optional without a value is written as null, so its name
    // still appears in the text.
    v("last_price", p.last_price, false);
    v("last_price_available", p.last_price_available, false);
    v("change", p.change, false);
    v("volume", p.volume, false);
    v("volume_available", p.volume_available, false);
    v("last_vol", p.last_vol, false);
    v("bid_price", p.bid_price, false);
    v("offer_price", p.offer_price, false);
    v("bid_volume", p.bid_volume, false);
    v("offer_volume", p.offer_volume, false);
    v("open", p.open, false);
    v("close", p.close, false);
    v("high", p.high, false);
    v("low", p.low, false);
    v("limit_up", p.limit_up, false);
    v("limit_down", p.limit_down, false);
    v("prev_settlement", p.prev_settlement, false);
    v("settlement", p.settlement, false);
    v("open_interest", p.open_interest, false);
    v("trading_day", p.trading_day, false);
    v("timestamp", p.timestamp, false);
    v("instrument_status_value", p.instrument_status_value, false);
    v("instrument_status", p.instrument_status, false);
}

// A member added to the record has to be added here too, or the peers will neither write nor read
// it. Its type needs a value and a get overload in both peers.
template <class V, class O>
requires std::is_same_v<std::remove_const_t<O>, Order>
void visit(V& v, O& o) {
    v("contract_id", o.contract_id, false);
    v("client_order_id", o.client_order_id, false);
    v("order_id", o.order_id, false);
    v("exchange_order_id", o.exchange_order_id, false);
    v("trader_account", o.trader_account, false);
    v("routing_account", o.routing_account, false);
    v("parent_order_id", o.parent_order_id, false);
    v("strategy_id", o.strategy_id, false);
    v("text", o.text, false);
    v("remarks", o.remarks, false);
    v("qty", o.qty, false);
    v("price", o.price, false);
    v("stop_price", o.stop_price, false);
    v("average_price", o.average_price, false);
    v("last_fill_price", o.last_fill_price, false);
    v("trigger_price", o.trigger_price, false);
    v("status_code", o.status_code, false);
    v("lots", o.lots, false);
    v("amount_filled", o.amount_filled, false);
    v("remaining_qty", o.remaining_qty, false);
    v("min_volume", o.min_volume, false);
    v("open_close", o.open_close, false);
    v("hedge_flag", o.hedge_flag, false);
    v("process_status", o.process_status, false);
    // The two enumerations travel as text through the name tables above, so an unknown name in the
    // input fails the whole record.
    v("side", o.side, false);
    v("status", o.status, false);
    v("exchange_name", o.exchange_name, false);
    v("product_name", o.product_name, false);
    v("contract_date", o.contract_date, false);
    v("user_id", o.user_id, false);
    v("create_time", o.create_time, false);
    v("update_time", o.update_time, false);
    v("exchange_time", o.exchange_time, false);
    v("cancel_time", o.cancel_time, false);
    v("is_active", o.is_active, false);
    v("is_algo", o.is_algo, false);
    v("is_strategy", o.is_strategy, false);
    // A list of strings, written as an array; an empty list becomes an empty array, and a missing
    // one fails the read.
    v("leg_contracts", o.leg_contracts, false);
    v("exchange_update_time", o.exchange_update_time, false);
    // The nested record comes last here but second in a Price. It is the one non-optional member
    // that readers let be missing, and it then stays as the caller passed it in.
    v("latency", o.latency, false);
}

// An enumeration's value by its wire name; false for any other name.
template <class E, std::size_t N>
bool enum_from_name(std::string_view name, const std::string_view (&names)[N], E& out) {
    // The comparison is exact, including case. For "part_filled" the match is at i = 1, so out
    // becomes the enumerator of value 1; without a match out is not touched.
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

}  // namespace bench
