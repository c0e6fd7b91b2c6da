// The reply of the fill snapshot command: the whole fill history, the newest correction of every
// corrected fill, and the retirement barrier of every connection whose fills were cleared, so that
// a window drops a late push of such a connection numbered at or below its barrier.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/shared_list.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::dtos::trades_dtos {

struct TradeFillSnapshot {
    std::uint64_t last_seq = 0;  // the last number handed out; 0 before any
    // Shares the history's full chunks: answering the whole history again must not copy it.
    ozmira_shared::codec::SharedList<domain::tessaro_dm::TradeFillWithSeq> fills;  // ascending seq
    std::vector<domain::tessaro_dm::TradeFillWithSeq> normalization_updates;       // ascending seq
    std::optional<std::map<std::string, std::uint64_t>> retired_connection_sequences;
    std::optional<ozmira_shared::codec::Value> meta;  // never set

    friend bool operator==(const TradeFillSnapshot&, const TradeFillSnapshot&) = default;
};

}  // namespace ozmira_halvo::dtos::trades_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::trades_dtos::TradeFillSnapshot> {
    using T = ozmira_halvo::dtos::trades_dtos::TradeFillSnapshot;
    static constexpr auto decl =
        record<T>("TradeFillSnapshot")
            .doc(" Snapshot response for trade fills.")
            .declared_in("ozmira_halvo::dtos::trades_dtos::trade_fill_dto")
            .members(field("lastSeq", &T::last_seq).described_as(PrimitiveKind::u32),
                     field("fills", &T::fills),
                     field("normalizationUpdates", &T::normalization_updates),
                     field("retiredConnectionSequences", &T::retired_connection_sequences)
                         .omit_when_absent()
                         .doc(" Process-scoped connection retirement barriers; not a cutoff for "
                              "other fills."),
                     field("meta", &T::meta)
                         .omit_when_absent()
                         .doc(" Optional metadata for future filters/pagination."));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::trades_dtos::TradeFillSnapshot);
