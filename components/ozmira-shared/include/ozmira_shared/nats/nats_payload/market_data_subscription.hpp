// The body of `mktdata.subscribe.req` (prices) and `mktdata-dom.subscribe.req` (depth): the whole
// set of symbols one market-data consumer of the desktop program wants on that subject now. A
// snapshot, not a change: the worker's subscription session compares it with what it holds for
// that consumer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

// Whose wanted set a snapshot is: the desktop program's own market-data services (the ones that
// feed its windows) or the spreader builder. Workers keep the two sets apart under these texts.
enum class SubscriptionOwner : std::uint8_t { halvo, spreader };

struct ReconcileMarketDataService {
    SubscriptionOwner service = SubscriptionOwner::halvo;
    std::vector<std::string> symbols;  // in the order sent, duplicates kept; may be empty

    friend bool operator==(const ReconcileMarketDataService&,
                           const ReconcileMarketDataService&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

// The owner is read exactly (case and spaces count) from its text or from {"<text>": null}.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::SubscriptionOwner> {
    using E = ozmira_shared::nats::nats_payload::SubscriptionOwner;
    static constexpr auto decl =
        enumeration<E>("SubscriptionOwner", {{E::halvo, "halvo"}, {E::spreader, "spreader"}});
};

// Both members required (null fails); members of other names are skipped; the array form holds
// both.
template <>
struct ozmira_shared::codec::Describe<
    ozmira_shared::nats::nats_payload::ReconcileMarketDataService> {
    using T = ozmira_shared::nats::nats_payload::ReconcileMarketDataService;
    static constexpr auto decl =
        record<T>("ReconcileMarketDataService")
            .members(field("service", &T::service), field("symbols", &T::symbols));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::SubscriptionOwner);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::ReconcileMarketDataService);
