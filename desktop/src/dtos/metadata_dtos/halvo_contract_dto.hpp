// The records of the own catalogue's market-data provider choices that the front end sends.
#pragma once

#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::metadata_dtos {

// One change of the provider chosen for one catalogue product. `product` is the product's key
// (the compact JSON array "halvo", exchange, product); `expected` the provider the editor saw
// (none: it saw none), the edit's condition; `provider` the connection id to choose, none to
// clear the product's own choice.
struct ProductMarketDataProviderEdit {
    std::string product;
    std::optional<std::string> expected;
    std::optional<std::string> provider;

    friend bool operator==(const ProductMarketDataProviderEdit&,
                           const ProductMarketDataProviderEdit&) = default;
};

}  // namespace ozmira_halvo::dtos::metadata_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderEdit> {
    using T = ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderEdit;
    static constexpr auto decl =
        record<T>("ProductMarketDataProviderEdit")
            .declared_in("ozmira_halvo::dtos::metadata_dtos::halvo_contract_dto")
            .members(field("product", &T::product), field("expected", &T::expected),
                     field("provider", &T::provider));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderEdit);
