/*
 * Turns CQG contract symbols into canonical symbols of the form exchange, root and month joined by
 * backslashes, and decides which contracts still need recovering. A symbol is first parsed into
 * root and month, then the exchanges known for that root are gathered from the cached contracts
 * and the product keys, and the two are joined. Metadata reports go straight into the contract
 * caches, while order statuses feed either the recovery plan, when they carry a contract symbol,
 * or the metadata requests, when they do not. The planned-id set and the throttle map are lent by
 * the caller and carry state from one pass to the next; the release and settle steps clean them up
 * after a pass.
 */
#include "adapters/cqg/services/session/contract_path.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "adapters/cqg/domain/metadata/ascii_text.hpp"
#include "adapters/cqg/services/session/contract_cache.hpp"
#include "ozmira_shared/utils/month_code.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

using domain::metadata::CqgResolvedContract;
using domain::metadata::equals_ascii_ignore_case;
using ozmira_shared::utils::white_space::trim_white_space;

// The last run of ASCII letters and digits.
std::string_view last_alnum_run(std::string_view text) {
    // Trailing punctuation or blanks are skipped first, then the run is walked backwards:
    // "F.US.EPZ25 " gives "EPZ25", because the dot stops the walk. Text without a letter or digit
    // brings both indexes to 0 and gives an empty view. The result points into `text` and must not
    // outlive it.
    std::size_t end = text.size();
    while (end > 0 && !domain::metadata::is_ascii_alnum(text[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && domain::metadata::is_ascii_alnum(text[start - 1])) --start;
    return text.substr(start, end - start);
}

// "20", two digits and a month 01 to 12.
bool is_long_year_month(std::string_view six) {
    // All six characters are known to be digits after this test, which the arithmetic on the last
    // two relies on. The argument must be exactly six characters long; the parser below cuts it
    // so.
    if (six.substr(0, 2) != "20" || !domain::metadata::all_ascii_digits(six)) return false;
    // "202512" gives 1 * 10 + 2 = 12 and passes, "202513" gives 13 and is refused.
    const int month = (six[4] - '0') * 10 + (six[5] - '0');
    return month >= 1 && month <= 12;
}

// Root EP and month 202512 under exchange X become X\EP\202512; the 2 added to the reserved size
// is for the two backslashes.
std::string joined_canonical_symbol(std::string_view prefix, std::string_view root,
                                    std::string_view month_code) {
    std::string out;
    out.reserve(prefix.size() + root.size() + month_code.size() + 2);
    out.append(prefix).push_back('\\');
    out.append(root).push_back('\\');
    out.append(month_code);
    return out;
}

// The first metadata of the status that describes `contract_id`.
const webapi::ContractMetadata* status_metadata_of(const webapi::OrderStatus& status,
                                                   std::uint32_t contract_id) {
    for (const webapi::ContractMetadata& m : status.contract_metadata)
        if (m.contract_id == contract_id) return &m;
    return nullptr;
}

// The trimmed contract symbol of the status's metadata for the id; empty when there is none.
std::string_view status_contract_symbol(const webapi::OrderStatus& status,
                                        std::uint32_t contract_id) {
    // The view returned points into the status's own metadata, so it is valid only as long as the
    // status is.
    const webapi::ContractMetadata* metadata = status_metadata_of(status, contract_id);
    if (metadata == nullptr || !metadata->contract_symbol) return {};
    return trim_white_space(*metadata->contract_symbol);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_canonical_symbol(std::string_view text) {
    const std::size_t first_end = text.find('\\');
    if (first_end == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(first_end + 1);
    const std::string_view first = trim_white_space(text.substr(0, first_end));
    const std::string_view second = trim_white_space(rest.substr(0, rest.find('\\')));
    if (first.empty() || second.empty()) return std::nullopt;
    return std::pair<std::string, std::string>(first, second);
}

std::optional<std::pair<std::string, std::string>> parse_cqg_symbol_root_and_month(
    std::string_view cqg_symbol) {
    const std::string token = domain::metadata::ascii_upper(last_alnum_run(cqg_symbol));
    if (token.empty()) return std::nullopt;
    // The views below point into `token`, a local string, so both pieces are copied into owned
    // strings before the function returns.
    const std::string_view view(token);
    // The length test leaves a root of at least three characters in front of the six digits.
    // "EP202512" has exactly 8 characters, so it is not split here and goes on to the month code
    // test.
    if (view.size() > 8 && is_long_year_month(view.substr(view.size() - 6))) {
        return std::pair<std::string, std::string>(view.substr(0, view.size() - 6),
                                                   view.substr(view.size() - 6));
    }
    // Three characters or fewer would be a month code with no root before it.
    if (view.size() <= 3) return std::nullopt;
    std::optional<std::string> month =
        ozmira_shared::utils::month_code_to_year_month(view.substr(view.size() - 3));
    if (!month) return std::nullopt;
    return std::pair<std::string, std::string>(std::string(view.substr(0, view.size() - 3)),
                                               std::move(*month));
}

std::vector<std::string> collect_canonical_prefixes(std::string_view root,
                                                    const CqgContractsBySymbol& contracts_by_symbol,
                                                    const CqgProductsByKey& products_by_key) {
    std::vector<std::string> prefixes;
    // A candidate counts when its second piece is the root, so the first piece is the exchange.
    // The split is tested first, since the comparisons read through it.
    const auto consider = [&](std::string_view candidate) {
        auto split = split_canonical_symbol(candidate);
        if (!split || !equals_ascii_ignore_case(split->second, root) ||
            equals_ascii_ignore_case(split->first, "CQG")) {
            return;
        }
        prefixes.push_back(std::move(split->first));
    };
    for (const auto& entry : contracts_by_symbol) consider(entry.second.canonical_symbol);
    for (const auto& entry : products_by_key) consider(entry.first);
    // Sorting brings equal entries together, as unique needs, and also makes the result
    // independent of the hash map's iteration order. Callers that take the front entry therefore
    // get the same exchange for the same contents. Names that differ only in case remain separate
    // entries.
    std::sort(prefixes.begin(), prefixes.end());
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    return prefixes;
}

CqgContractIds cache_cqg_contract_metadata_reports(
    const std::vector<webapi::InformationReport>& reports,
    CqgContractsBySymbol& contracts_by_symbol, CqgContractsById& contracts_by_id,
    const CqgProductsByKey& products_by_key) {
    // Reports that cannot be placed are passed over without an error, so the returned set can be
    // smaller than the number of reports, down to empty.
    CqgContractIds cached;
    for (const webapi::InformationReport& report : reports) {
        if (!report.contract_metadata_report || !report.contract_metadata_report->contract_metadata)
            continue;
        const webapi::ContractMetadata& metadata =
            *report.contract_metadata_report->contract_metadata;
        std::string_view symbol;
        if (metadata.contract_symbol) symbol = trim_white_space(*metadata.contract_symbol);
        // The fallback applies both to a missing contract symbol and to one that is blank once
        // trimmed, as both leave the view empty here.
        if (symbol.empty()) symbol = trim_white_space(metadata.dialect_contract_symbol);
        if (symbol.empty()) continue;
        const auto root_and_month = parse_cqg_symbol_root_and_month(symbol);
        if (!root_and_month) continue;
        const std::vector<std::string> prefixes =
            collect_canonical_prefixes(root_and_month->first, contracts_by_symbol, products_by_key);
        // A root without a known exchange has no canonical symbol to be stored under. This also
        // guards the call to front() below.
        if (prefixes.empty()) continue;
        CqgResolvedContract contract;
        contract.canonical_symbol = joined_canonical_symbol(prefixes.front(), root_and_month->first,
                                                            root_and_month->second);
        contract.cqg_symbol = std::string(symbol);
        contract.title = metadata.title.value_or(std::string());
        contract.correct_price_scale = metadata.correct_price_scale;
        contract.tick_size = metadata.tick_size;
        contract.cqg_contract_id = metadata.contract_id;
        contract.display_price_scale = metadata.display_price_scale;
        // A separate copy of the key is needed because `contract` is moved from in the same call.
        const std::string lookup = contract.canonical_symbol;
        const CqgResolvedContract stored = cache_resolved_cqg_contract(
            contracts_by_symbol, contracts_by_id, lookup, std::move(contract));
        cached.insert(stored.cqg_contract_id);
    }
    return cached;
}

// An order on contract 9 with one trade on 7 and two on 9 gives 7, 9. The sort must come before
// unique, which removes only neighbouring duplicates.
std::vector<std::uint32_t> cqg_order_status_contract_ids(const webapi::OrderStatus& status) {
    std::vector<std::uint32_t> ids;
    if (status.order) ids.push_back(status.order->contract_id);
    for (const webapi::TransactionStatus& transaction : status.transaction_statuses) {
        for (const webapi::Trade& trade : transaction.trades)
            ids.push_back(trade.specific_contract_id.value_or(trade.contract_id));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

CqgRecoveryPlan plan_cqg_contract_recovery(const std::vector<webapi::OrderStatus>& statuses,
                                           const CqgContractsById& contracts_by_id,
                                           const CqgContractsBySymbol& contracts_by_symbol,
                                           const CqgProductsByKey& products_by_key,
                                           CqgContractIds& recovery_planned_ids) {
    CqgRecoveryPlan plan;
    for (const webapi::OrderStatus& status : statuses) {
        for (const std::uint32_t id : cqg_order_status_contract_ids(status)) {
            // Ids planned earlier in this same call are already in the set, so an id named by
            // several statuses is planned once.
            if (contracts_by_id.contains(id) || recovery_planned_ids.contains(id)) continue;
            const std::string_view symbol = status_contract_symbol(status, id);
            // Leaving by one of these continues does not mark the id, so a later status or a later
            // pass can still plan it, for example once an exchange for its root has become known.
            if (symbol.empty()) continue;
            const auto root_and_month = parse_cqg_symbol_root_and_month(symbol);
            if (!root_and_month) continue;
            const std::vector<std::string> prefixes = collect_canonical_prefixes(
                root_and_month->first, contracts_by_symbol, products_by_key);
            if (prefixes.empty()) continue;
            // Here every known exchange is tried, whereas the metadata reports use just the first
            // one. Exchanges A and B for EP 202512 give the two symbols A\EP\202512 and
            // B\EP\202512.
            for (const std::string& prefix : prefixes) {
                plan.symbols.push_back(
                    joined_canonical_symbol(prefix, root_and_month->first, root_and_month->second));
            }
            // The id goes into both sets: the lent one blocks planning it again, and the plan's
            // own lists what this pass marked, which is what release_unresolved_recovery_ids needs
            // in order to undo only that.
            recovery_planned_ids.insert(id);
            plan.planned_ids.insert(id);
        }
    }
    // Two different ids can lead to the same canonical symbol, so duplicates are removed across
    // the whole plan.
    std::sort(plan.symbols.begin(), plan.symbols.end());
    plan.symbols.erase(std::unique(plan.symbols.begin(), plan.symbols.end()), plan.symbols.end());
    return plan;
}

std::vector<std::uint32_t> select_cqg_contract_metadata_requests(
    const std::vector<webapi::OrderStatus>& statuses, const CqgContractsById& contracts_by_id,
    CqgMetadataRequests& contract_metadata_requests, std::int64_t now_ms) {
    // The attempts and request times are only read here. Selecting an id does not count as a
    // request, so whoever sends it has to record that in the map.
    std::vector<std::uint32_t> selected;
    CqgContractIds met;
    for (const webapi::OrderStatus& status : statuses) {
        for (const std::uint32_t id : cqg_order_status_contract_ids(status)) {
            if (contracts_by_id.contains(id)) {
                contract_metadata_requests.erase(id);
                continue;
            }
            // The first status that names an unresolved id settles it for this call, and later
            // ones are skipped. Without this an id could be selected twice, since its throttle
            // state does not change in the loop.
            if (!met.insert(id).second) continue;
            if (!status_contract_symbol(status, id).empty()) continue;  // the recovery plan's
            // The lookup inserts a zeroed state for an id not seen before, which passes both tests
            // below, so a new id is selected at once.
            const CqgMetadataRequestState& state = contract_metadata_requests[id];
            if (state.attempts >= kMaxCqgMetadataRequests) continue;
            if (state.last_requested_ms > 0) {
                // The last request time is above 0 here, so the difference can overflow only when
                // `now_ms` is far below zero. It is then set to the minimum, and the id waits.
                std::int64_t since = 0;
                if (__builtin_sub_overflow(now_ms, state.last_requested_ms, &since)) {
                    since = now_ms < 0 ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
                }
                // After a request at 10000 the id waits at 14999, a difference of 4999, and is
                // selected again at 15000.
                if (since < kCqgMetadataRequestSpacingMs) continue;
            }
            selected.push_back(id);
        }
    }
    return selected;
}

void release_unresolved_recovery_ids(CqgContractIds& recovery_planned_ids,
                                     const CqgContractIds& pass_ids,
                                     const CqgContractIds& resolved_ids) {
    // Only ids of this pass are touched, so marks left by other passes stay, as do those of the
    // ids that did resolve.
    for (const std::uint32_t id : pass_ids)
        if (!resolved_ids.contains(id)) recovery_planned_ids.erase(id);
}

void settle_completed_recovery_ids(CqgContractIds& recovery_planned_ids,
                                   const CqgContractsById& contracts_by_id,
                                   CqgMetadataRequests& contract_metadata_requests) {
    // The two maps are cleared independently, since an id may have a throttle entry without ever
    // having been planned, and the other way round.
    std::erase_if(recovery_planned_ids,
                  [&](std::uint32_t id) { return contracts_by_id.contains(id); });
    std::erase_if(contract_metadata_requests,
                  [&](const auto& entry) { return contracts_by_id.contains(entry.first); });
}

}  // namespace tessaro::adapters::cqg::services::session
