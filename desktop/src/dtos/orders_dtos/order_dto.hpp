// The order view the front end receives: one order book entry as it was when it last changed.
#pragma once

#include <cstdint>
#include <optional>

#include "ozmira_shared/codec/declare.hpp"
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

}  // namespace ozmira_halvo::dtos::orders_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::orders_dtos::OrderWithSeq> {
    using T = ozmira_halvo::dtos::orders_dtos::OrderWithSeq;
    static constexpr auto decl = record<T>("OrderWithSeq")
                                     .declared_in("ozmira_halvo::dtos::orders_dtos::order_dto")
                                     .members(field("seq", &T::seq), field("order", &T::order),
                                              field("amendment", &T::amendment));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::orders_dtos::OrderWithSeq);
