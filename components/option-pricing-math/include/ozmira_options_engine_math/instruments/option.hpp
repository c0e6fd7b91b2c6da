// The option being priced: its side and strike.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_options_engine_math::instruments::option {

// The pricing component's own side; not the order and metadata enumeration ("call" / "put"), and
// never converted into it here.
enum class OptionKind : std::uint8_t { Call, Put };

// Strike must be positive; callers enforce it (pricing refuses anything else).
struct OptionSpec {
    OptionKind kind = OptionKind::Call;
    double strike = 0.0;
};

}  // namespace ozmira_options_engine_math::instruments::option

template <>
struct ozmira_shared::codec::Describe<ozmira_options_engine_math::instruments::option::OptionKind> {
    using E = ozmira_options_engine_math::instruments::option::OptionKind;
    static constexpr auto decl =
        enumeration<E>("OptionKind", {{E::Call, "Call"}, {E::Put, "Put"}})
            .doc(" Vanilla option side.")
            .declared_in("ozmira_options_engine_math::instruments::option");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_options_engine_math::instruments::option::OptionSpec> {
    using R = ozmira_options_engine_math::instruments::option::OptionSpec;
    static constexpr auto decl =
        record<R>("OptionSpec")
            .doc(" An option's kind and strike. Strike must be positive; enforced by callers.")
            .declared_in("ozmira_options_engine_math::instruments::option")
            .members(field("kind", &R::kind), field("strike", &R::strike));
};
