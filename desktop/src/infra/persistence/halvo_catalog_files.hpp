// The user's two catalogue files: "halvo_contracts.json", the own catalogue, checked whenever it
// is loaded or saved and changed only by a mutation that passes every check; and
// "contract_sources.json", the discovered contract sources (written by
// `merge_contract_sources`).
//
// Blocking file input and output: run on the blocking pool, one load or mutation of a user's
// catalogue at a time (the catalogue services serialise them).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "domain/metadata_dm/halvo_catalog_view_dm.hpp"
#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence {

// <config>/<user>/halvo_contracts.json and <config>/<user>/contract_sources.json.
ozmira_shared::Result<std::filesystem::path> halvo_catalog_file_path(const AppPaths& paths,
                                                                     std::string_view user_name);
ozmira_shared::Result<std::filesystem::path> contract_sources_file_path(const AppPaths& paths,
                                                                        std::string_view user_name);

// The stored catalogue, none when there is no file, or the load's PV error, or the first failing
// check of its contracts, then its products, then its display formats ("PC0001" keys; the file
// stays as it is). Retired contracts are not checked.
ozmira_shared::Result<std::optional<domain::metadata_dm::HalvoContractsFile>>
load_catalog_file_checked(const std::filesystem::path& path);

// The same checks, then the atomic save; nothing is written when a check fails.
ozmira_shared::Result<void> save_catalog_file_checked(
    const std::filesystem::path& path, const domain::metadata_dm::HalvoContractsFile& catalog);

// The rows of the contract source file at `path`, none when there is no file, or its PV error.
ozmira_shared::Result<std::vector<domain::metadata_dm::ContractSourceRecord>>
load_contract_source_rows(const std::filesystem::path& path);

// Applies `mutation` to the catalogue at `path` (the empty catalogue with the default display
// formats when there is none) against the discovered `rows`, and stores the result: the catalogue
// as written, or the load's, a check's or the save's error with the file unchanged.
ozmira_shared::Result<domain::metadata_dm::HalvoContractsFile> apply_product_mutation(
    const std::filesystem::path& path,
    const std::vector<domain::metadata_dm::ContractSourceRecord>& rows,
    domain::metadata_dm::HalvoProductMutation mutation);

// The catalogue view of the two files: the source rows (their load's error ends the call, a
// pending mutation dropped unapplied), the checked catalogue or `mutation` applied and stored, the
// rows resolved against the stored contracts, the contracts the products derive from them; the
// stored contracts in stored order then the derived ones, labelled where their id names a
// product. No snapshots, no retired contracts. Reads both files on every call.
ozmira_shared::Result<domain::metadata_dm::HalvoContractCatalog> load_halvo_catalog(
    const std::filesystem::path& catalog_path, const std::filesystem::path& sources_path,
    std::optional<domain::metadata_dm::HalvoProductMutation> mutation);

// load_halvo_catalog over the two files of the user folder `user_name`.
ozmira_shared::Result<domain::metadata_dm::HalvoContractCatalog> load_user_halvo_catalog(
    const AppPaths& paths, std::string_view user_name,
    std::optional<domain::metadata_dm::HalvoProductMutation> mutation);

}  // namespace ozmira_halvo::infra::persistence
