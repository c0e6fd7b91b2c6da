// Stats: processor and memory use, the answer of the statistics commands.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::general_dtos {

struct Stats {
    // Processor use in percent.
    float cpu = 0;
    // Memory in use, in percent of the total.
    float memory_percent = 0;
    // KiB.
    std::uint64_t memory_used = 0;
    std::uint64_t memory_total = 0;

    friend bool operator==(const Stats&, const Stats&) = default;
};

}  // namespace ozmira_halvo::dtos::general_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::Stats> {
    using T = ozmira_halvo::dtos::general_dtos::Stats;
    static constexpr auto decl =
        record<T>("Stats")
            .declared_in("ozmira_halvo::dtos::general_dtos::stats_dto")
            .members(field("cpu", &T::cpu), field("memory_percent", &T::memory_percent),
                     field("memory_used", &T::memory_used),
                     field("memory_total", &T::memory_total));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::Stats);
