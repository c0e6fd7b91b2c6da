// The own catalogue's contracts, the contract sources that adapter instances discovered, and how a
// discovered source finds the stored catalogue contract that maps it.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::domain::metadata_dm {

// Ordered by its five members in order, each text byte by byte.
struct ContractSourceMapping {
    std::string adapter_type;
    std::string adapter_exchange_name;
    std::string product_name;
    std::string term;  // the contract's term as the adapter reports it
    std::string native_code;

    friend auto operator<=>(const ContractSourceMapping&, const ContractSourceMapping&) = default;
};

// What identifies an adapter contract against the catalogue: a mapping without its "term", so a
// stored mapping still matches a source whose adapter now spells the term otherwise.
struct ContractSourceKey {
    std::string_view adapter_type;
    std::string_view adapter_exchange_name;
    std::string_view product_name;
    std::string_view native_code;

    friend auto operator<=>(const ContractSourceKey&, const ContractSourceKey&) = default;
};

// A view into `mapping`, valid while it lives.
ContractSourceKey contract_source_key(const ContractSourceMapping& mapping);

struct HalvoContract {
    std::string id;  // "<exchange>\<product>\<term>"
    std::vector<ContractSourceMapping> mappings;

    friend bool operator==(const HalvoContract&, const HalvoContract&) = default;
};

// A native contract discovered from a connected adapter, and the catalogue contract it belongs to
// (none: the source is unmapped). Only ever sent to the front end.
struct ResolvedContractSource {
    ContractSourceMapping source;
    std::optional<std::string> halvo_contract_id;
    friend bool operator==(const ResolvedContractSource&, const ResolvedContractSource&) = default;
};

// One contract as one adapter instance reported it: a row of "contract_sources.json". Rows are
// ordered by their six members in order, each text byte by byte (a prefix sorts first).
struct ContractSourceRecord {
    std::string adapter_type;
    std::string adapter_instance_id;
    std::string adapter_exchange_name;
    std::string product_name;
    std::string term;
    std::string native_code;

    friend auto operator<=>(const ContractSourceRecord&, const ContractSourceRecord&) = default;
};

// The row's mapping: every member but the adapter instance, which a mapping never names.
ContractSourceMapping to_source_mapping(const ContractSourceRecord& row);

// One resolved source per distinct mapping of `rows`, ascending (the same contract seen through
// several instances of one adapter kind is one source), each with the id of the stored contract
// holding a mapping of the same `contract_source_key`, or none.
std::vector<ResolvedContractSource> resolve_contract_sources(
    const std::vector<ContractSourceRecord>& rows, const std::vector<HalvoContract>& contracts);

// A stored contract's id: exchange, product and a six-digit year and month, joined by backslashes;
// the first two parts as in a product id, the year not 0000, the month 01 to 12 ("invalidId").
ozmira_shared::Result<void> validate_halvo_contract_id(std::string_view id);

// The id, then each mapping in order: its five texts ("invalidMapping"), and an adapter type an
// earlier mapping has ("duplicateAdapter").
ozmira_shared::Result<void> validate_halvo_contract(const HalvoContract& contract);

// Each contract in order: its own checks, an id an earlier contract has ("duplicateId"), then a
// `contract_source_key` mapped before anywhere in the list ("sourceConflict").
ozmira_shared::Result<void> validate_halvo_contracts(const std::vector<HalvoContract>& contracts);

}  // namespace ozmira_halvo::domain::metadata_dm

// The catalogue records refuse members of other names; a source row skips them.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractSourceMapping> {
    using T = ozmira_halvo::domain::metadata_dm::ContractSourceMapping;
    static constexpr auto decl =
        record<T>("ContractSourceMapping")
            .doc(" Adapter-native identity shared by all instances of that adapter type.")
            .declared_in("ozmira_halvo::domain::metadata_dm::halvo_contract_dm")
            .deny_unknown_members()
            .members(field("adapter_type", &T::adapter_type),
                     field("adapter_exchange_name", &T::adapter_exchange_name),
                     field("product_name", &T::product_name), field("term", &T::term),
                     field("native_code", &T::native_code));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::HalvoContract> {
    using T = ozmira_halvo::domain::metadata_dm::HalvoContract;
    static constexpr auto decl =
        record<T>("HalvoContract")
            .declared_in("ozmira_halvo::domain::metadata_dm::halvo_contract_dm")
            .deny_unknown_members()
            .members(field("id", &T::id), field("mappings", &T::mappings));
};

// "halvo_contract_id" is always written, null when the source is unmapped.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ResolvedContractSource> {
    using T = ozmira_halvo::domain::metadata_dm::ResolvedContractSource;
    static constexpr auto decl =
        record<T>("ResolvedContractSource")
            .doc(
                " Effective identity for one source choice. A mapped choice uses its Halvo\n"
                " ID; an unmapped choice keeps the complete original adapter identity.\n"
                " This relationship performs no adapter or connection switching.")
            .declared_in("ozmira_halvo::domain::metadata_dm::halvo_contract_dm")
            .deny_unknown_members()
            .members(field("source", &T::source),
                     field("halvo_contract_id", &T::halvo_contract_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractSourceRecord> {
    using T = ozmira_halvo::domain::metadata_dm::ContractSourceRecord;
    static constexpr auto decl =
        record<T>("ContractSourceRecord")
            .members(field("adapter_type", &T::adapter_type),
                     field("adapter_instance_id", &T::adapter_instance_id),
                     field("adapter_exchange_name", &T::adapter_exchange_name),
                     field("product_name", &T::product_name), field("term", &T::term),
                     field("native_code", &T::native_code));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ContractSourceMapping);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::HalvoContract);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ResolvedContractSource);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ContractSourceRecord);
