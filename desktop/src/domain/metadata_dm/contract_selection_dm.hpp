// The instrument a panel picked for an order: a contract native to one adapter type, or one of the
// own catalogue's contracts, which map to native contracts of several adapter types. Resolved
// against a snapshot of the catalogue to the one native contract the routing account's adapter
// trades.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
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

// Selected identity only. The account independently determines the order route.
// Tagged by "kind": "native" or "halvo".
struct ContractSelection : std::variant<NativeContractSelection, HalvoContractSelection> {
    using variant::variant;
};

// The selection named `name` in a command's arguments: none when the member is missing or null,
// else the whole selection or the reader's failure (a variant's foreign member is refused).
ozmira_shared::Result<std::optional<ContractSelection>, ozmira_shared::codec::Error>
deserialize_contract_selection(const ozmira_shared::codec::Value& args, std::string_view name);

// The native contract the adapter type `adapter_type` trades for the selection. A catalogue
// contract must exist ("PC0001.staleEdit") and map to that type ("PC0001.unmappedAdapter"); a
// native selection must be of that type ("PC0001.adapterMismatch") and equal a discovered source
// in all five members ("PC0001.unknownSource"). Discovered sources giving the same contract two
// native codes make it "PC0001.ambiguousSource".
// `contracts` and `sources` are those of the catalogue view.
ozmira_shared::Result<ContractSourceMapping> resolve_contract_selection(
    std::span<const HalvoContract> contracts, std::span<const ResolvedContractSource> sources,
    const ContractSelection& selection, std::string_view adapter_type);

}  // namespace ozmira_halvo::domain::metadata_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::NativeContractSelection> {
    using T = ozmira_halvo::domain::metadata_dm::NativeContractSelection;
    static constexpr auto decl = record<T>("NativeContractSelection")
                                     .serialized_name("variant ContractSelection::Native")
                                     .deny_unknown_members()
                                     .members(field("source", &T::source));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoContractSelection> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoContractSelection;
    static constexpr auto decl = record<T>("HalvoContractSelection")
                                     .serialized_name("variant ContractSelection::Halvo")
                                     .deny_unknown_members()
                                     .members(field("halvo_contract_id", &T::halvo_contract_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractSelection> {
    using T = ozmira_halvo::domain::metadata_dm::ContractSelection;
    static constexpr auto decl =
        internally_tagged<T>("ContractSelection", "kind", {"native", "halvo"})
            .doc(" Selected identity only. The account independently determines the order route.");
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ContractSelection);
