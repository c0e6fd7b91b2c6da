// The reply of the position snapshot command: every row of the position table in table order and
// the number of the last change the rows contain, from which the window applies the pushed
// batches.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"

namespace ozmira_halvo::dtos::trades_dtos {

struct TraderPositionSnapshot {
    std::vector<ozmira_shared::nats::nats_payload::TraderAccountPosition> positions;
    std::uint64_t last_seq = 0;
    std::optional<ozmira_shared::codec::Value> meta;  // never set

    friend bool operator==(const TraderPositionSnapshot&, const TraderPositionSnapshot&) = default;
};

}  // namespace ozmira_halvo::dtos::trades_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::trades_dtos::TraderPositionSnapshot> {
    using T = ozmira_halvo::dtos::trades_dtos::TraderPositionSnapshot;
    static constexpr auto decl =
        record<T>("TraderPositionSnapshot")
            .doc(" Snapshot response for trader account positions.")
            .declared_in("ozmira_halvo::dtos::trades_dtos::trader_position_dto")
            .members(field("positions", &T::positions),
                     field("lastSeq", &T::last_seq).described_as(PrimitiveKind::u32),
                     field("meta", &T::meta)
                         .omit_when_absent()
                         .doc(" Optional metadata for future filters/pagination."));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::trades_dtos::TraderPositionSnapshot);
