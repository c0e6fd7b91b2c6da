// MarketDataSourceType: the kinds of logical market-data source inside the desktop program (a
// window, or a background task).
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

enum class MarketDataSourceType : std::uint8_t { window, task };

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::MarketDataSourceType> {
    using E = ozmira_shared::nats::nats_payload::MarketDataSourceType;
    static constexpr auto decl =
        enumeration<E>("MarketDataSourceType", {{E::window, "window"}, {E::task, "task"}})
            .doc(" Logical market data source inside the desktop backend.")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro");
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::MarketDataSourceType);
