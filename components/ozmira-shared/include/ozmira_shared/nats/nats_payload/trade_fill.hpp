// TradeFill: the canonical record of one execution of an order, the same for every broker kind.
// Workers publish it on `trade.fill.evt` inside WorkerEvent; the desktop program stamps the
// route's connection id and its arrival time, stores it with a sequence number and passes it on.
//
// `contract_id` and `qty` are required; every other member but `latency` is optional, left out
// when absent and read as absent when missing or null. `latency` is always written and reads as
// no stamps when missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/worker_event.hpp"

namespace ozmira_shared::nats::nats_payload {

// A plain aggregate that knows nothing of JSON; the Describe specialization below maps its
// members. A new member therefore needs two edits, one here and one field there: with only the
// first it would take part in equality but never be declared to the codec. Avoid the name "target"
// for a member, because WorkerEvent flattens this record next to its own `target`.
struct TradeFill {
    std::optional<std::string>
        connection_id;  // stamped by the desktop program; a worker's value has no standing
    std::string contract_id;
    std::optional<std::string> api_id;
    std::optional<std::string> user_id;
    std::optional<std::string> trader_account;
    // For this and the other optional strings, an empty string is still a present value. To have
    // the member left out of the JSON, leave it as std::nullopt or reset it; assigning "" does not
    // make it absent.
    std::optional<std::string> exchange_name;
    std::optional<std::string> product_name;
    std::optional<std::string> contract_date;
    // Each identifier here is optional on its own, so test for presence before matching fills or
    // orders by one. Two absent optionals compare equal: if neither of two unrelated fills has a
    // fill_id, `a.fill_id == b.fill_id` is true.
    std::optional<std::string> fill_id;
    std::optional<std::string> client_order_id;
    std::optional<std::string> original_order_id;
    // Absent means that the side is not known, which is neither buy nor sell, so code that signs a
    // quantity by side needs a branch for it.
    std::optional<CanonicalOrderSide> side;
    // The initialiser only gives a default-constructed record a defined value. The field below is
    // not marked defaulted(), so this zero does not stand in for a quantity missing from the JSON.
    std::uint64_t qty = 0;
    // Optional so that an unknown price stays distinct from a real 0.0; `value_or(0.0)` would
    // merge the two.
    std::optional<double> price;
    std::optional<std::string> order_id;
    std::optional<CanonicalOpenClose> open_close;
    std::optional<CanonicalHedgeFlag> hedge_flag;
    std::optional<std::string> broker_fill_id;
    std::optional<std::string> broker_order_id;
    std::optional<std::string> broker_contract_symbol;
    std::optional<std::string> c_strategy;
    // Absent is not the same as a commission of 0.0. The currency is a separate optional, so an
    // amount can be present without one.
    std::optional<double> commission;
    std::optional<std::string> trade_date;
    std::optional<std::string> currency;
    std::optional<std::string> c_book;
    std::optional<std::string> order_reference;
    std::optional<std::string> original_user_id;
    // Kept as text and compared as text: "2025-01-02T00:00:00Z" and "2025-01-02T00:00:00+00:00"
    // name the same instant but make two records unequal.
    std::optional<std::string> timestamp;
    // Not an optional, so stamps can be set without first creating the object.
    PipelineTimestamps latency;

    // Compares every member, connection_id and latency included, so a fill before stamping differs
    // from the same fill after it. It tells whether two records are identical, not whether they
    // report the same execution. A NaN price or commission makes a record unequal even to its own
    // copy.
    friend bool operator==(const TradeFill&, const TradeFill&) = default;
};

// The fill event of `trade.fill.evt`.
using TradeFillEvent = WorkerEvent<TradeFill>;

}  // namespace ozmira_shared::nats::nats_payload

// Stays in the header of the type it describes: an explicit specialization must be declared before
// anything would instantiate the primary template for TradeFill.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::TradeFill> {
    using T = ozmira_shared::nats::nats_payload::TradeFill;
    // Each field ties a JSON name to a member pointer. The compiler checks that the pointer
    // exists, not that the name agrees with it or that every member is listed. Renaming a member
    // leaves the JSON alone, while changing a string literal changes the format for both ends. A
    // fill with just contract_id "A" and qty 3 set writes three members: contract_id, qty and
    // latency.
    static constexpr auto decl =
        record<T>("TradeFill")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Canonical trade fill event sent from worker → backend.")
            .members(
                field("connection_id", &T::connection_id)
                    .omit_when_absent()
                    .doc(" Trusted adapter instance provenance, stamped by the receiving backend "
                         "listener."),
                field("contract_id", &T::contract_id)
                    .doc(" Canonical contract identifier (e.g. \"SHFE\\\\ag\\\\202501\")."),
                field("api_id", &T::api_id)
                    .omit_when_absent()
                    .doc(" Adapter id / connection id that produced the fill, if provided."),
                field("user_id", &T::user_id)
                    .omit_when_absent()
                    .doc(" User id from adapter, if available."),
                field("trader_account", &T::trader_account)
                    .omit_when_absent()
                    .doc(" Trader account associated with the fill, if provided by adapter."),
                field("exchange_name", &T::exchange_name)
                    .omit_when_absent()
                    .doc(" Exchange name from adapter (e.g. \"SGX\"), if available."),
                field("product_name", &T::product_name)
                    .omit_when_absent()
                    .doc(" Product name from adapter (e.g. \"ZUC\"), if available."),
                field("contract_date", &T::contract_date)
                    .omit_when_absent()
                    .doc(" Contract date / month string from adapter (e.g. \"202603\"), if "
                         "available."),
                field("fill_id", &T::fill_id)
                    .omit_when_absent()
                    .doc(" Unique fill identifier from VKM, if available."),
                field("client_order_id", &T::client_order_id)
                    .omit_when_absent()
                    .doc(" Client order id linked to this fill, if provided."),
                field("original_order_id", &T::original_order_id)
                    .omit_when_absent()
                    .doc(" Original upstream order id linked to this fill, when provided by "
                         "adapter."),
                field("side", &T::side)
                    .omit_when_absent()
                    .doc(" Side of the trade, canonicalized into snake_case (\"buy\"/\"sell\") "
                         "when possible."),
                field("qty", &T::qty).described_as(PrimitiveKind::u32).doc(" Filled quantity."),
                field("price", &T::price).omit_when_absent().doc(" Fill price."),
                field("order_id", &T::order_id)
                    .omit_when_absent()
                    .doc(" Optional VKM order identifier linked to this fill."),
                field("open_close", &T::open_close)
                    .omit_when_absent()
                    .doc(" Optional canonical open/close flag, when provided by adapter."),
                field("hedge_flag", &T::hedge_flag)
                    .omit_when_absent()
                    .doc(" Optional canonical hedge flag, when provided by adapter."),
                field("broker_fill_id", &T::broker_fill_id)
                    .omit_when_absent()
                    .doc(" Optional broker-side fill identifier, when provided."),
                field("broker_order_id", &T::broker_order_id)
                    .omit_when_absent()
                    .doc(" Optional broker-side order identifier, when provided."),
                field("broker_contract_symbol", &T::broker_contract_symbol)
                    .omit_when_absent()
                    .doc(" Optional broker-side contract symbol, when provided."),
                field("c_strategy", &T::c_strategy)
                    .omit_when_absent()
                    .doc(" Optional strategy tag from adapter, when provided."),
                field("commission", &T::commission)
                    .omit_when_absent()
                    .doc(" Optional commission amount from adapter, when provided."),
                field("trade_date", &T::trade_date)
                    .omit_when_absent()
                    .doc(" Optional trade date (ISO string) from adapter, when provided."),
                field("currency", &T::currency)
                    .omit_when_absent()
                    .doc(" Optional currency code from adapter, when provided."),
                field("c_book", &T::c_book)
                    .omit_when_absent()
                    .doc(" Optional C-book tag from adapter, when provided."),
                field("order_reference", &T::order_reference)
                    .omit_when_absent()
                    .doc(" Optional order reference / ticket id from adapter, when provided."),
                field("original_user_id", &T::original_user_id)
                    .omit_when_absent()
                    .doc(" Optional original user id from adapter, when provided."),
                field("timestamp", &T::timestamp)
                    .omit_when_absent()
                    .doc(" Optional timestamp (ISO string from VKM)."),
                field("latency", &T::latency).defaulted().described_optional_member());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::TradeFill);
// WorkerEvent<TradeFill> is a type of its own, described by the partial specialization in
// worker_event.hpp, which flattens the payload through the declaration above. With no target, the
// event has the same JSON members as the bare fill.
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::TradeFillEvent);
