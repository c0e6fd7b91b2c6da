// The pure steps of the session's contract recovery: canonical symbols derived from CQG contract
// symbols and the exchanges already known for their product, contracts cached from CQG's contract
// metadata reports, the canonical symbols to resolve for contracts that order statuses name, and
// the contract metadata requests to send, throttled per contract. They change nothing but the maps
// and sets they are lent; the requests' sending (contract_metadata_requests) writes to the socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/webapi/messages/information_report.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

namespace tessaro::adapters::cqg::services::session {

inline constexpr std::string_view kContractPathTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service::contract_path";

using domain::metadata::CqgContractsById;
using domain::metadata::CqgContractsBySymbol;

// The product catalogue of the session's product preload, keyed by the product's trimmed exchange
// name and product name joined by a backslash; only the keys are read here.
using CqgProductsByKey = std::unordered_map<std::string, ozmira_shared::nats::nats_payload::Product,
                                            domain::metadata::CqgSymbolKeyHash, std::equal_to<>>;

using CqgContractIds = std::unordered_set<std::uint32_t>;

// The throttle of the contract metadata requests of one contract id.
struct CqgMetadataRequestState {
    std::int64_t last_requested_ms = 0;  // Unix milliseconds of the last request; 0: none yet
    std::uint8_t attempts = 0;           // requests sent, saturating at 255

    friend bool operator==(const CqgMetadataRequestState&,
                           const CqgMetadataRequestState&) = default;
};

using CqgMetadataRequests = std::unordered_map<std::uint32_t, CqgMetadataRequestState>;

// A contract id is asked for at most this often, this far apart.
inline constexpr std::uint8_t kMaxCqgMetadataRequests = 5;
inline constexpr std::int64_t kCqgMetadataRequestSpacingMs = 5000;

// The first two backslash-separated pieces, each trimmed of white space; none when there is no
// second piece or either is empty once trimmed. Further pieces are ignored (the three-part
// contract id is another rule).
std::optional<std::pair<std::string, std::string>> split_canonical_symbol(std::string_view text);

// The product root and the month code YYYYMM of a CQG contract symbol, read from its last run of
// ASCII letters and digits, upper-cased: a token over 8 characters ending in "20", two digits and
// a month 01 to 12 ("ESU202509": ESU, 202509), else one ending in a futures month code ("EPZ25":
// EP, 202512); none otherwise.
std::optional<std::pair<std::string, std::string>> parse_cqg_symbol_root_and_month(
    std::string_view cqg_symbol);

// The exchanges known for `root` (ASCII case ignored) among the cached canonical symbols and the
// product keys, "CQG" never among them: distinct, case kept, sorted byte by byte.
std::vector<std::string> collect_canonical_prefixes(std::string_view root,
                                                    const CqgContractsBySymbol& contracts_by_symbol,
                                                    const CqgProductsByKey& products_by_key);

// Caches the contract of every contract metadata report whose symbol (contract symbol, else
// dialect symbol) gives a root and month with a known exchange, under the first exchange; returns
// the ids cached.
CqgContractIds cache_cqg_contract_metadata_reports(
    const std::vector<webapi::InformationReport>& reports,
    CqgContractsBySymbol& contracts_by_symbol, CqgContractsById& contracts_by_id,
    const CqgProductsByKey& products_by_key);

// The contract ids an order status names: its order's, then each fill's specific contract (else
// its contract); ascending, distinct.
std::vector<std::uint32_t> cqg_order_status_contract_ids(const webapi::OrderStatus& status);

struct CqgRecoveryPlan {
    std::vector<std::string> symbols;  // canonical symbols to resolve, sorted, distinct
    CqgContractIds planned_ids;        // the ids this plan added to the planned set
};

// The canonical symbols to resolve for the unresolved, unplanned contract ids of the statuses
// whose own contract metadata carries a contract symbol: one per known exchange. Planned ids join
// `recovery_planned_ids`.
CqgRecoveryPlan plan_cqg_contract_recovery(const std::vector<webapi::OrderStatus>& statuses,
                                           const CqgContractsById& contracts_by_id,
                                           const CqgContractsBySymbol& contracts_by_symbol,
                                           const CqgProductsByKey& products_by_key,
                                           CqgContractIds& recovery_planned_ids);

// The unresolved contract ids of the statuses to ask CQG's metadata for, in the order first met:
// those the recovery plan cannot handle (no contract symbol in the status's metadata), asked at
// most 5 times and at least 5 s apart (a last request in the future waits too). Resolved ids
// leave the throttle map.
std::vector<std::uint32_t> select_cqg_contract_metadata_requests(
    const std::vector<webapi::OrderStatus>& statuses, const CqgContractsById& contracts_by_id,
    CqgMetadataRequests& contract_metadata_requests, std::int64_t now_ms);

// After a pass whose resolution failed as a whole: the pass's ids that did not resolve leave the
// planned set, so a later pass plans them again.
void release_unresolved_recovery_ids(CqgContractIds& recovery_planned_ids,
                                     const CqgContractIds& pass_ids,
                                     const CqgContractIds& resolved_ids);

// After a pass whose resolution completed: the ids now cached leave the planned set and the
// throttle map; an id the completed pass did not resolve stays marked and is not planned again
// this session (each later status naming it would otherwise resolve it again, in vain).
void settle_completed_recovery_ids(CqgContractIds& recovery_planned_ids,
                                   const CqgContractsById& contracts_by_id,
                                   CqgMetadataRequests& contract_metadata_requests);

}  // namespace tessaro::adapters::cqg::services::session
