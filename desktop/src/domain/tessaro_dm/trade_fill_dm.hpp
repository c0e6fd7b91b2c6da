// A trade fill as the front end sees it: the fill a worker reported with the sequence number the
// fill store gave it.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace ozmira_halvo::domain::tessaro_dm {

struct TradeFillWithSeq {
    std::uint64_t seq = 0;
    ozmira_shared::nats::nats_payload::TradeFill fill;

    friend bool operator==(const TradeFillWithSeq&, const TradeFillWithSeq&) = default;
};

}  // namespace ozmira_halvo::domain::tessaro_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::TradeFillWithSeq> {
    using T = ozmira_halvo::domain::tessaro_dm::TradeFillWithSeq;
    static constexpr auto decl =
        record<T>("TradeFillWithSeq")
            .doc(" Trade fill with a backend-assigned monotonic sequence.")
            .declared_in("ozmira_halvo::domain::tessaro_dm::trade_fill_dm")
            .members(field("seq", &T::seq).described_as(PrimitiveKind::u32),
                     field("fill", &T::fill));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::TradeFillWithSeq);
