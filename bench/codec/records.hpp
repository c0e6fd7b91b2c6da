// The records the codec benchmarks decode and encode: a price record (mostly optional numbers)
// and a large order record (texts, numbers, enumerations, a list), shaped like the system's own,
// with one sample of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace bench {

// Each stamp is optional, so one that is not set stays distinct from one that holds 0. Price and
// Order embed this record by value: it is there even when no stamp is set. A new stamp has to be
// added here, in Describe<bench::Latency> and in the simdjson reader's get for Latency; only
// operator== picks it up by itself.
struct Latency {
    // Millisecond values such as the sample's 1765960000123 do not fit in 32 bits, whose unsigned
    // limit is 4294967295.
    std::optional<std::uint64_t> vkm_received_ms, sent_to_nats_ms, backend_received_ms;
    // The one double among the stamps: it can hold a fraction, and its type is what makes the
    // simdjson reader choose the double overload of get.
    std::optional<double> chart_timestamp_ms;
    std::optional<std::uint64_t> chart_sequence, compute_started_ms, compute_finished_ms,
        backend_emitted_ms, frontend_received_ms, frontend_rendered_ms;
    // Compares member by member. Two unset optionals are equal, while an unset one and a stored 0
    // differ.
    friend bool operator==(const Latency&, const Latency&) = default;
};

// Only contract_id and latency are plain members. The rest are optional, so a missing price cannot
// be mistaken for a real 0. SimdjsonPeer::read fails without contract_id and accepts a text that
// has nothing else.
struct Price {
    std::string contract_id;
    Latency latency;
    std::optional<double> last_price;
    // Nothing here ties this flag to last_price: the two are read and compared independently.
    std::optional<bool> last_price_available;
    std::optional<double> change;
    std::optional<std::uint64_t> volume;
    std::optional<bool> volume_available;
    std::optional<std::uint64_t> last_vol;
    std::optional<double> bid_price, offer_price;
    std::optional<std::uint64_t> bid_volume, offer_volume;
    std::optional<double> open, close, high, low, limit_up, limit_down, prev_settlement, settlement;
    std::optional<std::uint64_t> open_interest;
    std::optional<std::string> trading_day;
    std::optional<std::uint64_t> timestamp;
    std::optional<std::int32_t> instrument_status_value;
    std::optional<std::string> instrument_status;
    // Takes latency in through its own operator==. Doubles are compared exactly, with no
    // tolerance, so a NaN would make a record unequal to itself.
    friend bool operator==(const Price&, const Price&) = default;
};

enum class Side : std::uint8_t { buy, sell };
// The order of the enumerators matters: the simdjson reader looks the text up in a table and casts
// the index, so "filled" at index 2 becomes Status::filled. Inserting or moving one here needs the
// same change in that table.
enum class Status : std::uint8_t { working, part_filled, filled, cancelled, rejected };

// Whether a member is optional decides how the simdjson reader fetches it: a plain one must be in
// the text, an optional one may be missing or null. The exception is latency, which is plain and
// may still be missing.
struct Order {
    std::string contract_id, client_order_id, order_id, exchange_order_id, trader_account,
        routing_account;
    std::optional<std::string> parent_order_id, strategy_id, text, remarks;
    // The plain numbers start at 0 and the enumerations at their first value, so a fresh Order has
    // no indeterminate member and two fresh ones compare equal.
    double qty = 0, price = 0;
    std::optional<double> stop_price, average_price, last_fill_price, trigger_price;
    std::int32_t status_code = 0, lots = 0, amount_filled = 0, remaining_qty = 0;
    std::optional<std::int32_t> min_volume, open_close, hedge_flag, process_status;
    Side side = Side::buy;
    Status status = Status::working;
    std::optional<std::string> exchange_name, product_name, contract_date, user_id;
    std::uint64_t create_time = 0, update_time = 0;
    std::optional<std::uint64_t> exchange_time, cancel_time;
    bool is_active = false;
    std::optional<bool> is_algo, is_strategy;
    // May be empty but is not optional: the simdjson reader accepts [] and fails when the member
    // is missing.
    std::vector<std::string> leg_contracts;
    std::string exchange_update_time;
    Latency latency;
    friend bool operator==(const Order&, const Order&) = default;
};

}  // namespace bench

// An explicit specialization has to be declared in a namespace that encloses the template, so
// bench is closed above and reopened for the samples. It must also come before any use that would
// instantiate Describe for this type.
template <>
struct ozmira_shared::codec::Describe<bench::Latency> {
    using T = bench::Latency;
    // A compile-time constant that pairs each text key with a pointer to member. The keys are
    // separate literals, so renaming a C++ member does not change the text, and the simdjson
    // reader has to spell the same keys.
    static constexpr auto decl =
        record<T>("PipelineTimestamps")
            .members(
                field("vkm_received_ms", &T::vkm_received_ms).omit_when_absent().defaulted(),
                field("sent_to_nats_ms", &T::sent_to_nats_ms).omit_when_absent().defaulted(),
                field("backend_received_ms", &T::backend_received_ms)
                    .omit_when_absent()
                    .defaulted(),
                field("chart_timestamp_ms", &T::chart_timestamp_ms).omit_when_absent().defaulted(),
                field("chart_sequence", &T::chart_sequence).omit_when_absent().defaulted(),
                field("compute_started_ms", &T::compute_started_ms).omit_when_absent().defaulted(),
                field("compute_finished_ms", &T::compute_finished_ms)
                    .omit_when_absent()
                    .defaulted(),
                field("backend_emitted_ms", &T::backend_emitted_ms).omit_when_absent().defaulted(),
                field("frontend_received_ms", &T::frontend_received_ms)
                    .omit_when_absent()
                    .defaulted(),
                field("frontend_rendered_ms", &T::frontend_rendered_ms)
                    .omit_when_absent()
                    .defaulted());
};
template <>
struct ozmira_shared::codec::Describe<bench::Price> {
    using T = bench::Price;
    // Only latency is marked defaulted() here, and no member has omit_when_absent(), unlike the
    // stamps, which carry both.
    static constexpr auto decl =
        record<T>("MarketDataPrice")
            .members(field("contract_id", &T::contract_id),
                     field("latency", &T::latency).defaulted(), field("last_price", &T::last_price),
                     field("last_price_available", &T::last_price_available),
                     field("change", &T::change), field("volume", &T::volume),
                     field("volume_available", &T::volume_available),
                     field("last_vol", &T::last_vol), field("bid_price", &T::bid_price),
                     field("offer_price", &T::offer_price), field("bid_volume", &T::bid_volume),
                     field("offer_volume", &T::offer_volume), field("open", &T::open),
                     field("close", &T::close), field("high", &T::high), field("low", &T::low),
                     field("limit_up", &T::limit_up), field("limit_down", &T::limit_down),
                     field("prev_settlement", &T::prev_settlement),
                     field("settlement", &T::settlement), field("open_interest", &T::open_interest),
                     field("trading_day", &T::trading_day), field("timestamp", &T::timestamp),
                     field("instrument_status_value", &T::instrument_status_value),
                     field("instrument_status", &T::instrument_status));
};
template <>
struct ozmira_shared::codec::Describe<bench::Side> {
    static constexpr auto decl = enumeration<bench::Side>(
        "CanonicalOrderSide", {{bench::Side::buy, "buy"}, {bench::Side::sell, "sell"}});
};
template <>
struct ozmira_shared::codec::Describe<bench::Status> {
    // Each text is tied to its enumerator by name here, not by position as in the simdjson
    // reader's table. A new status needs an entry in both.
    static constexpr auto decl = enumeration<bench::Status>(
        "CanonicalOrderStatus", {{bench::Status::working, "working"},
                                 {bench::Status::part_filled, "part_filled"},
                                 {bench::Status::filled, "filled"},
                                 {bench::Status::cancelled, "cancelled"},
                                 {bench::Status::rejected, "rejected"}});
};
template <>
struct ozmira_shared::codec::Describe<bench::Order> {
    using T = bench::Order;
    // The members stand in the order of the struct, which is also the order in which
    // SimdjsonPeer::read asks for them. simdjson searches onward from the last member it found, so
    // a text written in this order is read without going back.
    static constexpr auto decl = record<T>("Order").members(
        field("contract_id", &T::contract_id), field("client_order_id", &T::client_order_id),
        field("order_id", &T::order_id), field("exchange_order_id", &T::exchange_order_id),
        field("trader_account", &T::trader_account), field("routing_account", &T::routing_account),
        field("parent_order_id", &T::parent_order_id), field("strategy_id", &T::strategy_id),
        field("text", &T::text), field("remarks", &T::remarks), field("qty", &T::qty),
        field("price", &T::price), field("stop_price", &T::stop_price),
        field("average_price", &T::average_price), field("last_fill_price", &T::last_fill_price),
        field("trigger_price", &T::trigger_price), field("status_code", &T::status_code),
        field("lots", &T::lots), field("amount_filled", &T::amount_filled),
        field("remaining_qty", &T::remaining_qty), field("min_volume", &T::min_volume),
        field("open_close", &T::open_close), field("hedge_flag", &T::hedge_flag),
        field("process_status", &T::process_status), field("side", &T::side),
        field("status", &T::status), field("exchange_name", &T::exchange_name),
        field("product_name", &T::product_name), field("contract_date", &T::contract_date),
        field("user_id", &T::user_id), field("create_time", &T::create_time),
        field("update_time", &T::update_time), field("exchange_time", &T::exchange_time),
        field("cancel_time", &T::cancel_time), field("is_active", &T::is_active),
        field("is_algo", &T::is_algo), field("is_strategy", &T::is_strategy),
        field("leg_contracts", &T::leg_contracts),
        field("exchange_update_time", &T::exchange_update_time),
        field("latency", &T::latency).defaulted());
};

namespace bench {

// Fills every member of Price except settlement, and two of the stamps, so both set and unset
// optionals are covered. The doubles are multiples of 0.25, which binary holds exactly, so exact
// comparison suits them.
inline Price sample_price() {
    Price p;
    p.contract_id = "F.US.EPZ26";
    p.latency.vkm_received_ms = 1765960000123ULL;
    p.latency.sent_to_nats_ms = 1765960000125ULL;
    p.last_price = 6021.25;
    p.last_price_available = true;
    // Agrees with the other figures: 6021.25 - 6033.75 = -12.5, last price less previous
    // settlement.
    p.change = -12.5;
    p.volume = 1234567;
    p.volume_available = true;
    p.last_vol = 3;
    p.bid_price = 6021.0;
    p.offer_price = 6021.25;
    p.bid_volume = 41;
    p.offer_volume = 17;
    p.open = 6030.5;
    p.close = 6033.75;
    p.high = 6040.0;
    p.low = 6010.25;
    p.limit_up = 6500.0;
    p.limit_down = 5500.0;
    p.prev_settlement = 6033.75;
    p.open_interest = 2345678;
    p.trading_day = "20261217";
    // 3 ms before vkm_received_ms and 5 ms before sent_to_nats_ms.
    p.timestamp = 1765960000120ULL;
    p.instrument_status_value = 2;
    p.instrument_status = "open";
    return p;
}

// Mixes set and unset optionals, short and long texts and a list of two. The figures agree with
// each other, so a change to one of them should be carried through to the rest.
inline Order sample_order() {
    Order o;
    o.contract_id = "F.US.EPZ26";
    // At 36 characters this is longer than the inline buffer of the common std::string
    // implementations, so copying it allocates, while a text as short as order_id normally does
    // not.
    o.client_order_id = "c7d1a3e4-2b1f-4c55-9f0e-1d2c3b4a5e6f";
    o.order_id = "884213";
    o.exchange_order_id = "EX-99812231";
    o.trader_account = "TA-0042";
    o.routing_account = "RA-0042";
    o.text = "accepted by exchange";
    o.qty = 5;
    o.price = 6021.25;
    // Fits two single-lot fills at 6021.0 and 6021.25: their mean is 6021.125, and the later one
    // is last_fill_price.
    o.average_price = 6021.125;
    o.last_fill_price = 6021.25;
    o.status_code = 2;
    // lots 5 = amount_filled 2 + remaining_qty 3, which goes with the status part_filled.
    o.lots = 5;
    o.amount_filled = 2;
    o.remaining_qty = 3;
    // A set optional that holds 0, which must not come back as unset; is_algo = false below is the
    // same case for a bool.
    o.open_close = 0;
    o.hedge_flag = 1;
    // Side and status both differ from their defaults in Order, so a decoder that skipped them
    // would produce an unequal record.
    o.side = Side::sell;
    o.status = Status::part_filled;
    o.exchange_name = "CME";
    o.product_name = "E-mini S&P 500";
    o.contract_date = "202612";
    o.user_id = "trader.one";
    o.create_time = 1765960000000ULL;
    o.update_time = 1765960000456ULL;
    o.exchange_time = 1765960000400ULL;
    o.is_active = true;
    o.is_algo = false;
    o.leg_contracts = {"F.US.EPZ26", "F.US.EPH27"};
    o.exchange_update_time = "2026-12-17 08:26:40.400";
    o.latency.vkm_received_ms = 1765960000401ULL;
    return o;
}

}  // namespace bench
