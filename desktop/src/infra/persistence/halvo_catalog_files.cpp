/*
 * Loads, checks, changes and saves the catalogue, and joins it with the discovered sources into
 * the view that callers get. A mutation takes the catalogue through load, change, check and save
 * before the view is built from the result; without one the stored catalogue is used directly.
 * Errors are handed up unchanged from the step that failed. Nothing is cached or locked here, so
 * the load and save of a mutation are separate steps that another writer could come between.
 */
#include "infra/persistence/halvo_catalog_files.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/metadata_dm/contract_maturity_dm.hpp"
#include "domain/metadata_dm/product_catalog_mutation_dm.hpp"
#include "infra/persistence/persistence.hpp"

namespace ozmira_halvo::infra::persistence {

namespace md = domain::metadata_dm;
using ozmira_shared::Err;
using ozmira_shared::Result;

namespace {

// Shared by load and save, so both hold a catalogue to the same rules. The first failing check
// decides the error, and later ones do not run.
Result<void> check_stored_catalog(const md::HalvoContractsFile& catalog) {
    if (auto checked = md::validate_halvo_contracts(catalog.contracts); !checked) return checked;
    if (auto checked = md::validate_halvo_products(catalog.products); !checked) return checked;
    if (!md::display_formats_valid(catalog.display_formats))
        return Err(md::product_catalog_error("invalidDisplayFormat"));
    return {};
}

}  // namespace

Result<std::filesystem::path> halvo_catalog_file_path(const AppPaths& paths,
                                                      std::string_view user_name) {
    return paths.app_config_subpath(user_name, "halvo_contracts.json");
}

Result<std::filesystem::path> contract_sources_file_path(const AppPaths& paths,
                                                         std::string_view user_name) {
    return paths.app_config_subpath(user_name, "contract_sources.json");
}

Result<std::optional<md::HalvoContractsFile>> load_catalog_file_checked(
    const std::filesystem::path& path) {
    auto loaded = load_json_or_backup<md::HalvoContractsFile>(path);
    if (!loaded) return Err(std::move(loaded).error());
    if (!*loaded) return std::optional<md::HalvoContractsFile>{};
    // The first `*` opens the result and the second the optional, which the line above has shown
    // to hold a catalogue.
    if (auto checked = check_stored_catalog(**loaded); !checked)
        return Err(std::move(checked).error());
    return std::move(*loaded);
}

Result<void> save_catalog_file_checked(const std::filesystem::path& path,
                                       const md::HalvoContractsFile& catalog) {
    if (auto checked = check_stored_catalog(catalog); !checked) return checked;
    return save_json_atomic(path, catalog);
}

Result<std::vector<md::ContractSourceRecord>> load_contract_source_rows(
    const std::filesystem::path& path) {
    auto loaded = load_json_or_backup<md::ContractSourcesFile>(path);
    if (!loaded) return Err(std::move(loaded).error());
    if (!*loaded) return std::vector<md::ContractSourceRecord>{};
    return std::move((*loaded)->records);
}

Result<md::HalvoContractsFile> apply_product_mutation(
    const std::filesystem::path& path, const std::vector<md::ContractSourceRecord>& rows,
    md::HalvoProductMutation mutation) {
    auto stored = load_catalog_file_checked(path);
    if (!stored) return Err(std::move(stored).error());
    auto changed = md::apply_mutation_to_catalog(
        *stored ? std::move(**stored) : md::HalvoContractsFile{}, rows, std::move(mutation));
    if (!changed) return Err(std::move(changed).error());
    // The save checks the whole changed catalogue, not just the product touched, before it writes.
    if (auto saved = save_catalog_file_checked(path, *changed); !saved)
        return Err(std::move(saved).error());
    return std::move(*changed);
}

Result<md::HalvoContractCatalog> load_halvo_catalog(
    const std::filesystem::path& catalog_path, const std::filesystem::path& sources_path,
    std::optional<md::HalvoProductMutation> mutation) {
    auto rows = load_contract_source_rows(sources_path);
    if (!rows) return Err(std::move(rows).error());

    md::HalvoContractsFile catalog;
    // No step after this branch returns an error, so a mutation that was stored is not then
    // reported as failed.
    if (mutation) {
        auto changed = apply_product_mutation(catalog_path, *rows, std::move(*mutation));
        if (!changed) return Err(std::move(changed).error());
        catalog = std::move(*changed);
    } else {
        auto stored = load_catalog_file_checked(catalog_path);
        if (!stored) return Err(std::move(stored).error());
        if (*stored) catalog = std::move(**stored);
    }

    md::HalvoContractCatalog view;
    // Resolving the sources and counting the stored contracts must both come before
    // `catalog.contracts` is moved into the view. With 3 stored and 2 derived contracts the count
    // is 3, the view holds 5, and the first 3 are the stored ones.
    view.sources = md::resolve_contract_sources(*rows, catalog.contracts);
    auto derived = md::derive_source_contracts(catalog.products, view.sources);

    view.legacy_contract_count = static_cast<std::uint32_t>(catalog.contracts.size());
    view.contracts = std::move(catalog.contracts);
    view.contracts.insert(view.contracts.end(), std::make_move_iterator(derived.begin()),
                          std::make_move_iterator(derived.end()));

    // The products move into the index for the labels and back out in their stored order; a
    // repeated id (which the checks refuse) stays where it stood, the first one labelling.
    std::vector<std::optional<md::HalvoProduct>> product_order;
    // One slot per product: an empty slot stands for a product now in the index, a filled one
    // holds a repeat. Ids b, a, b give the slots empty, empty, second b, and `indexed_ids` b, a,
    // which keeps the stored order that the sorted map loses.
    product_order.reserve(catalog.products.size());
    // These views point at the map's own keys, which stay put as other entries are added, so they
    // hold as long as no entry is erased.
    std::vector<std::string_view> indexed_ids;
    std::map<std::string, md::HalvoProduct, std::less<>> products_by_id;
    for (auto& product : catalog.products) {
        if (products_by_id.contains(product.id)) {
            product_order.emplace_back(std::move(product));
            continue;
        }
        // The key is copied from `product.id` before the product is moved into the entry, and the
        // view is taken from that copy.
        auto placed = products_by_id.try_emplace(product.id, std::move(product)).first;
        indexed_ids.push_back(placed->first);
        product_order.emplace_back();
    }
    for (const auto& contract : view.contracts) {
        if (auto label =
                md::contract_display_label(products_by_id, catalog.display_formats, contract.id))
            view.contract_labels.emplace(contract.id, std::move(label->second));
    }

    view.products.reserve(product_order.size());
    // Each empty slot was added together with one id, so the iterator advances once per empty slot
    // and cannot pass the end.
    auto next_indexed = indexed_ids.begin();
    for (auto& kept : product_order) {
        if (kept) {
            view.products.push_back(std::move(*kept));
            continue;
        }
        // The lookup cannot miss, as the id is a key of this map. Moving the product out leaves
        // its key intact for the views.
        auto found = products_by_id.find(*next_indexed++);
        view.products.push_back(std::move(found->second));
    }
    view.display_formats = catalog.display_formats;
    return view;
}

Result<md::HalvoContractCatalog> load_user_halvo_catalog(
    const AppPaths& paths, std::string_view user_name,
    std::optional<md::HalvoProductMutation> mutation) {
    // Both paths are worked out before either file is touched, so a failure here leaves the
    // mutation unapplied.
    auto catalog_path = halvo_catalog_file_path(paths, user_name);
    if (!catalog_path) return Err(std::move(catalog_path).error());
    auto sources_path = contract_sources_file_path(paths, user_name);
    if (!sources_path) return Err(std::move(sources_path).error());
    return load_halvo_catalog(*catalog_path, *sources_path, std::move(mutation));
}

}  // namespace ozmira_halvo::infra::persistence
