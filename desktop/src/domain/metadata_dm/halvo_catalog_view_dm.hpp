// The catalogue view: everything a page shows, edits and picks from of the user's own catalogue,
// as the file store builds it from the two catalogue files. Sent as
// `dtos::metadata_dtos::HalvoContractCatalog`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/metadata_dm/contract_maturity_dm.hpp"
#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "domain/metadata_dm/metadata_snapshot_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::metadata_dm {

// Only written; its member order is its written order.
struct HalvoContractCatalog {
    // Attached by the catalogue services; none from the load (then left out of the written form).
    std::optional<std::vector<MetadataSnapshot>> metadata_catalogues;
    std::vector<HalvoProduct> products;
    ContractDisplayFormats display_formats;
    // The first `legacy_contract_count` entries of `contracts` are the catalogue file's stored
    // contracts; the derived ones follow.
    std::uint32_t legacy_contract_count = 0;
    std::map<std::string, std::string> contract_labels;  // by contract id, ascending by bytes
    std::vector<HalvoContract> contracts;
    std::vector<ResolvedContractSource> sources;

    friend bool operator==(const HalvoContractCatalog&, const HalvoContractCatalog&) = default;
};

}  // namespace ozmira_halvo::domain::metadata_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoContractCatalog> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoContractCatalog;
    static constexpr auto decl =
        record<T>("HalvoContractCatalog")
            .declared_in("ozmira_halvo::domain::metadata_dm::halvo_catalog_view_dm")
            .members(
                field("metadata_catalogues", &T::metadata_catalogues)
                    .omit_when_absent()
                    .doc(
                        " Loaded native products from the backend-selected, exact live providers."),
                field("products", &T::products), field("display_formats", &T::display_formats),
                field("legacy_contract_count", &T::legacy_contract_count),
                field("contract_labels", &T::contract_labels)
                    .doc(" Display labels only; selections and routing always retain canonical "
                         "IDs."),
                field("contracts", &T::contracts),
                field("sources", &T::sources)
                    .doc(" Discovered choices, deduplicated across instances, with mapped Halvo\n"
                         " identity or the complete original adapter identity when unmapped."));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::HalvoContractCatalog);
