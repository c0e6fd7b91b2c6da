// The order view the front end receives: one order book entry as it was when it last changed,
// numbered by the order state, and the snapshot of every entry with the number it is complete up
// to. A page that has applied a snapshot ignores a live update whose `seq` is not above its
// `lastSeq`. Only written; an absent amendment or `meta` is left out (no key, no null) in the text
// and the value tree alike.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/domain/orders/amendment.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace ozmira_halvo::dtos::orders_dtos {

// The view of one entry the order state publishes: whole copies of the order and its amendment.
struct OrderWithSeq {
    std::uint64_t seq = 0;
    ozmira_shared::nats::nats_payload::Order order;
    std::optional<ozmira_shared::domain::orders::Amendment> amendment;

    friend bool operator==(const OrderWithSeq&, const OrderWithSeq&) = default;
};

// The reply of the order snapshot command: every cached order, and the number up to which the
// snapshot is complete. Nothing sets `meta` yet.
struct OrderSnapshot {
    std::uint64_t last_seq = 0;
    std::vector<OrderWithSeq> orders;
    std::optional<ozmira_shared::codec::Value> meta;

    friend bool operator==(const OrderSnapshot&, const OrderSnapshot&) = default;
};

}  // namespace ozmira_halvo::dtos::orders_dtos

// The numbers are 64-bit here and written whole; the front end's definitions show them as plain
// numbers.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderWithSeq> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderWithSeq;
    static constexpr auto decl =
        record<T>("OrderWithSeq")
            .doc(" Order with a backend-assigned monotonic sequence.")
            .declared_in("ozmira_halvo::dtos::orders_dtos::order_dto")
            .members(field("seq", &T::seq).described_as(PrimitiveKind::u32),
                     field("order", &T::order),
                     field("amendment", &T::amendment).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderSnapshot> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderSnapshot;
    static constexpr auto decl =
        record<T>("OrderSnapshot")
            .doc(" Snapshot response for trade orders.")
            .declared_in("ozmira_halvo::dtos::orders_dtos::order_dto")
            .members(field("lastSeq", &T::last_seq).described_as(PrimitiveKind::u32),
                     field("orders", &T::orders),
                     field("meta", &T::meta)
                         .omit_when_absent()
                         .doc(" Optional metadata for future filters/pagination."));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderWithSeq);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderSnapshot);
