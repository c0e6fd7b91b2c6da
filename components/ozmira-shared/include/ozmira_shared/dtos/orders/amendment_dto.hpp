// AmendmentGuard: the guard that the desktop program's own amendment workflow puts on the
// requests with which it carries out an amendment by cancel and resubmit. It never comes from the
// front end (the order service refuses a front-end request that carries one).
//
// The only record of the order request tree that refuses unknown members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::dtos::orders {

struct AmendmentGuard {
    std::vector<std::string> native_ids;  // the broker-native ids the amendment chain covers
    std::int32_t desired_total = 0;       // the lots the chain is to reach in total
    std::string reservation;  // opaque: the amendment workflow's reservation of this step

    friend bool operator==(const AmendmentGuard&, const AmendmentGuard&) = default;
};

}  // namespace ozmira_shared::dtos::orders

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::dtos::orders::AmendmentGuard> {
    using T = ozmira_shared::dtos::orders::AmendmentGuard;
    static constexpr auto decl =
        record<T>("AmendmentGuard")
            .declared_in("ozmira_shared::dtos::orders::amendment_dto")
            .deny_unknown_members()
            .members(field("native_ids", &T::native_ids), field("desired_total", &T::desired_total),
                     field("reservation", &T::reservation));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::dtos::orders::AmendmentGuard);
