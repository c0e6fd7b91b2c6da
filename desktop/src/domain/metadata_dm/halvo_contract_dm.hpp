// The own catalogue's contracts, and the contract sources that adapter instances discovered.
#pragma once

#include <compare>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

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

struct HalvoContract {
    std::string id;  // "<exchange>\<product>\<term>"
    std::vector<ContractSourceMapping> mappings;

    friend bool operator==(const HalvoContract&, const HalvoContract&) = default;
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

}  // namespace ozmira_halvo::domain::metadata_dm

// The catalogue records refuse members of other names; a source row skips them.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ContractSourceMapping> {
    using T = ozmira_halvo::domain::metadata_dm::ContractSourceMapping;
    static constexpr auto decl =
        record<T>("ContractSourceMapping")
            .doc(" Adapter-native identity shared by all instances of that adapter type.")
            .declared_at({"ozmira_halvo::domain::metadata_dm::halvo_contract_dm",
                          "domain/metadata_dm/halvo_contract_dm.hpp", 13, 1})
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
            .declared_at({"ozmira_halvo::domain::metadata_dm::halvo_contract_dm",
                          "domain/metadata_dm/halvo_contract_dm.hpp", 23, 1})
            .deny_unknown_members()
            .members(field("id", &T::id), field("mappings", &T::mappings));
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
