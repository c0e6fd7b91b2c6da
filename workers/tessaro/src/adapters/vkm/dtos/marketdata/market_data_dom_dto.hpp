// The VKM back end's order book of one contract (`VkmMarketDataDomPrice`, the `result` of a
// "MarketDataDOMPrice" message): both sides as lists of `VkmDomLevel` in the order sent, and the
// two identifiers of the incremental depth sequence, each also accepted under its key ending in
// upper-case "ID" (both keys at once fail as a repeated member). A missing side is empty; a null
// one fails. A level's price takes numbers only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto {

struct VkmDomLevel {
    std::optional<std::uint64_t> v;  // volume
    std::optional<double> p;         // price

    friend bool operator==(const VkmDomLevel&, const VkmDomLevel&) = default;
};

struct VkmMarketDataDomPrice {
    std::string contract_id;
    std::vector<VkmDomLevel> bid_dom;
    std::vector<VkmDomLevel> offer_dom;
    std::optional<std::uint64_t> last_incremental_price_id;
    std::optional<std::uint64_t> incremental_price_id;

    friend bool operator==(const VkmMarketDataDomPrice&, const VkmMarketDataDomPrice&) = default;
};

}  // namespace tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmDomLevel> {
    using T = tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmDomLevel;
    static constexpr auto decl =
        record<T>("VkmDomLevel")
            .members(field("v", &T::v).defaulted(), field("p", &T::p).defaulted());
};
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmDomLevel);

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmMarketDataDomPrice> {
    using T = tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmMarketDataDomPrice;
    static constexpr auto decl =
        record<T>("VkmMarketDataDomPrice")
            .members(field("contract_id", &T::contract_id),
                     field("bid_dom", &T::bid_dom).defaulted(),
                     field("offer_dom", &T::offer_dom).defaulted(),
                     field("last_incremental_price_id", &T::last_incremental_price_id)
                         .alias("last_incremental_price_ID")
                         .defaulted(),
                     field("incremental_price_id", &T::incremental_price_id)
                         .alias("incremental_price_ID")
                         .defaulted());
};
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto::VkmMarketDataDomPrice);
