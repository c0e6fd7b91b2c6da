// The own catalogue's products and the catalogue's error.
//
// A product maps explicitly to the products that adapters report; a mapping names an adapter kind,
// never an adapter instance, so it covers every connection of that kind. Values are kept exactly
// as read: the catalogue's validation refuses unclean ones instead of repairing them.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/metadata_dm/contract_maturity_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::codec {
class Value;
}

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

// The same mappings in the same order, each equal in all three members.
bool product_mappings_equal(const std::vector<ProductSourceMapping>& a,
                            const std::vector<ProductSourceMapping>& b);

// The catalogue's one error: PC0001 with the key "PC0001.<reason>" ("storageFailure",
// "staleEdit", ...), by which the front end chooses its message.
ozmira_shared::error::ApiError product_catalog_error(std::string_view reason);

// A new product.
struct HalvoProductCreate {
    HalvoProduct product;
    friend bool operator==(const HalvoProductCreate&, const HalvoProductCreate&) = default;
};

// `product` replaces the stored product while that still equals `expected` (same id and kind).
struct HalvoProductUpdate {
    HalvoProduct expected;
    HalvoProduct product;
    friend bool operator==(const HalvoProductUpdate&, const HalvoProductUpdate&) = default;
};

// Removes the stored product while it still equals `expected`.
struct HalvoProductDelete {
    HalvoProduct expected;
    friend bool operator==(const HalvoProductDelete&, const HalvoProductDelete&) = default;
};

// One reviewed change of one product, tagged by "kind": "create", "update" or "delete".
struct HalvoProductEdit : std::variant<HalvoProductCreate, HalvoProductUpdate, HalvoProductDelete> {
    using variant::variant;
};

// Edits checked each against its own `expected`, then stored as one catalogue (1 to 2000).
struct HalvoProductBatch {
    std::vector<HalvoProductEdit> changes;
    friend bool operator==(const HalvoProductBatch&, const HalvoProductBatch&) = default;
};

// The new pair of display formats, while the stored pair still equals `expected`.
struct HalvoSetDisplayFormats {
    ContractDisplayFormats expected;
    ContractDisplayFormats formats;
    friend bool operator==(const HalvoSetDisplayFormats&, const HalvoSetDisplayFormats&) = default;
};

// The one request that changes the catalogue's products or display formats, tagged by "kind":
// "batch", "set_display_formats", or one edit standing for a batch of it alone.
struct HalvoProductMutation
    : std::variant<HalvoProductBatch, HalvoSetDisplayFormats, HalvoProductCreate,
                   HalvoProductUpdate, HalvoProductDelete> {
    using variant::variant;
};

// The command argument "mutation" read whole; anything that does not read (whatever the reason)
// is "PC0001.invalidRequest".
ozmira_shared::Result<HalvoProductMutation> deserialize_halvo_product_mutation(
    const ozmira_shared::codec::Value& argument);

// The product's id ("invalidProductId"), then each mapping in order: its adapter type, exchange
// and product name ("invalidMapping"), and an adapter type an earlier mapping has
// ("duplicateAdapter").
ozmira_shared::Result<void> validate_halvo_product(const HalvoProduct& product);

// Each product in order: its own checks, an id an earlier product has ("duplicateId"), then a
// product source (adapter type, exchange, product name) mapped before ("sourceConflict").
ozmira_shared::Result<void> validate_halvo_products(const std::vector<HalvoProduct>& products);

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

// The edits and mutations: every member required, none of another name.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProductCreate> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoProductCreate;
    static constexpr auto decl = record<T>("HalvoProductCreate")
                                     .serialized_name("HalvoProductEdit::Create")
                                     .deny_unknown_members()
                                     .members(field("product", &T::product));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProductUpdate> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoProductUpdate;
    static constexpr auto decl =
        record<T>("HalvoProductUpdate")
            .serialized_name("HalvoProductEdit::Update")
            .deny_unknown_members()
            .members(field("expected", &T::expected), field("product", &T::product));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProductDelete> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoProductDelete;
    static constexpr auto decl = record<T>("HalvoProductDelete")
                                     .serialized_name("HalvoProductEdit::Delete")
                                     .deny_unknown_members()
                                     .members(field("expected", &T::expected));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProductEdit> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoProductEdit;
    static constexpr auto decl =
        internally_tagged<T>("HalvoProductEdit", "kind", {"create", "update", "delete"})
            .doc(
                " A batch reviews individual product snapshots, then commits the final catalog "
                "once.")
            .declared_in("ozmira_halvo::domain::metadata_dm::halvo_product_dm");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProductBatch> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoProductBatch;
    static constexpr auto decl = record<T>("HalvoProductBatch")
                                     .serialized_name("HalvoProductMutation::Batch")
                                     .deny_unknown_members()
                                     .members(field("changes", &T::changes));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoSetDisplayFormats> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoSetDisplayFormats;
    static constexpr auto decl =
        record<T>("HalvoSetDisplayFormats")
            .serialized_name("HalvoProductMutation::SetDisplayFormats")
            .deny_unknown_members()
            .members(field("expected", &T::expected), field("formats", &T::formats));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoProductMutation> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoProductMutation;
    static constexpr auto decl =
        internally_tagged<T>("HalvoProductMutation", "kind",
                             {"batch", "set_display_formats", "create", "update", "delete"})
            .declared_in("ozmira_halvo::domain::metadata_dm::halvo_product_dm");
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ProductSourceMapping);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::HalvoProduct);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::HalvoProductEdit);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::HalvoProductMutation);
