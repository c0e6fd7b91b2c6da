// The instrument a panel picked for an order: a contract native to one adapter type, or one of the
// own catalogue's contracts, which map to native contracts of several adapter types. Resolved
// against a snapshot of the catalogue to the one native contract the routing account's adapter
// trades.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::domain::metadata_dm {

struct NativeContractSelection {
    ContractSourceMapping source;
    friend bool operator==(const NativeContractSelection&,
                           const NativeContractSelection&) = default;
};

struct HalvoContractSelection {
    std::string halvo_contract_id;
    friend bool operator==(const HalvoContractSelection&, const HalvoContractSelection&) = default;
};

// Tagged by "kind": "native" or "halvo".
struct ContractSelection : std::variant<NativeContractSelection, HalvoContractSelection> {
    using variant::variant;
};

// What resolving a selection, routing market data and checking provider choices read of the
// catalogue.
struct HalvoContractCatalog {
    std::vector<HalvoProduct> products;
    std::vector<HalvoContract> contracts;
    std::vector<ResolvedContractSource> sources;
};

// The native contract the adapter type `adapter_type` trades for the selection. A catalogue
// contract must exist ("PC0001.staleEdit") and map to that type ("PC0001.unmappedAdapter"); a
// native selection must be of that type ("PC0001.adapterMismatch") and equal a discovered source
// in all five members ("PC0001.unknownSource"). Discovered sources giving the same contract two
// native codes make it "PC0001.ambiguousSource".
ozmira_shared::Result<ContractSourceMapping> resolve_contract_selection(
    const HalvoContractCatalog& catalog, const ContractSelection& selection,
    std::string_view adapter_type);

}  // namespace ozmira_halvo::domain::metadata_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::NativeContractSelection> {
    using T = ozmira_halvo::domain::metadata_dm::NativeContractSelection;
    static constexpr auto decl =
        record<T>("NativeContractSelection").members(field("source", &T::source));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoContractSelection> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoContractSelection;
    static constexpr auto decl = record<T>("HalvoContractSelection")
                                     .members(field("halvo_contract_id", &T::halvo_contract_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractSelection> {
    using T = ozmira_halvo::domain::metadata_dm::ContractSelection;
    static constexpr auto decl =
        internally_tagged<T>("ContractSelection", "kind", {"native", "halvo"});
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ContractSelection);
