// CQG values as the system's canonical texts, shared by the order, fill and market-data mappings:
// the canonical contract id of a CQG contract and its parts, a contract's CQG symbol, and the text
// of a protobuf timestamp. Pure; the contract cache is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/webapi/messages/common.hpp"
#include "adapters/cqg/webapi/messages/contract_metadata.hpp"

namespace tessaro::adapters::cqg::domain::orders {

// The canonical contract id (exchange\name\YYYYMM) of a CQG contract: the cached one; else one
// derived from the metadata's symbol (a YYYYMM or month-code suffix after the root) with the
// exchange most cached contracts of that root carry (a "cqg" one last, then the instrument group
// name); else "CQG\<id>".
std::string canonical_cqg_contract_id(std::uint32_t contract_id,
                                      const metadata::CqgContractsById& contracts_by_id,
                                      const webapi::ContractMetadata* metadata);

// The three backslash-separated parts of a canonical contract id; a missing or empty part is
// absent and further parts are ignored. (The two-piece split_canonical_symbol of the contract
// cache trims its pieces and is another rule.)
struct CanonicalContractIdParts {
    std::optional<std::string> exchange;
    std::optional<std::string> contract_name;
    std::optional<std::string> contract_date;

    friend bool operator==(const CanonicalContractIdParts&,
                           const CanonicalContractIdParts&) = default;
};

CanonicalContractIdParts split_canonical_contract_id(std::string_view canonical_contract_id);

// The contract symbol when present and not empty, else the dialect symbol when not empty.
std::optional<std::string> cqg_contract_symbol(const webapi::ContractMetadata& metadata);

// RFC 3339 in UTC with "Z", the fraction of the second only when not zero and without trailing
// zeros ("2025-03-14T09:30:05.25Z"); nanoseconds out of range are carried into the seconds. None
// for an absent timestamp and for instants outside the years -9999 to 9999.
std::optional<std::string> cqg_timestamp_text(const webapi::Timestamp* timestamp);

// The same text of an instant given as seconds and nanoseconds 0 to 999,999,999 (no range check),
// appended to `out` (whose room a caller rewriting one text per update keeps).
void append_utc_instant_text(std::string& out, std::int64_t seconds, std::int32_t nanos);
std::string utc_instant_text(std::int64_t seconds, std::int32_t nanos);

}  // namespace tessaro::adapters::cqg::domain::orders
