/*
 * Reduces the rows that adapter instances reported to distinct sources in ascending order, joins
 * each to the stored contract that maps it, and checks stored contracts. The join and the list
 * check both identify a mapping by the same four texts, without the term, so a list that passes
 * the check gives each source at most one contract. The checks nest from list to contract to id
 * and stop at the first failure. Lookup keys are views into the caller's vectors, so those must
 * not change during a call.
 */
#include "domain/metadata_dm/halvo_contract_dm.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "domain/metadata_dm/catalog_source_sets_dm.hpp"
#include "domain/metadata_dm/catalog_text_rules_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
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

// Sorts by merging runs, drops equal neighbours, then looks each remaining source up by its key.
// Rows in any order give the same result; their order only decides how many merge passes are
// needed.
std::vector<ResolvedContractSource> resolve_contract_sources(
    const std::vector<ContractSourceRecord>& rows, const std::vector<HalvoContract>& contracts) {
    // The rows are ordered by their views, and only the distinct ones are copied: a source seen
    // through several instances (most of a large file) costs a comparison, not five strings.
    using RowMapping = std::tuple<std::string_view, std::string_view, std::string_view,
                                  std::string_view, std::string_view>;
    // The instance id is left out, so rows of two instances for one contract compare equal.
    const auto mapping_of = [](const ContractSourceRecord* row) {
        return RowMapping{row->adapter_type, row->adapter_exchange_name, row->product_name,
                          row->term, row->native_code};
    };
    const auto before = [&](const auto* a, const auto* b) { return mapping_of(a) < mapping_of(b); };
    // The file holds its rows ascending, so the rows of each adapter instance are already a run
    // in this order: the runs are merged, a few passes instead of a whole sort.
    std::vector<const ContractSourceRecord*> ordered;
    ordered.reserve(rows.size());
    std::vector<std::size_t> run_starts;
    for (const auto& row : rows) {
        // A row smaller than the one before it opens a new run; an equal row stays in the current
        // run. Mappings B, D, A, C give the starts 0 and 2.
        if (ordered.empty() || before(&row, ordered.back())) run_starts.push_back(ordered.size());
        ordered.push_back(&row);
    }
    // The closing end makes run i span run_starts[i] to run_starts[i + 1]. With no rows the list
    // is just {0}, and the merge loop is skipped.
    run_starts.push_back(ordered.size());
    // More than two boundaries mean at least two runs. Each pass merges neighbouring pairs: {0, 3,
    // 5, 9} becomes {0, 5, 9}, then {0, 9}.
    while (run_starts.size() > 2) {
        std::vector<std::size_t> merged{0};
        for (std::size_t i = 2; i < run_starts.size(); i += 2) {
            std::inplace_merge(ordered.begin() + static_cast<std::ptrdiff_t>(run_starts[i - 2]),
                               ordered.begin() + static_cast<std::ptrdiff_t>(run_starts[i - 1]),
                               ordered.begin() + static_cast<std::ptrdiff_t>(run_starts[i]),
                               before);
            merged.push_back(run_starts[i]);
        }
        // An even number of boundaries means an odd number of runs, so the last run had no
        // partner. Its end is carried over, or its rows would drop out of the later merges.
        if (run_starts.size() % 2 == 0) merged.push_back(run_starts.back());
        run_starts = std::move(merged);
    }
    // std::unique only removes neighbours, so the order must be complete by now. The term counts
    // here: rows that differ only in term stay separate sources, though both find the same stored
    // contract.
    ordered.erase(
        std::unique(ordered.begin(), ordered.end(),
                    [&](const auto* a, const auto* b) { return mapping_of(a) == mapping_of(b); }),
        ordered.end());

    // A validated catalogue holds each key once; otherwise the first contract holding it decides.
    using SourceKeyView =
        std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>;
    const auto key_view = [](const ContractSourceMapping& m) {
        return SourceKeyView{m.adapter_type, m.adapter_exchange_name, m.product_name,
                             m.native_code};
    };
    // Keys and id pointers refer into `contracts`, so nothing is copied until a match is found.
    std::unordered_map<SourceKeyView, const std::string*, CatalogViewHash> stored_ids;
    stored_ids.reserve(contracts.size());
    for (const auto& contract : contracts)
        for (const auto& mapping : contract.mappings)
            stored_ids.try_emplace(key_view(mapping), &contract.id);

    std::vector<ResolvedContractSource> resolved;
    resolved.reserve(ordered.size());
    for (const auto* row : ordered) {
        auto mapping = to_source_mapping(*row);
        std::optional<std::string> id;
        // The lookup has to come before `mapping` is moved, because its key views that object's
        // strings.
        if (auto it = stored_ids.find(key_view(mapping)); it != stored_ids.end()) id = *it->second;
        resolved.push_back({std::move(mapping), std::move(id)});
    }
    return resolved;
}

ozmira_shared::Result<void> validate_halvo_contract_id(std::string_view id) {
    using ozmira_shared::Err;
    // Exactly two backslashes are required. "X\AB\202503" has them at 1 and 4, which leaves "X",
    // "AB" and "202503".
    const auto first = id.find('\\');
    const auto second = first == std::string_view::npos ? first : id.find('\\', first + 1);
    if (second == std::string_view::npos || id.find('\\', second + 1) != std::string_view::npos)
        return Err(product_catalog_error("invalidId"));
    const auto month = id.substr(second + 1);
    if (!catalog_id_part_valid(id.substr(0, first)) ||
        !catalog_id_part_valid(id.substr(first + 1, second - first - 1)) || month.size() != 6)
        return Err(product_catalog_error("invalidId"));
    for (char c : month)
        if (c < '0' || c > '9') return Err(product_catalog_error("invalidId"));
    // The length and digit checks above make these two reads and the arithmetic valid. "202513"
    // gives 13 and "202500" gives 0; both are refused.
    const int mm = (month[4] - '0') * 10 + (month[5] - '0');
    if (month.substr(0, 4) == "0000" || mm < 1 || mm > 12)
        return Err(product_catalog_error("invalidId"));
    return {};
}

// A contract without mappings passes.
ozmira_shared::Result<void> validate_halvo_contract(const HalvoContract& contract) {
    if (auto checked = validate_halvo_contract_id(contract.id); !checked) return checked;
    std::set<std::string_view> adapter_types;
    for (const auto& m : contract.mappings) {
        if (!catalog_adapter_type_valid(m.adapter_type) ||
            !catalog_mapping_text_valid(m.adapter_exchange_name) ||
            !catalog_mapping_text_valid(m.product_name) || !catalog_mapping_text_valid(m.term) ||
            !catalog_mapping_text_valid(m.native_code))
            return ozmira_shared::Err(product_catalog_error("invalidMapping"));
        // With one mapping per adapter type, a contract and an adapter type lead to at most one
        // native contract.
        if (!adapter_types.insert(m.adapter_type).second)
            return ozmira_shared::Err(product_catalog_error("duplicateAdapter"));
    }
    return {};
}

ozmira_shared::Result<void> validate_halvo_contracts(const std::vector<HalvoContract>& contracts) {
    CatalogIdViewSet ids;
    std::unordered_set<
        std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>,
        CatalogViewHash>
        keys;
    ids.reserve(contracts.size());
    // Only a size hint; contracts with more mappings make the set grow.
    keys.reserve(contracts.size() * 2);
    for (const auto& contract : contracts) {
        if (auto checked = validate_halvo_contract(contract); !checked) return checked;
        if (!ids.insert(contract.id).second)
            return ozmira_shared::Err(product_catalog_error("duplicateId"));
        // The term is not part of the key, so two mappings that differ only in term conflict.
        // Adapter types within one contract already differ, so a conflict is always with an
        // earlier contract.
        for (const auto& m : contract.mappings)
            if (!keys.emplace(m.adapter_type, m.adapter_exchange_name, m.product_name,
                              m.native_code)
                     .second)
                return ozmira_shared::Err(product_catalog_error("sourceConflict"));
    }
    return {};
}

}  // namespace ozmira_halvo::domain::metadata_dm
