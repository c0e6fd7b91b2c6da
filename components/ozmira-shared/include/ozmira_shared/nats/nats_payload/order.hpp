// Order: the canonical order record, one broker-neutral snapshot of one order as a worker last
// learned it. Workers map their broker's updates to it and publish it on `trade.order.evt`
// (inside WorkerEvent); the desktop program caches it and hands it to the front end.
//
// Canonical members (enumerations, numbers) stand beside the broker's raw ones (codes, prices as
// text, the broker's own times); either may be present without the other. Only `contract_id` is
// required. Absent members are left out, never written as null; `contract_id`,
// `exchange_update_time` (empty when unknown; null reads as empty) and `latency` are always
// written, so the smallest record has exactly those three. A null `latency` fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/worker_event.hpp"

namespace ozmira_shared::nats::nats_payload {

// Holds one order snapshot as a plain comparable value and pairs it with a member-by-member codec
// description. A worker fills the struct, the codec writes it through Describe, and the same
// description serves the reading side, so struct and table have to change together. Members are
// independent: neither the struct nor the table relates a canonical member to its raw counterpart,
// so a reader must look at what is present and choose. Several names also occur in the outright
// order request with another type, which matters when one is mapped to the other.
struct Order {
    // Stands apart from status and non_exec_reason. A set error does not by itself mean a rejected
    // order, since by its description it also covers an outcome that is still unresolved.
    std::optional<error::ApiError> error;
    // What a worker puts here does not outlive intake, so later readers see the route's id; the id
    // that came from the adapter belongs in api_id.
    std::optional<std::string> connection_id;  // replaced on intake by the route's connection id
    // Not optional, so nothing in the type shows that it was forgotten: a default-built Order has
    // an empty id here, and that is still written.
    std::string contract_id;
    std::optional<std::string> api_id;
    std::optional<std::string> user_id;
    std::optional<std::string> trader_account;
    std::optional<std::string> exchange_name;
    std::optional<std::string> contract_name;
    // A code kept as text, so "2603" and "202603" would compare unequal even if they meant the
    // same month.
    std::optional<std::string> contract_date;
    std::optional<std::string> order_id;
    // Described as mutable, so it can change during the life of an order and makes a poor cache
    // key.
    std::optional<std::string> broker_order_id;
    // Optional because the enumeration's zero is buy: a plain member left unset would read as a
    // buy order. The broker's own code is in order_side.
    std::optional<CanonicalOrderSide> side;
    // A double, so 2.5 fits here, while lots holds whole numbers only.
    std::optional<double> qty;
    std::optional<double> price;
    // Text keeps the broker's digits: "6.930" and "6.93" stay different strings and make two
    // orders unequal, though both parse to the same number. In NewOutrightOrder price1 is a
    // double, so a mapping between the two has to convert.
    std::optional<std::string> price1;
    std::optional<std::string> price2;
    std::optional<OrderType> order_type;
    std::optional<TimeInForce> time_in_force;
    // NewOutrightOrder holds this same enumeration under the name open_close, which in this record
    // is the raw integer code. Mapping by member name alone would pair the wrong two.
    std::optional<CanonicalOpenClose> canonical_open_close;
    // As with open/close, the request calls this value hedge_flag, while hedge_flag here is the
    // raw integer.
    std::optional<CanonicalHedgeFlag> canonical_hedge_flag;
    // Per leg; a broker code without a canonical value keeps its position as a null element.
    std::optional<std::vector<std::optional<CanonicalOpenClose>>> leg_open_close;
    // The two levels of optional say different things: an empty outer value means no leg flags at
    // all, an empty element means one leg's code was unknown. Codes for speculate, something
    // unknown and hedge give speculate, null, hedge, so hedge stays at index 2; dropping the
    // middle element would move it onto the wrong leg.
    std::optional<std::vector<std::optional<CanonicalHedgeFlag>>> leg_hedge_flags;
    // Empty is not the same as submitted, which is position 0. Check for a value before passing it
    // to status_position, because dereferencing an empty optional is undefined behaviour.
    std::optional<CanonicalOrderStatus> status;
    // The adapter's own number, not a position in CanonicalOrderStatus: a 3 here need not mean
    // working, although working is position 3.
    std::optional<std::int32_t> status_code;
    // An integer code here, while order_side in NewOutrightOrder is the canonical enumeration that
    // this record keeps in side.
    std::optional<std::int32_t> order_side;
    std::optional<std::int32_t> lots;
    std::optional<std::int32_t> amount_filled;
    // Not computed here from the other counts. With lots 10 and amount_filled 4 it may still be
    // absent, and a reader who wants the 6 has to subtract, after checking that both are present.
    std::optional<std::int32_t> remaining_qty;
    // An empty value keeps "not reported" apart from a reported average of 0.
    std::optional<double> average_price;
    std::optional<std::string> non_exec_reason;
    // A bare integer with no enumeration in this header. It is separate from status, so a parent
    // order can carry both and neither is derived from the other.
    std::optional<std::int32_t> process_status;
    // The elements are plain strings, so unlike the leg lists there is no null that holds a place.
    // An absent list and a present but empty one are different values and compare unequal.
    std::optional<std::vector<std::string>> process_status_child_client_order_ids;
    std::optional<std::string> process_status_reason;
    std::optional<std::string> process_status_updated_time;
    // CancelOutrightOrder and AmendOutrightOrder name their order by a client order id, so this is
    // the member that links a snapshot to those requests.
    std::optional<std::string> client_order_id;
    std::optional<std::string> original_order_id;
    std::optional<std::string> good_till_date;
    std::optional<std::int32_t> open_close;
    std::optional<std::int32_t> hedge_flag;
    // A second raw code beside open_close. Both may be present with different numbers, so one
    // should not be used as a fallback for the other without knowing the adapter.
    std::optional<std::int32_t> upstream_open_close;
    std::optional<std::string> c_book;
    std::optional<std::string> c_strategy;
    // Three states: absent, false and true. Testing the optional itself only tells whether the
    // adapter reported it; an engaged false passes such a test, so the value has to be
    // dereferenced.
    std::optional<bool> is_fixed_price;
    std::optional<std::string> remarks;
    std::optional<std::string> idb;
    std::optional<std::int32_t> min_volume;
    std::optional<std::string> order_reference;
    std::optional<std::string> related_order_id;
    std::optional<std::string> auto_close_price;
    std::optional<std::string> auto_cancel_time;
    std::optional<std::string> broker_contract_symbol;
    std::optional<std::string> trade_date;
    std::optional<std::string> original_user_id;
    // Lets a reader step from an amended order back to the id it had before, which is needed where
    // an amendment gives the order a new client order id.
    std::optional<std::string> prev_client_order_id;
    std::optional<std::string> timestamp;
    // The times in this record are strings that nothing here parses or normalises. Two of them
    // from different adapters may differ in format or zone, so parse them before deciding which is
    // later.
    std::optional<std::string> last_updated_time;
    std::optional<std::string> submit_time;
    std::optional<std::string> scheduled_time_utc;
    // Unlike the times around it this is no optional, so unknown is tested with empty(). Missing,
    // null and "" all end as the same empty string, and a record read without the member gains it
    // when written again.
    std::string exchange_update_time;
    std::optional<std::string> insert_time;
    // A missing member leaves default-built stamps. Null is treated differently from
    // exchange_update_time above: there it becomes the default, here the read fails.
    PipelineTimestamps latency;

    // Compares every member, latency and times included, so two snapshots of an unchanged order
    // differ as soon as one stamp differs. Two empty optionals are equal, an empty one never
    // equals a filled one, and a NaN in qty, price or average_price makes an order unequal even to
    // itself.
    friend bool operator==(const Order&, const Order&) = default;
};

// The order event of `trade.order.evt`.
using OrderEvent = WorkerEvent<Order>;

}  // namespace ozmira_shared::nats::nats_payload

// Stands outside the nats_payload namespace because a specialization must be declared in a scope
// that encloses the template's own namespace. It also has to come before any use that would
// instantiate Describe for Order.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::Order> {
    using T = ozmira_shared::nats::nats_payload::Order;
    // Each entry ties a wire name to a member pointer. A misspelt member does not compile, but a
    // member without an entry does: it would take part in operator== and yet be unknown to the
    // codec. Renaming a C++ member leaves the wire unchanged as long as the string stays.
    static constexpr auto decl =
        record<T>("Order")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Canonical order event sent from worker → backend.")
            .members(
                field("error", &T::error)
                    .defaulted()
                    .omit_when_absent()
                    .doc(" Structured localized rejection or unresolved-outcome detail, when "
                         "supplied."),
                field("connection_id", &T::connection_id)
                    .defaulted()
                    .omit_when_absent()
                    .doc(" Trusted adapter instance provenance, independent of the broker's "
                         "api_id."),
                field("contract_id", &T::contract_id)
                    .doc(" Canonical contract identifier (e.g. \"SHFE\\\\ag\\\\202501\")."),
                field("api_id", &T::api_id)
                    .omit_when_absent()
                    .doc(" Adapter id / connection id that produced the order, if provided."),
                field("user_id", &T::user_id)
                    .omit_when_absent()
                    .doc(" User id from adapter, if available."),
                field("trader_account", &T::trader_account)
                    .omit_when_absent()
                    .doc(" Trader account associated with the order, if provided by adapter."),
                field("exchange_name", &T::exchange_name)
                    .omit_when_absent()
                    .doc(" Exchange name from adapter (e.g. \"SGX\"), if available."),
                field("contract_name", &T::contract_name)
                    .omit_when_absent()
                    .doc(" Raw contract name/code from adapter (e.g. \"ZUC\"), if available."),
                field("contract_date", &T::contract_date)
                    .omit_when_absent()
                    .doc(
                        " Contract date/expiry code from adapter (e.g. \"202603\"), if available."),
                field("order_id", &T::order_id)
                    .omit_when_absent()
                    .doc(" User-facing/execution-side order identifier, if available."),
                field("broker_order_id", &T::broker_order_id)
                    .omit_when_absent()
                    .doc(" Broker/vendor-side mutable order identifier, if available."),
                field("side", &T::side)
                    .omit_when_absent()
                    .doc(" Canonical side of the order (e.g. \"buy\"/\"sell\")."),
                field("qty", &T::qty)
                    .omit_when_absent()
                    .described_non_null()
                    .doc(" Requested quantity (may be fractional in some markets)."),
                field("price", &T::price)
                    .omit_when_absent()
                    .doc(" Order price, if applicable (deprecated; prefer price1 / price2)."),
                field("price1", &T::price1)
                    .omit_when_absent()
                    .doc(" Raw adapter primary price field as string (e.g. \"6.93\"), when "
                         "preserved."),
                field("price2", &T::price2)
                    .omit_when_absent()
                    .doc(" Raw adapter secondary price field as string, when provided."),
                field("order_type", &T::order_type)
                    .omit_when_absent()
                    .doc(" Canonical order type (e.g. \"market\", \"limit\", \"twap\")."),
                field("time_in_force", &T::time_in_force)
                    .omit_when_absent()
                    .doc(
                        " Canonical time-in-force for the order (e.g. \"day\", \"gtc\", \"gtd\")."),
                field("canonical_open_close", &T::canonical_open_close)
                    .omit_when_absent()
                    .doc(" Canonical open/close flag."),
                field("canonical_hedge_flag", &T::canonical_hedge_flag)
                    .omit_when_absent()
                    .doc(" Canonical hedge flag."),
                field("leg_open_close", &T::leg_open_close)
                    .defaulted()
                    .omit_when_absent()
                    .doc(" Per-leg open/close flags in strategy order account order. Unknown codes "
                         "retain their index."),
                field("leg_hedge_flags", &T::leg_hedge_flags)
                    .defaulted()
                    .omit_when_absent()
                    .doc(" Per-leg hedge flags in strategy order account order. Unknown codes "
                         "retain their index."),
                field("status", &T::status)
                    .omit_when_absent()
                    .doc(" Canonical order status (e.g. \"submitted\", \"working\", \"filled\")."),
                field("status_code", &T::status_code)
                    .omit_when_absent()
                    .doc(" Raw adapter-specific numeric status code, when available (e.g. 3, 8, "
                         "...)."),
                field("order_side", &T::order_side)
                    .omit_when_absent()
                    .doc(" Raw adapter-specific order side code, when available."),
                field("lots", &T::lots)
                    .omit_when_absent()
                    .doc(" Requested lots/quantity at adapter level, if available."),
                field("amount_filled", &T::amount_filled)
                    .omit_when_absent()
                    .doc(" Filled quantity at adapter level, if reported separately."),
                field("remaining_qty", &T::remaining_qty)
                    .omit_when_absent()
                    .doc(" Remaining working quantity at adapter level, if reported separately."),
                field("average_price", &T::average_price)
                    .omit_when_absent()
                    .doc(" Average fill price, when reported by adapter."),
                field("non_exec_reason", &T::non_exec_reason)
                    .omit_when_absent()
                    .doc(" Adapter-specific non-execution reason, if present."),
                field("process_status", &T::process_status)
                    .omit_when_absent()
                    .doc(" Parent-order process status from VKM, when supplied for strategy/algo "
                         "parents."),
                field("process_status_child_client_order_ids",
                      &T::process_status_child_client_order_ids)
                    .omit_when_absent()
                    .doc(
                        " Child client order ids associated with the parent-order process status."),
                field("process_status_reason", &T::process_status_reason)
                    .omit_when_absent()
                    .doc(" Human-readable parent-order process-status reason from the adapter."),
                field("process_status_updated_time", &T::process_status_updated_time)
                    .omit_when_absent()
                    .doc(" Adapter timestamp for the parent-order process-status update."),
                field("client_order_id", &T::client_order_id)
                    .omit_when_absent()
                    .doc(" Client order id associated with this order, if any."),
                field("original_order_id", &T::original_order_id)
                    .omit_when_absent()
                    .doc(" Original upstream order id associated with this order, when provided by "
                         "adapter."),
                field("good_till_date", &T::good_till_date)
                    .omit_when_absent()
                    .doc(" Good-till date (ISO string) for GTC-style orders, if provided."),
                field("open_close", &T::open_close)
                    .omit_when_absent()
                    .doc(" Open/close flag from adapter, if available."),
                field("hedge_flag", &T::hedge_flag)
                    .omit_when_absent()
                    .doc(" Hedge flag from adapter, if available."),
                field("upstream_open_close", &T::upstream_open_close)
                    .omit_when_absent()
                    .doc(" Upstream open/close code from adapter, if provided."),
                field("c_book", &T::c_book)
                    .omit_when_absent()
                    .doc(" Optional book identifier/tag."),
                field("c_strategy", &T::c_strategy)
                    .omit_when_absent()
                    .doc(" Optional strategy identifier/tag."),
                field("is_fixed_price", &T::is_fixed_price)
                    .omit_when_absent()
                    .doc(" Whether the order is fixed-price at adapter level."),
                field("remarks", &T::remarks)
                    .omit_when_absent()
                    .doc(" Free-form remarks/notes, if present."),
                field("idb", &T::idb)
                    .omit_when_absent()
                    .doc(" Optional upstream idb / internal desk/bridge tag."),
                field("min_volume", &T::min_volume)
                    .omit_when_absent()
                    .doc(" Minimum volume constraint at adapter level, if any."),
                field("order_reference", &T::order_reference)
                    .omit_when_absent()
                    .doc(" Optional order reference/ticket id, if present."),
                field("related_order_id", &T::related_order_id)
                    .omit_when_absent()
                    .doc(" Optional alternate / related order id, if present."),
                field("auto_close_price", &T::auto_close_price)
                    .omit_when_absent()
                    .doc(" Optional auto-close price from adapter, if present."),
                field("auto_cancel_time", &T::auto_cancel_time)
                    .omit_when_absent()
                    .doc(" Optional auto-cancel time (ISO string) from adapter, if present."),
                field("broker_contract_symbol", &T::broker_contract_symbol)
                    .omit_when_absent()
                    .doc(" Broker-specific contract symbol, when provided."),
                field("trade_date", &T::trade_date)
                    .omit_when_absent()
                    .doc(" Trade/order date as reported by adapter (ISO string)."),
                field("original_user_id", &T::original_user_id)
                    .omit_when_absent()
                    .doc(" Original user id for the order, if different from user_id."),
                field("prev_client_order_id", &T::prev_client_order_id)
                    .omit_when_absent()
                    .doc(" Previous client order id for amended orders, if provided."),
                field("timestamp", &T::timestamp)
                    .omit_when_absent()
                    .doc(" Optional timestamp (ISO string from VKM)."),
                field("last_updated_time", &T::last_updated_time)
                    .omit_when_absent()
                    .doc(" Adapter raw last-updated time, when provided separately from exchange "
                         "update time."),
                field("submit_time", &T::submit_time)
                    .omit_when_absent()
                    .doc(" Adapter raw submit/creation time, when provided separately from "
                         "exchange update time."),
                field("scheduled_time_utc", &T::scheduled_time_utc)
                    .omit_when_absent()
                    .doc(" General scheduled time for parent/algo orders, when the adapter "
                         "provides one."),
                field("exchange_update_time", &T::exchange_update_time)
                    .with<NullAsDefault<std::string>>()
                    .defaulted()
                    .described_optional_member()
                    .doc(" Exchange-side last update time (ISO string).\n"
                         " Backward compatibility: missing/null from older adapters is normalized "
                         "to empty string."),
                field("insert_time", &T::insert_time)
                    .omit_when_absent()
                    .doc(" Optional insert/creation time from adapter (ISO string)."),
                field("latency", &T::latency).defaulted().described_optional_member());
};

// Follows the Describe specialization, at global scope and with the full type name.
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::Order);
// OrderEvent is an alias, so this line names WorkerEvent<Order>; that type has Order as its
// argument, hence the place after Order's own line.
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::OrderEvent);
