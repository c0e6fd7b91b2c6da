// The own catalogue's products and the catalogue's error.
//
// A product maps explicitly to the products that adapters report; a mapping names an adapter kind,
// never an adapter instance, so it covers every connection of that kind. Values are kept exactly
// as read: the catalogue's validation refuses unclean ones instead of repairing them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/metadata_dm/contract_maturity_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_halvo::domain::metadata_dm {

struct ProductSourceMapping {
    std::string adapter_type;  // the adapter kind in lower case, e.g. "cqg"
    std::string adapter_exchange_name;
    std::string product_name;

    friend auto operator<=>(const ProductSourceMapping&, const ProductSourceMapping&) = default;
};

// Two products are equal only with the same mappings in the same order (stale edits rely on it).
struct HalvoProduct {
    std::string id;  // "<exchange>\<product>"
    HalvoProductKind kind = HalvoProductKind::future;
    std::vector<ProductSourceMapping> mappings;

    friend bool operator==(const HalvoProduct&, const HalvoProduct&) = default;
};

// The catalogue's one error: PC0001 with the key "PC0001.<reason>" ("storageFailure",
// "staleEdit", ...), by which the front end chooses its message.
ozmira_shared::error::ApiError product_catalog_error(std::string_view reason);

}  // namespace ozmira_halvo::domain::metadata_dm

// Both records refuse members of other names, also those of neighbouring records.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ProductSourceMapping> {
    using T = ozmira_halvo::domain::metadata_dm::ProductSourceMapping;
    static constexpr auto decl =
        record<T>("ProductSourceMapping")
            .doc(" Explicit product equivalence, shared by all instances of an adapter.")
            .declared_in("ozmira_halvo::domain::metadata_dm::halvo_product_dm")
            .deny_unknown_members()
            .members(field("adapter_type", &T::adapter_type),
                     field("adapter_exchange_name", &T::adapter_exchange_name),
                     field("product_name", &T::product_name));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProduct> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoProduct;
    static constexpr auto decl =
        record<T>("HalvoProduct")
            .declared_in("ozmira_halvo::domain::metadata_dm::halvo_product_dm")
            .deny_unknown_members()
            .members(field("id", &T::id), field("kind", &T::kind), field("mappings", &T::mappings));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ProductSourceMapping);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::HalvoProduct);
