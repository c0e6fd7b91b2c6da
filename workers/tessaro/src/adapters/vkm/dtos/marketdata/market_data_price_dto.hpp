// The VKM back end's market state of one contract (`VkmMarketDataPrice`, the `result` of a
// "MarketDataPrice" message) with its last trade, best bid and best offer levels
// (`VkmPriceLevel`). Only `contract_id` is required; every other member may be missing, null, or
// cut off the end of the array form. The limits and the levels' prices take the lenient price
// (a number, or a text holding one); open, close, high, low and the settlements take numbers
// only; a negative open interest reads as absent while a negative volume fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "adapters/vkm/dtos/decoders/field_decoders.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto {

namespace decoders = tessaro::adapters::vkm::dtos::decoders;

struct VkmPriceLevel {
    std::optional<std::uint64_t> v;  // volume
    std::optional<double> p;         // price

    friend bool operator==(const VkmPriceLevel&, const VkmPriceLevel&) = default;
};

struct VkmMarketDataPrice {
    std::string contract_id;
    std::optional<std::int32_t> instrument_status_value;
    std::optional<VkmPriceLevel> last;
    std::optional<VkmPriceLevel> bid;
    std::optional<VkmPriceLevel> offer;
    std::optional<double> limit_up;
    std::optional<double> limit_down;
    std::optional<double> o;
    std::optional<double> c;
    std::optional<double> h;
    std::optional<double> l;
    std::optional<double> prev_sett;
    std::optional<double> sett;
    std::optional<std::uint64_t> vol;
    std::optional<std::string> timestamp;
    std::optional<std::string> tradeday;
    std::optional<std::uint64_t> open_interest;

    friend bool operator==(const VkmMarketDataPrice&, const VkmMarketDataPrice&) = default;
};

}  // namespace tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmPriceLevel> {
    using T = tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmPriceLevel;
    static constexpr auto decl =
        record<T>("VkmPriceLevel")
            .members(field("v", &T::v).defaulted(),
                     field("p", &T::p)
                         .with<tessaro::adapters::vkm::dtos::decoders::LenientPrice>()
                         .defaulted());
};
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmPriceLevel);

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmMarketDataPrice> {
    using T = tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmMarketDataPrice;
    using Price = tessaro::adapters::vkm::dtos::decoders::LenientPrice;
    using OpenInterest = tessaro::adapters::vkm::dtos::decoders::NarrowedOpenInterest;
    static constexpr auto decl =
        record<T>("VkmMarketDataPrice")
            .members(field("contract_id", &T::contract_id),
                     field("instrument_status_value", &T::instrument_status_value).defaulted(),
                     field("last", &T::last).defaulted(), field("bid", &T::bid).defaulted(),
                     field("offer", &T::offer).defaulted(),
                     field("limit_up", &T::limit_up).with<Price>().defaulted(),
                     field("limit_down", &T::limit_down).with<Price>().defaulted(),
                     field("o", &T::o).defaulted(), field("c", &T::c).defaulted(),
                     field("h", &T::h).defaulted(), field("l", &T::l).defaulted(),
                     field("prev_sett", &T::prev_sett).defaulted(),
                     field("sett", &T::sett).defaulted(), field("vol", &T::vol).defaulted(),
                     field("timestamp", &T::timestamp).defaulted(),
                     field("tradeday", &T::tradeday).defaulted(),
                     field("open_interest", &T::open_interest).with<OpenInterest>().defaulted());
};
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto::VkmMarketDataPrice);
