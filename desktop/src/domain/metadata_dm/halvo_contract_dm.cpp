#include "domain/metadata_dm/halvo_contract_dm.hpp"

#include <map>
#include <set>
#include <utility>

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ContractSourceMapping);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::HalvoContract);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ResolvedContractSource);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ContractSourceRecord);

namespace ozmira_halvo::domain::metadata_dm {

ContractSourceKey contract_source_key(const ContractSourceMapping& mapping) {
    return {mapping.adapter_type, mapping.adapter_exchange_name, mapping.product_name,
            mapping.native_code};
}

ContractSourceMapping to_source_mapping(const ContractSourceRecord& row) {
    return {row.adapter_type, row.adapter_exchange_name, row.product_name, row.term,
            row.native_code};
}

std::vector<ResolvedContractSource> resolve_contract_sources(
    const std::vector<ContractSourceRecord>& rows, const std::vector<HalvoContract>& contracts) {
    std::set<ContractSourceMapping> discovered;
    for (const auto& row : rows) discovered.insert(to_source_mapping(row));

    // A validated catalogue holds each key once; otherwise the first contract holding it decides.
    std::map<ContractSourceKey, const std::string*> stored_ids;
    for (const auto& contract : contracts)
        for (const auto& mapping : contract.mappings)
            stored_ids.try_emplace(contract_source_key(mapping), &contract.id);

    std::vector<ResolvedContractSource> resolved;
    resolved.reserve(discovered.size());
    while (!discovered.empty()) {
        auto node = discovered.extract(discovered.begin());
        std::optional<std::string> id;
        if (auto it = stored_ids.find(contract_source_key(node.value())); it != stored_ids.end())
            id = *it->second;
        resolved.push_back({std::move(node.value()), std::move(id)});
    }
    return resolved;
}

}  // namespace ozmira_halvo::domain::metadata_dm
