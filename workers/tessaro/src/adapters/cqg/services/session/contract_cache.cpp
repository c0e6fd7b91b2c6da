/*
 * Turns CQG's answer about one symbol into a contract record, stores such records by id and by
 * symbol text, and builds the work list of symbols to resolve. A contract read from a report
 * carries the requested text as its canonical symbol; storing it may swap that for the symbol
 * already held under the same id. Callers should therefore go on with the returned record, not the
 * one they passed in. No state is kept here: both maps belong to the caller and are changed in
 * place.
 */
#include "adapters/cqg/services/session/contract_cache.hpp"

#include <fmt/format.h>

#include <utility>

#include "adapters/cqg/domain/metadata/ascii_text.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

// The prefix that marks a contract without canonical identity yet.
constexpr std::string_view kFallbackPrefix = "CQG";

bool is_fallback_prefix(std::string_view prefix) noexcept {
    return domain::metadata::equals_ascii_ignore_case(prefix, kFallbackPrefix);
}

// The level is checked first so that the field strings are not built when debug logging is off.
void log_cached_contract(const CqgResolvedContract& contract) {
    if (!logging::log_enabled(logging::Level::Debug, kContractCacheTarget)) return;
    const logging::LogField fields[] = {
        {"cqg_contract_id", std::to_string(contract.cqg_contract_id)},
        {"canonical_symbol", contract.canonical_symbol},
        {"cqg_symbol", contract.cqg_symbol},
        {"display_price_scale", std::to_string(contract.display_price_scale)},
        {"title", contract.title}};
    logging::log_event(logging::Level::Debug, kContractCacheTarget, "CQG resolved contract cached",
                       fields);
}

// Overwrites the entry under this key or adds one; the key text is copied into a string only when
// it is new.
void put_contract(CqgContractsBySymbol& contracts_by_symbol, std::string_view key,
                  const CqgResolvedContract& contract) {
    if (const auto found = contracts_by_symbol.find(key); found != contracts_by_symbol.end()) {
        found->second = contract;
    } else {
        contracts_by_symbol.emplace(std::string(key), contract);
    }
}

}  // namespace

// Without a backslash, find gives npos and substr returns the whole text, so "CQG\12" gives "CQG"
// and "ES" gives "ES". The result is a view into the argument and must not outlive it.
std::string_view canonical_symbol_prefix(std::string_view canonical_symbol) noexcept {
    return canonical_symbol.substr(0, canonical_symbol.find('\\'));
}

bool is_fallback_canonical_symbol(std::string_view canonical_symbol) noexcept {
    return is_fallback_prefix(canonical_symbol_prefix(canonical_symbol));
}

CqgResolvedContract cache_resolved_cqg_contract(CqgContractsBySymbol& contracts_by_symbol,
                                                CqgContractsById& contracts_by_id,
                                                std::string_view lookup_text,
                                                CqgResolvedContract contract) {
    // The id map decides which symbol is kept, since one contract can be stored under several
    // texts.
    if (const auto cached = contracts_by_id.find(contract.cqg_contract_id);
        cached != contracts_by_id.end()) {
        const std::string_view incoming = canonical_symbol_prefix(contract.canonical_symbol);
        // With "CQG\12" cached, an incoming "F\ES" stands; with "F\ES" cached, an incoming "X\ES"
        // is replaced by "F\ES".
        const bool gives_way = is_fallback_canonical_symbol(cached->second.canonical_symbol) &&
                               !incoming.empty() && !is_fallback_prefix(incoming);
        // Only the symbol is carried over; the other fields come from the incoming record, so a
        // newer price scale still takes effect. The assignment can invalidate the view in
        // incoming, which must not be read after this line.
        if (!gives_way) contract.canonical_symbol = cached->second.canonical_symbol;
    }
    log_cached_contract(contract);
    contracts_by_id.insert_or_assign(contract.cqg_contract_id, contract);
    put_contract(contracts_by_symbol, lookup_text, contract);
    // A lookup text equal to the canonical symbol was already written just above, so a second
    // write would change nothing.
    if (contract.canonical_symbol != lookup_text) {
        put_contract(contracts_by_symbol, contract.canonical_symbol, contract);
    }
    return contract;
}

CqgSymbolResolution read_cqg_symbol_resolution_result(const webapi::ServerMsg& message,
                                                      std::uint32_t request_id,
                                                      std::string_view requested_symbol) {
    const webapi::InformationReport* report = nullptr;
    for (const webapi::InformationReport& r : message.information_reports) {
        if (r.id == request_id) {
            report = &r;
            break;
        }
    }
    if (report == nullptr) return CqgResolutionNotReady{};
    // The status is tested before the body, so a failure without a body ends the request instead
    // of leaving the caller waiting: 100 without a body is an error, 99 without one is not ready.
    if (report->status_code >= 100) {
        // CQG's own text, when present, becomes the message, and the key and symbol field are then
        // left out.
        if (report->text_message) {
            return api_error_from_code("MD2104").with_message(*report->text_message);
        }
        return api_error_from_code("MD2104")
            .with_message(fmt::format("CQG symbol resolution failed for '{}'", requested_symbol))
            .with_key("MD2104.requestFailed")
            .with_field("symbol", requested_symbol);
    }
    if (!report->symbol_resolution_report) return CqgResolutionNotReady{};
    const webapi::SymbolResolutionReport& resolution = *report->symbol_resolution_report;
    // A missing deleted flag counts as not deleted.
    if (resolution.deleted.value_or(false)) {
        return api_error_from_code("MD2104")
            .with_message(fmt::format("CQG resolved '{}' to an expired contract", requested_symbol))
            .with_key("MD2104.expiredContract");
    }
    const webapi::ContractMetadata& metadata = resolution.contract_metadata;
    CqgResolvedContract contract;
    // This is the caller's text, not one sent by CQG, so the caching step still has to settle it
    // against the id map.
    contract.canonical_symbol = std::string(requested_symbol);
    contract.cqg_symbol = metadata.contract_symbol.value_or(std::string());
    contract.title = metadata.title.value_or(std::string());
    contract.correct_price_scale = metadata.correct_price_scale;
    contract.tick_size = metadata.tick_size;
    contract.cqg_contract_id = metadata.contract_id;
    contract.display_price_scale = metadata.display_price_scale;
    return contract;
}

ozmira_shared::Result<std::vector<PendingCqgSymbol>, ApiError> prepare_cqg_symbol_candidates(
    const std::vector<std::string>& requested_symbols,
    const CqgCandidateBuilder& build_candidates) {
    std::vector<PendingCqgSymbol> pending;
    pending.reserve(requested_symbols.size());
    for (const std::string& symbol : requested_symbols) {
        std::vector<std::string> candidates = build_candidates(symbol);
        // Refusing an empty list here means index 0 is valid in each entry returned. Entries
        // already prepared are dropped with the error, so the caller gets the whole batch or none
        // of it.
        if (candidates.empty()) {
            return ozmira_shared::Err(
                api_error_from_code("MD2104")
                    .with_message(
                        fmt::format("CQG symbol resolution has no candidates for '{}'", symbol))
                    .with_key("MD2104.noCandidates"));
        }
        pending.push_back({symbol, std::move(candidates), std::nullopt, 0});
    }
    return pending;
}

}  // namespace tessaro::adapters::cqg::services::session
