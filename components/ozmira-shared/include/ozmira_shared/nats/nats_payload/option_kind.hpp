// The system's canonical option kind, shared by all adapters.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

// Defines the two option kinds and the codec description that names them: call is 0 in memory and
// is named "call", put is 1 and is named "put", so a value-initialised kind reads as a call.
enum class OptionKind : std::uint8_t { call, put };

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::OptionKind> {
    using E = ozmira_shared::nats::nats_payload::OptionKind;
    static constexpr auto decl =
        enumeration<E>("OptionKind", {{E::call, "call"}, {E::put, "put"}})
            .declared_in("ozmira_shared::nats::nats_payload::option_kind")
            .doc(" Ozmira canonical option kind (call / put) shared across adapters.");
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::OptionKind);
