// Pricing model and day-count conventions.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_options_engine_math::types::defs {

// One model: the operations do not branch on it.
enum class PricingModel : std::uint8_t { Black76 };

enum class DayCount : std::uint8_t { Act365F, Act360 };

// Milliseconds in one year of the convention: the year fraction is an exact millisecond
// difference divided by this; calendar days are not counted.
constexpr double millis_per_year(DayCount day_count) noexcept {
    return day_count == DayCount::Act360 ? 360.0 * 86'400'000.0 : 365.0 * 86'400'000.0;
}

}  // namespace ozmira_options_engine_math::types::defs

template <>
struct ozmira_shared::codec::Describe<ozmira_options_engine_math::types::defs::PricingModel> {
    using E = ozmira_options_engine_math::types::defs::PricingModel;
    static constexpr auto decl =
        enumeration<E>("PricingModel", {{E::Black76, "Black76"}})
            .doc(" Supported pricing models (currently Black-76 forward/futures formulation).")
            .declared_in("ozmira_options_engine_math::types::defs");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_options_engine_math::types::defs::DayCount> {
    using E = ozmira_options_engine_math::types::defs::DayCount;
    static constexpr auto decl =
        enumeration<E>("DayCount", {{E::Act365F, "Act365F"}, {E::Act360, "Act360"}})
            .doc(" Day-count conventions for year fraction calculations in pricing and Greeks.")
            .declared_in("ozmira_options_engine_math::types::defs");
};
