// The resolved-contract cache of one CQG session: every CQG contract the session has learned, by
// its CQG contract id and by every text it was looked up or cached under. The session runtime owns
// the maps and lends them to the operations that write them (services/session/contract_cache) and
// to the mappings that read them; there is no lock, everything runs on the session's task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaro::adapters::cqg::domain::metadata {

// One cached contract, a plain value.
struct CqgResolvedContract {
    // Segments joined by a backslash (for a future: exchange, product, YYYYMM); a contract with no
    // canonical identity yet has the fallback "CQG\<contract id>".
    std::string canonical_symbol;
    std::string cqg_symbol;
    std::string title;  // empty when CQG sent none
    double correct_price_scale = 0.0;
    double tick_size = 0.0;
    std::uint32_t cqg_contract_id = 0;
    std::uint32_t display_price_scale = 0;

    friend bool operator==(const CqgResolvedContract&, const CqgResolvedContract&) = default;
};

// Exact byte keys, looked up by view without a copy.
struct CqgSymbolKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

using CqgContractsBySymbol =
    std::unordered_map<std::string, CqgResolvedContract, CqgSymbolKeyHash, std::equal_to<>>;
using CqgContractsById = std::unordered_map<std::uint32_t, CqgResolvedContract>;

// The session's two maps. Iteration order means nothing: whatever lists their contents sorts it.
struct CqgContractCache {
    CqgContractsBySymbol contracts_by_symbol;  // lookup texts and canonical symbols
    CqgContractsById contracts_by_id;          // one entry per id, the latest record
};

}  // namespace tessaro::adapters::cqg::domain::metadata
