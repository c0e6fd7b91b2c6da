// The two catalogue files of a user: "halvo_contracts.json" (`HalvoContractsFile`) and
// "contract_sources.json" (`ContractSourcesFile`).
#pragma once

#include <vector>

#include "domain/metadata_dm/contract_maturity_dm.hpp"
#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::metadata_dm {

// The own catalogue. Every member may be missing (an empty object is the empty catalogue with the
// default display formats); a member of another name is refused. All four are always written.
struct HalvoContractsFile {
    std::vector<HalvoContract> contracts;  // of the older hand-mapped form
    std::vector<HalvoProduct> products;
    ContractDisplayFormats display_formats;
    std::vector<HalvoContract> retired_contracts;  // in the order of retirement

    friend bool operator==(const HalvoContractsFile&, const HalvoContractsFile&) = default;
};

// The discovered contract sources, sorted and each once (the merge keeps them so).
struct ContractSourcesFile {
    std::vector<ContractSourceRecord> records;

    friend bool operator==(const ContractSourcesFile&, const ContractSourcesFile&) = default;
};

}  // namespace ozmira_halvo::domain::metadata_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoContractsFile> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoContractsFile;
    static constexpr auto decl =
        record<T>("HalvoContractsFile")
            .deny_unknown_members()
            .members(field("contracts", &T::contracts).defaulted(),
                     field("products", &T::products).defaulted(),
                     field("display_formats", &T::display_formats).defaulted(),
                     field("retired_contracts", &T::retired_contracts).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractSourcesFile> {
    using T = ozmira_halvo::domain::metadata_dm::ContractSourcesFile;
    static constexpr auto decl =
        record<T>("ContractSourcesFile").members(field("records", &T::records).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::HalvoContractsFile);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ContractSourcesFile);
