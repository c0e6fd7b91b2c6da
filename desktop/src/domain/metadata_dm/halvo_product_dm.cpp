/*
 * Builds the catalogue's error, reads a requested change and checks products. Every failure here
 * goes through the one error builder, so callers tell failures apart by the key's reason alone.
 * The list check runs the single-product check first and then looks for clashes between products,
 * stopping at the first failure.
 */
#include "domain/metadata_dm/halvo_product_dm.hpp"

#include <set>
#include <string>
#include <tuple>

#include "domain/metadata_dm/catalog_source_sets_dm.hpp"
#include "domain/metadata_dm/catalog_text_rules_dm.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ProductSourceMapping);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::HalvoProduct);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::HalvoProductEdit);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::HalvoProductMutation);

namespace ozmira_halvo::domain::metadata_dm {

using ozmira_shared::Err;

bool product_mappings_equal(const std::vector<ProductSourceMapping>& a,
                            const std::vector<ProductSourceMapping>& b) {
    return a == b;
}

ozmira_shared::error::ApiError product_catalog_error(std::string_view reason) {
    std::string key = "PC0001.";
    key += reason;
    return ozmira_shared::error::api_error_from_code("PC0001").with_key(key);
}

ozmira_shared::Result<HalvoProductMutation> deserialize_halvo_product_mutation(
    const ozmira_shared::codec::Value& argument) {
    auto read = ozmira_shared::codec::read_value<HalvoProductMutation>(argument);
    // The reader's own error is dropped here, so its detail does not reach the caller.
    if (!read) return Err(product_catalog_error("invalidRequest"));
    return std::move(read).value();
}

ozmira_shared::Result<void> validate_halvo_product(const HalvoProduct& product) {
    const std::string_view id = product.id;
    const auto split = id.find('\\');
    // Exactly one backslash is required: "X\AB" splits at 1 into "X" and "AB", while a contract
    // id, which has two, is refused. The npos test must stay first, since the later operands
    // compute with `split`.
    if (split == std::string_view::npos || id.find('\\', split + 1) != std::string_view::npos ||
        !catalog_id_part_valid(id.substr(0, split)) || !catalog_id_part_valid(id.substr(split + 1)))
        return Err(product_catalog_error("invalidProductId"));
    // Stays empty for a product without mappings, which passes.
    std::set<std::string_view> adapter_types;
    for (const auto& m : product.mappings) {
        if (!catalog_adapter_type_valid(m.adapter_type) ||
            !catalog_mapping_text_valid(m.adapter_exchange_name) ||
            !catalog_mapping_text_valid(m.product_name))
            return Err(product_catalog_error("invalidMapping"));
        if (!adapter_types.insert(m.adapter_type).second)
            return Err(product_catalog_error("duplicateAdapter"));
    }
    return {};
}

ozmira_shared::Result<void> validate_halvo_products(const std::vector<HalvoProduct>& products) {
    CatalogIdViewSet ids;
    ProductSourceViewSet sources;
    ids.reserve(products.size());
    // A size hint of two mappings per product, not a limit.
    sources.reserve(products.size() * 2);
    for (const auto& product : products) {
        if (auto checked = validate_halvo_product(product); !checked) return checked;
        // Runs after the product's own checks, so a malformed product reports its own fault even
        // when its id is also a duplicate.
        if (!ids.insert(product.id).second) return Err(product_catalog_error("duplicateId"));
        // The set spans the whole list. Adapter types within one product already differ, so a
        // clash here is always with an earlier product.
        for (const auto& m : product.mappings)
            if (!sources.emplace(m.adapter_type, m.adapter_exchange_name, m.product_name).second)
                return Err(product_catalog_error("sourceConflict"));
    }
    return {};
}

}  // namespace ozmira_halvo::domain::metadata_dm
