// MarketDataDomPrice: one depth-of-market update of one contract, published by every adapter on
// `mktdata-dom.price.evt`. `last_incremental_price_id` 0 marks a whole book; otherwise the update
// changes the book the receiver holds (a level with volume 0 removes its price).
//
// Every member is always written. On reading all but `latency` are required (it defaults to no
// stamps; null fails); a level that fails fails the whole update.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"

namespace ozmira_shared::nats::nats_payload {

struct MarketDataDomLevel {
    std::uint64_t v = 0;  // volume at the price; 0 in an update removes the level
    double p = 0;         // price

    friend bool operator==(const MarketDataDomLevel&, const MarketDataDomLevel&) = default;
};

struct MarketDataDomPrice {
    std::string contract_id;
    PipelineTimestamps latency;
    std::vector<MarketDataDomLevel> bid_dom;
    std::vector<MarketDataDomLevel> offer_dom;
    std::uint64_t last_incremental_price_id = 0;  // the update this one follows; 0: a whole book
    std::uint64_t incremental_price_id = 0;

    friend bool operator==(const MarketDataDomPrice&, const MarketDataDomPrice&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::MarketDataDomLevel> {
    using T = ozmira_shared::nats::nats_payload::MarketDataDomLevel;
    static constexpr auto decl =
        record<T>("MarketDataDomLevel")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Single DOM (depth-of-market) price level (volume at price).")
            .members(field("v", &T::v).described_as(PrimitiveKind::u32), field("p", &T::p));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::MarketDataDomPrice> {
    using T = ozmira_shared::nats::nats_payload::MarketDataDomPrice;
    static constexpr auto decl =
        record<T>("MarketDataDomPrice")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" DOM price snapshot payload (worker → backend) for market depth prices.")
            .members(field("contract_id", &T::contract_id)
                         .doc(" Canonical contract identifier for the DOM snapshot (e.g. "
                              "\"SHFE\\\\ag\\\\202501\")."),
                     field("latency", &T::latency).defaulted().described_optional_member(),
                     field("bid_dom", &T::bid_dom)
                         .doc(" Bid-side DOM levels (typically sorted from best bid outward)."),
                     field("offer_dom", &T::offer_dom)
                         .doc(" Offer-side DOM levels (typically sorted from best offer outward)."),
                     field("last_incremental_price_id", &T::last_incremental_price_id)
                         .described_as(PrimitiveKind::u32),
                     field("incremental_price_id", &T::incremental_price_id)
                         .described_as(PrimitiveKind::u32));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::MarketDataDomLevel);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::MarketDataDomPrice);
