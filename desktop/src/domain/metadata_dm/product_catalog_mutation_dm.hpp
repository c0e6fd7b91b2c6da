// A catalogue mutation checked against the stored catalogue and the discovered contract sources,
// and applied: the whole mutation or nothing. Pure: the caller loads and stores the catalogue.
#pragma once

#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::domain::metadata_dm {

// The largest batch of product edits one mutation may hold.
inline constexpr std::size_t kMaxProductEdits = 2000;

// `catalog` changed by `mutation`, or the first failing check's "PC0001" error:
// - display formats: "staleEdit" unless `expected` is the stored pair, then
//   "invalidDisplayFormat";
// - edits (one edit is a batch of one): "batchLimit" unless 1 to kMaxProductEdits; then each edit
//   in order, an id edited twice being "invalidRequest"; a create checks the product, its mappings
//   against the discovered adapter products ("unknownSource") and its id ("duplicateId"); an
//   update keeps the id ("invalidProductId") and the kind ("invalidRequest") of an `expected`
//   equal to the stored product ("staleEdit"), and only mappings it adds must be discovered; a
//   delete's `expected` must be the stored product; then the products, ascending by id, are
//   checked together ("sourceConflict" for a source left mapped twice).
// The stored contracts of a created or updated product, by id or by a mapping of one of its
// adapter products, move to the end of the retired contracts in their order.
ozmira_shared::Result<HalvoContractsFile> apply_mutation_to_catalog(
    HalvoContractsFile catalog, const std::vector<ContractSourceRecord>& rows,
    HalvoProductMutation mutation);

}  // namespace ozmira_halvo::domain::metadata_dm
