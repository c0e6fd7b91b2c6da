/*
 * Reads an optional contract selection from call arguments and resolves a selection to the source
 * mapping of one adapter type. Reading checks the variant's tag before the shared reader sees the
 * value. Resolving takes a candidate from the chosen catalogue contract or from the chosen native
 * source, and both paths then meet in one ambiguity check against the discovered sources. The
 * inputs are left unchanged, and each refusal in resolving carries its own error code.
 */
#include "domain/metadata_dm/contract_selection_dm.hpp"

#include <set>

#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::metadata_dm::ContractSelection);

namespace ozmira_halvo::domain::metadata_dm {

namespace {

// The shared reader of internally tagged unions also takes a variant's position as its tag; a
// page names the variant, so `{"kind": 1}` is some other sender's record, never a catalogue
// selection. The reader is left as it is for its other records; the selection's tag is checked
// here before it reads.
bool selection_tag_is_named(const ozmira_shared::codec::Value& selection) {
    // Walks the members instead of looking one up, so every member named "kind" is tested, even a
    // repeated one.
    if (selection.is_object()) {
        for (const auto& [key, value] : selection.as_object())
            if (key == "kind" && !value.is_string()) return false;
        return true;
    }
    // In the array form the first element is the tag. An empty array passes here and is left to
    // the reader.
    if (selection.is_array()) {
        const auto& elements = selection.as_array();
        return elements.empty() || elements.front().is_string();
    }
    return true;
}

}  // namespace

ozmira_shared::Result<std::optional<ContractSelection>, ozmira_shared::codec::Error>
deserialize_contract_selection(const ozmira_shared::codec::Value& args, std::string_view name) {
    // Arguments that are no object, a missing member and a null all count as "no selection", which
    // is a success with an empty optional.
    const auto* member = args.is_object() ? args.find(name) : nullptr;
    if (!member || member->is_null()) return std::optional<ContractSelection>{};
    if (!selection_tag_is_named(*member))
        return ozmira_shared::Err(ozmira_shared::codec::Error{
            ozmira_shared::codec::ErrorKind::invalid_type,
            "invalid type: a tag that is not a string, expected the variant's name \"native\" or "
            "\"halvo\" of internally tagged enum ContractSelection",
            0, 0});
    auto read = ozmira_shared::codec::read_value<ContractSelection>(*member);
    if (!read) return ozmira_shared::Err(std::move(read).error());
    return std::optional<ContractSelection>(std::move(*read));
}

ozmira_shared::Result<ContractSourceMapping> resolve_contract_selection(
    std::span<const HalvoContract> contracts, std::span<const ResolvedContractSource> sources,
    const ContractSelection& selection, std::string_view adapter_type) {
    using ozmira_shared::Err;
    ContractSourceMapping candidate;
    if (const auto* halvo = std::get_if<HalvoContractSelection>(&selection)) {
        const HalvoContract* contract = nullptr;
        // The first contract with the id is taken, and below it the first mapping of the adapter
        // type; a later duplicate of either is not considered.
        for (const auto& c : contracts) {
            if (c.id == halvo->halvo_contract_id) {
                contract = &c;
                break;
            }
        }
        if (!contract) return Err(product_catalog_error("staleEdit"));
        const ContractSourceMapping* mapping = nullptr;
        for (const auto& m : contract->mappings) {
            if (m.adapter_type == adapter_type) {
                mapping = &m;
                break;
            }
        }
        if (!mapping) return Err(product_catalog_error("unmappedAdapter"));
        candidate = *mapping;
    } else {
        const auto& source = std::get<NativeContractSelection>(selection).source;
        // Tested before the search, so a source of another adapter type reports "adapterMismatch"
        // whether or not it was discovered.
        if (source.adapter_type != adapter_type)
            return Err(product_catalog_error("adapterMismatch"));
        bool known = false;
        for (const auto& s : sources) known = known || s.source == source;
        if (!known) return Err(product_catalog_error("unknownSource"));
        candidate = source;
    }
    // Collects the distinct native codes of the sources that agree with the candidate in the four
    // compared fields. The views point into `sources`, which outlives the set.
    std::set<std::string_view> native_codes;
    for (const auto& s : sources) {
        const auto& src = s.source;
        if (src.adapter_type == candidate.adapter_type &&
            src.adapter_exchange_name == candidate.adapter_exchange_name &&
            src.product_name == candidate.product_name && src.term == candidate.term)
            native_codes.insert(src.native_code);
    }
    // Codes "A" and "A" count once and pass, while "A" and "B" are refused. No match at all passes
    // too, so a catalogue mapping resolves even when its source is not among the discovered ones.
    if (native_codes.size() >= 2) return Err(product_catalog_error("ambiguousSource"));
    return candidate;
}

}  // namespace ozmira_halvo::domain::metadata_dm
