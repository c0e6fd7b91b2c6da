/*
 * Decodes the benchmark's price and order records from JSON text with simdjson On-Demand. load
 * stores a padded copy, and each read parses it afresh, then asks for the members one by one
 * through required, optional or latency. These find the value by key and pass it to the get
 * overload for the member's C++ type. Every helper returns true on success, and the chains of &&
 * stop at the first failure, leaving the members before it already overwritten. One parser and one
 * text serve all reads of a peer, so reads must not overlap.
 */
#include "simdjson_peer.hpp"

#include <simdjson.h>

namespace bench {

namespace od = simdjson::ondemand;

struct SimdjsonPeer::Impl {
    // Reused from read to read, so its buffers are allocated once for texts of like size. Starting
    // a new document invalidates the values and views of the previous one.
    od::parser parser;
    simdjson::padded_string text;
};

namespace {

// The member `name`, or nothing when it is missing or null. False on any other failure.
bool lookup(od::object& o, std::string_view name, od::value& out, bool& present) {
    auto field = o[name];
    if (field.error() == simdjson::NO_SUCH_FIELD) {
        present = false;
        return true;
    }
    if (field.get(out)) return false;
    bool null = false;
    // Testing for null does not use up the value, so a caller can still read it afterwards.
    if (out.is_null().get(null)) return false;
    present = !null;
    return true;
}

// The inner get is simdjson's and returns an error code, 0 for success; the negation turns that
// into true for success.
bool get(od::value& v, std::uint64_t& out) {
    return !v.get_uint64().get(out);
}
bool get(od::value& v, std::int32_t& out) {
    std::int64_t x = 0;
    // Reads 64 bits and checks the range before narrowing: 3000000000 is a valid int64 but is
    // refused here, with out left as it was.
    if (v.get_int64().get(x) || x < INT32_MIN || x > INT32_MAX) return false;
    out = static_cast<std::int32_t>(x);
    return true;
}
// Also takes a number written without a fraction: "qty":5 gives 5.0.
bool get(od::value& v, double& out) {
    return !v.get_double().get(out);
}
bool get(od::value& v, bool& out) {
    return !v.get_bool().get(out);
}
bool get(od::value& v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    // The view lies in the parser's buffer and lasts only until the next parse, so the characters
    // are copied.
    out.assign(s);
    return true;
}
bool get(od::value& v, Side& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    // The match is exact, so "Buy" is refused.
    if (s == "buy")
        out = Side::buy;
    else if (s == "sell")
        out = Side::sell;
    else
        return false;
    return true;
}
bool get(od::value& v, Status& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    // The order has to follow enum Status, because the index is cast to it below: "cancelled" at
    // index 3 becomes Status::cancelled.
    static constexpr std::string_view names[] = {"working", "part_filled", "filled", "cancelled",
                                                 "rejected"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (s == names[i]) {
            out = static_cast<Status>(i);
            return true;
        }
    }
    return false;
}
bool get(od::value& v, std::vector<std::string>& out) {
    od::array a;
    if (v.get_array().get(a)) return false;
    // Clears first, so a reused record does not gather the legs of earlier reads. An element that
    // is not a string, null included, fails the read.
    out.clear();
    for (auto element : a) {
        std::string_view s;
        if (element.get_string().get(s)) return false;
        out.emplace_back(s);
    }
    return true;
}

// The get overloads used here have to stand above this template. Built-in types and std::string
// bring in no namespace where a later overload could be found, so one added below would not be
// seen.
template <class T>
bool optional(od::object& o, std::string_view name, std::optional<T>& out) {
    od::value v;
    bool present = false;
    if (!lookup(o, name, v, present)) return false;
    if (!present) {
        // Clears a value left from an earlier read, so a reused record shows the member as absent.
        out.reset();
        return true;
    }
    // emplace first makes the optional hold a default value and get then fills it, so after a
    // failure it holds a value and is not empty.
    return get(v, out.emplace());
}

template <class T>
bool required(od::object& o, std::string_view name, T& out) {
    od::value v;
    // A missing member is an error here. A null one passes this line and fails in get, since no
    // overload used here accepts null.
    if (o[name].get(v)) return false;
    return get(v, out);
}

// Stands below the templates because only latency() calls it, and directly. Each stamp is either
// set or cleared, so an object that was read successfully leaves no stamp of an earlier one.
bool get(od::value& v, Latency& l) {
    od::object o;
    if (v.get_object().get(o)) return false;
    return optional(o, "vkm_received_ms", l.vkm_received_ms) &&
           optional(o, "sent_to_nats_ms", l.sent_to_nats_ms) &&
           optional(o, "backend_received_ms", l.backend_received_ms) &&
           optional(o, "chart_timestamp_ms", l.chart_timestamp_ms) &&
           optional(o, "chart_sequence", l.chart_sequence) &&
           optional(o, "compute_started_ms", l.compute_started_ms) &&
           optional(o, "compute_finished_ms", l.compute_finished_ms) &&
           optional(o, "backend_emitted_ms", l.backend_emitted_ms) &&
           optional(o, "frontend_received_ms", l.frontend_received_ms) &&
           optional(o, "frontend_rendered_ms", l.frontend_rendered_ms);
}

bool latency(od::object& o, Latency& out) {
    od::value v;
    bool present = false;
    if (!lookup(o, "latency", v, present)) return false;
    // A missing or null latency counts as success, and get runs only when there is a value to
    // read.
    return !present || get(v, out);
}

}  // namespace

SimdjsonPeer::SimdjsonPeer() : impl_(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr has to see the complete Impl to delete it, and the header
// only declares it.
SimdjsonPeer::~SimdjsonPeer() = default;

void SimdjsonPeer::load(std::string_view text) {
    // Has to come before read. The copy carries the padding simdjson needs, so the caller may
    // release its own text.
    impl_->text = simdjson::padded_string(text);
}

bool SimdjsonPeer::read(Price& p) {
    od::document doc;
    if (impl_->parser.iterate(impl_->text).get(doc)) return false;
    od::object o;
    if (doc.get_object().get(o)) return false;
    // Members are asked for in the order Describe<bench::Price> lists them, which lets simdjson
    // move forward only when the text has that order. {"contract_id":"X"} alone is a valid price.
    return required(o, "contract_id", p.contract_id) && latency(o, p.latency) &&
           optional(o, "last_price", p.last_price) &&
           optional(o, "last_price_available", p.last_price_available) &&
           optional(o, "change", p.change) && optional(o, "volume", p.volume) &&
           optional(o, "volume_available", p.volume_available) &&
           optional(o, "last_vol", p.last_vol) && optional(o, "bid_price", p.bid_price) &&
           optional(o, "offer_price", p.offer_price) && optional(o, "bid_volume", p.bid_volume) &&
           optional(o, "offer_volume", p.offer_volume) && optional(o, "open", p.open) &&
           optional(o, "close", p.close) && optional(o, "high", p.high) &&
           optional(o, "low", p.low) && optional(o, "limit_up", p.limit_up) &&
           optional(o, "limit_down", p.limit_down) &&
           optional(o, "prev_settlement", p.prev_settlement) &&
           optional(o, "settlement", p.settlement) &&
           optional(o, "open_interest", p.open_interest) &&
           optional(o, "trading_day", p.trading_day) && optional(o, "timestamp", p.timestamp) &&
           optional(o, "instrument_status_value", p.instrument_status_value) &&
           optional(o, "instrument_status", p.instrument_status);
}

bool SimdjsonPeer::read(Order& r) {
    od::document doc;
    if (impl_->parser.iterate(impl_->text).get(doc)) return false;
    od::object o;
    if (doc.get_object().get(o)) return false;
    // required goes with the plain members of Order and optional with the std::optional ones;
    // mixing them up does not compile. Leaving a member out does compile, and it would then keep
    // whatever value it had.
    return required(o, "contract_id", r.contract_id) &&
           required(o, "client_order_id", r.client_order_id) &&
           required(o, "order_id", r.order_id) &&
           required(o, "exchange_order_id", r.exchange_order_id) &&
           required(o, "trader_account", r.trader_account) &&
           required(o, "routing_account", r.routing_account) &&
           optional(o, "parent_order_id", r.parent_order_id) &&
           optional(o, "strategy_id", r.strategy_id) && optional(o, "text", r.text) &&
           optional(o, "remarks", r.remarks) && required(o, "qty", r.qty) &&
           required(o, "price", r.price) && optional(o, "stop_price", r.stop_price) &&
           optional(o, "average_price", r.average_price) &&
           optional(o, "last_fill_price", r.last_fill_price) &&
           optional(o, "trigger_price", r.trigger_price) &&
           required(o, "status_code", r.status_code) && required(o, "lots", r.lots) &&
           required(o, "amount_filled", r.amount_filled) &&
           required(o, "remaining_qty", r.remaining_qty) &&
           optional(o, "min_volume", r.min_volume) && optional(o, "open_close", r.open_close) &&
           optional(o, "hedge_flag", r.hedge_flag) &&
           optional(o, "process_status", r.process_status) && required(o, "side", r.side) &&
           required(o, "status", r.status) && optional(o, "exchange_name", r.exchange_name) &&
           optional(o, "product_name", r.product_name) &&
           optional(o, "contract_date", r.contract_date) && optional(o, "user_id", r.user_id) &&
           required(o, "create_time", r.create_time) && required(o, "update_time", r.update_time) &&
           optional(o, "exchange_time", r.exchange_time) &&
           optional(o, "cancel_time", r.cancel_time) && required(o, "is_active", r.is_active) &&
           optional(o, "is_algo", r.is_algo) && optional(o, "is_strategy", r.is_strategy) &&
           required(o, "leg_contracts", r.leg_contracts) &&
           required(o, "exchange_update_time", r.exchange_update_time) && latency(o, r.latency);
}

}  // namespace bench
