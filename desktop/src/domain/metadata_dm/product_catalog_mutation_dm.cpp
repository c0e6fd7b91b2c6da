/*
 * Applies one mutation to a catalogue passed by value and returns either the changed catalogue or
 * the first error, so a failed batch yields no partly edited catalogue. Display formats take a
 * short path of their own; product edits become one list that runs through a working map of the
 * stored products, where each edit sees the result of those before it. Conflicts between products
 * are judged once, on the final map. Contracts are retired last, from the list of products that
 * the edits created or updated.
 */
#include "domain/metadata_dm/product_catalog_mutation_dm.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "domain/metadata_dm/catalog_source_sets_dm.hpp"

namespace ozmira_halvo::domain::metadata_dm {

namespace {

using ozmira_shared::Err;
using ozmira_shared::Result;
using MutationAdapterProduct = ProductSourceView;

// The key under which product mappings, discovered rows and stored contracts are compared. The
// same three values in the same order are spelt out again for the rows and the contracts below, so
// a change here must be made there too.
MutationAdapterProduct mutation_adapter_product(const ProductSourceMapping& m) {
    return {m.adapter_type, m.adapter_exchange_name, m.product_name};
}

// Decides whether an edit was made against the product as it is stored now; a difference in id,
// kind or mappings makes the edit stale.
bool mutation_same_product(const HalvoProduct& stored, const HalvoProduct& expected) {
    return stored.id == expected.id && stored.kind == expected.kind &&
           product_mappings_equal(stored.mappings, expected.mappings);
}

// What one call works on: the stored products by id and what the edits so far did.
struct MutationWalk {
    // Ordered by id, which is what puts the rebuilt product list in ascending order.
    std::map<std::string, HalvoProduct, std::less<>> products;
    std::set<std::string, std::less<>> edited_ids;
    // Created and updated products as the edits left them. Deletes add nothing, so a deleted
    // product does not by itself retire contracts.
    std::vector<HalvoProduct> changed;
    ProductSourceViewSet known_sources;

    Result<void> apply(HalvoProductCreate& edit) {
        auto& product = edit.product;
        if (auto checked = validate_halvo_product(product); !checked) return checked;
        for (const auto& m : product.mappings)
            if (!known_sources.contains(mutation_adapter_product(m)))
                return Err(product_catalog_error("unknownSource"));
        if (products.contains(product.id)) return Err(product_catalog_error("duplicateId"));
        // The copy must be taken before the product is moved into the map, and the id gets a
        // string of its own so that the key does not depend on the moved product.
        changed.push_back(product);
        std::string id = product.id;
        products.emplace(std::move(id), std::move(product));
        return {};
    }

    Result<void> apply(HalvoProductUpdate& edit) {
        if (edit.product.id != edit.expected.id)
            return Err(product_catalog_error("invalidProductId"));
        const auto stored = products.find(edit.expected.id);
        // A product that has since been removed and one that has since been changed give the same
        // answer.
        if (stored == products.end() || !mutation_same_product(stored->second, edit.expected))
            return Err(product_catalog_error("staleEdit"));
        if (edit.product.kind != stored->second.kind)
            return Err(product_catalog_error("invalidRequest"));
        if (auto checked = validate_halvo_product(edit.product); !checked) return checked;
        // A mapping the product already had may stay after its adapter stopped reporting it.
        std::set<MutationAdapterProduct> kept;
        for (const auto& m : stored->second.mappings) kept.insert(mutation_adapter_product(m));
        for (const auto& m : edit.product.mappings) {
            const auto source = mutation_adapter_product(m);
            if (!kept.contains(source) && !known_sources.contains(source))
                return Err(product_catalog_error("unknownSource"));
        }
        // Copied before the move on the next line, which would otherwise leave nothing to record.
        // The stored product is replaced only here, after the last check.
        changed.push_back(edit.product);
        stored->second = std::move(edit.product);
        return {};
    }

    Result<void> apply(HalvoProductDelete& edit) {
        const auto stored = products.find(edit.expected.id);
        if (stored == products.end() || !mutation_same_product(stored->second, edit.expected))
            return Err(product_catalog_error("staleEdit"));
        products.erase(stored);
        return {};
    }
};

// An update is known by its expected id, as the ids of its two products are not compared until
// apply runs.
const std::string& mutation_edited_id(const HalvoProductEdit& edit) {
    if (const auto* create = std::get_if<HalvoProductCreate>(&edit)) return create->product.id;
    if (const auto* update = std::get_if<HalvoProductUpdate>(&edit)) return update->expected.id;
    return std::get<HalvoProductDelete>(edit).expected.id;
}

// Moves the stored contracts that a changed product covers to the end of the retired ones.
void retire_covered_contracts(HalvoContractsFile& catalog,
                              const std::vector<HalvoProduct>& changed) {
    if (changed.empty()) return;
    CatalogIdViewSet changed_ids;
    ProductSourceViewSet changed_sources;
    for (const auto& product : changed) {
        changed_ids.insert(product.id);
        for (const auto& m : product.mappings) changed_sources.insert(mutation_adapter_product(m));
    }
    std::vector<HalvoContract> kept;
    for (auto& contract : catalog.contracts) {
        const std::string_view id = contract.id;
        // The part before the last backslash is taken as the product id: "A\B\C" gives "A\B". An
        // id without a backslash can be covered only through its mappings.
        const auto split = id.rfind('\\');
        bool covered = split != std::string_view::npos && changed_ids.contains(id.substr(0, split));
        for (const auto& m : contract.mappings)
            covered = covered || changed_sources.contains(
                                     {m.adapter_type, m.adapter_exchange_name, m.product_name});
        (covered ? catalog.retired_contracts : kept).push_back(std::move(contract));
    }
    catalog.contracts = std::move(kept);
}

}  // namespace

Result<HalvoContractsFile> apply_mutation_to_catalog(HalvoContractsFile catalog,
                                                     const std::vector<ContractSourceRecord>& rows,
                                                     HalvoProductMutation mutation) {
    if (auto* set = std::get_if<HalvoSetDisplayFormats>(&mutation)) {
        if (set->expected != catalog.display_formats)
            return Err(product_catalog_error("staleEdit"));
        if (!display_formats_valid(set->formats))
            return Err(product_catalog_error("invalidDisplayFormat"));
        catalog.display_formats = set->formats;
        return catalog;
    }
    std::vector<HalvoProductEdit> edits;
    if (auto* batch = std::get_if<HalvoProductBatch>(&mutation)) {
        if (batch->changes.empty() || batch->changes.size() > kMaxProductEdits)
            return Err(product_catalog_error("batchLimit"));
        edits = std::move(batch->changes);
    } else {
        // A single edit becomes a list of one and so meets the same checks as a batch. The two
        // excluded alternatives were handled above, but the lambda must still compile for them.
        std::visit(
            [&edits](auto& edit) {
                using Edit = std::decay_t<decltype(edit)>;
                if constexpr (!std::is_same_v<Edit, HalvoProductBatch> &&
                              !std::is_same_v<Edit, HalvoSetDisplayFormats>)
                    edits.emplace_back(std::move(edit));
            },
            mutation);
    }

    MutationWalk walk;
    for (auto& product : catalog.products) {
        std::string id = product.id;
        walk.products.emplace(std::move(id), std::move(product));
    }
    walk.known_sources.reserve(rows.size());
    for (const auto& row : rows)
        walk.known_sources.emplace(row.adapter_type, row.adapter_exchange_name, row.product_name);
    for (auto& edit : edits) {
        // One id may appear once per mutation, whatever the kinds of edit: deleting "A" and
        // creating "A" again in the same batch is refused.
        if (!walk.edited_ids.insert(mutation_edited_id(edit)).second)
            return Err(product_catalog_error("invalidRequest"));
        auto applied = std::visit([&walk](auto& e) { return walk.apply(e); }, edit);
        if (!applied) return Err(std::move(applied).error());
    }

    catalog.products.clear();
    catalog.products.reserve(walk.products.size());
    for (auto& [id, product] : walk.products) catalog.products.push_back(std::move(product));
    // Checked after the last edit, not along the way, so that a batch may move a source from one
    // product to another in either order.
    if (auto checked = validate_halvo_products(catalog.products); !checked)
        return Err(std::move(checked).error());
    retire_covered_contracts(catalog, walk.changed);
    return catalog;
}

}  // namespace ozmira_halvo::domain::metadata_dm
