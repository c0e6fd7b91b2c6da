// The own catalogue's records that the front end receives or sends: the catalogue view, the
// market-data provider edits and the notice that a user's provider choices changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/metadata_dm/halvo_catalog_view_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::dtos::metadata_dtos {

// The catalogue view lives below the file store, which builds it.
using domain::metadata_dm::HalvoContractCatalog;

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

// The most edits one provider change may hold.
inline constexpr std::uint32_t kMaxProductProviderEdits = 2000;

// The notice that `username`'s provider choices changed; each stamp above the one before.
struct ProductMarketDataProviderChange {
    std::uint64_t changed_at_ms = 0;
    std::string username;

    friend bool operator==(const ProductMarketDataProviderChange&,
                           const ProductMarketDataProviderChange&) = default;
};

// The whole list in the sent order, or "PC0001.invalidRequest" (no fields) when `edits` is not an
// array or any element does not read; nothing of a failed list is used.
ozmira_shared::Result<std::vector<ProductMarketDataProviderEdit>> deserialize_product_provider_edit(
    const ozmira_shared::codec::Value& edits);

// The event payload: compact JSON, "changed_at_ms" then "username".
std::string serialize_product_market_data_provider_change(
    const ProductMarketDataProviderChange& change);

}  // namespace ozmira_halvo::dtos::metadata_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderEdit> {
    using T = ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderEdit;
    static constexpr auto decl =
        record<T>("ProductMarketDataProviderEdit")
            .declared_in("ozmira_halvo::dtos::metadata_dtos::halvo_contract_dto")
            .deny_unknown_members()
            .members(field("product", &T::product), field("expected", &T::expected),
                     field("provider", &T::provider));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderChange> {
    using T = ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderChange;
    static constexpr auto decl =
        record<T>("ProductMarketDataProviderChange")
            .declared_in("ozmira_halvo::dtos::metadata_dtos::halvo_contract_dto")
            .members(field("changed_at_ms", &T::changed_at_ms), field("username", &T::username));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderEdit);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::metadata_dtos::ProductMarketDataProviderChange);
