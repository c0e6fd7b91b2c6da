// The system's canonical option exercise style, shared by all adapters.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

// Defines the three exercise styles and pairs each with its codec name; euro is 0, so a
// value-initialised style reads as euro.
enum class OptionStyle : std::uint8_t {
    euro,  // European
    ame,   // American
    ber,   // Bermudan
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::OptionStyle> {
    using E = ozmira_shared::nats::nats_payload::OptionStyle;
    // The names are the short forms: American is "ame", and the full word "american" is not in the
    // table.
    static constexpr auto decl =
        enumeration<E>("OptionStyle", {{E::euro, "euro"}, {E::ame, "ame"}, {E::ber, "ber"}})
            .declared_in("ozmira_shared::nats::nats_payload::option_style")
            .doc(" Ozmira canonical option style (european / american / bermudan).");
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::OptionStyle);
