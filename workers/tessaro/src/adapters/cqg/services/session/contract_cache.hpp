// Writing the session's resolved-contract cache, reading CQG's answer to one symbol resolution
// request, and preparing a batch of symbols to resolve. Pure over the values the session runtime
// owns and lends: no lock, no I/O beyond one debug line per cached contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/webapi/messages/envelopes.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::cqg::services::session {

using domain::metadata::CqgContractCache;
using domain::metadata::CqgContractsById;
using domain::metadata::CqgContractsBySymbol;
using domain::metadata::CqgResolvedContract;

inline constexpr std::string_view kContractCacheTarget =
    "tessaro::adapters::cqg::services::session::contract_cache";

// Stores `contract` under its id, under `lookup_text` and under its canonical symbol, and returns
// the record as stored. A contract id keeps the first real canonical symbol it was cached with:
// the incoming symbol stands only when the cached one is a fallback ("CQG" prefix, any ASCII case)
// and the incoming prefix is neither empty nor "CQG". Entries under other texts stay as they were.
CqgResolvedContract cache_resolved_cqg_contract(CqgContractsBySymbol& contracts_by_symbol,
                                                CqgContractsById& contracts_by_id,
                                                std::string_view lookup_text,
                                                CqgResolvedContract contract);

// The answer to one symbol resolution request has not arrived in this server message.
struct CqgResolutionNotReady {
    friend bool operator==(CqgResolutionNotReady, CqgResolutionNotReady) = default;
};

using CqgSymbolResolution =
    std::variant<CqgResolutionNotReady, ozmira_shared::error::ApiError, CqgResolvedContract>;

// Reads the first report of `request_id` among the message's information reports: a failure
// status (100 and above) or a deleted contract is an "MD2104" error; a success without its body is
// not ready yet; otherwise the contract, under `requested_symbol` as its canonical symbol.
CqgSymbolResolution read_cqg_symbol_resolution_result(const webapi::ServerMsg& message,
                                                      std::uint32_t request_id,
                                                      std::string_view requested_symbol);

// One canonical symbol of a batch still being resolved.
struct PendingCqgSymbol {
    std::string symbol;
    std::vector<std::string> candidates;  // the CQG symbols to try, never empty
    std::optional<ozmira_shared::error::ApiError> last_error;
    std::size_t candidate_index = 0;  // the candidate to try next

    friend bool operator==(const PendingCqgSymbol&, const PendingCqgSymbol&) = default;
};

// The CQG symbols to try for one canonical symbol, possibly none.
using CqgCandidateBuilder = std::function<std::vector<std::string>(std::string_view)>;

// One entry per requested symbol, in order; the first symbol without candidates ends the
// preparation with "MD2104.noCandidates" and the symbols after it are not examined.
ozmira_shared::Result<std::vector<PendingCqgSymbol>, ozmira_shared::error::ApiError>
prepare_cqg_symbol_candidates(const std::vector<std::string>& requested_symbols,
                              const CqgCandidateBuilder& build_candidates);

// The text before the first backslash, or the whole text.
std::string_view canonical_symbol_prefix(std::string_view canonical_symbol) noexcept;

// A canonical symbol whose prefix is "CQG" in any ASCII case: a contract without canonical
// identity yet.
bool is_fallback_canonical_symbol(std::string_view canonical_symbol) noexcept;

}  // namespace tessaro::adapters::cqg::services::session
