/*
 * Turns CQG symbol records into canonical contracts. The contract date is searched for in the
 * symbol's texts, from a plain year and month down to a month-code suffix, and a symbol that
 * yields none produces no contract. The list form skips parent and deleted symbols, maps the rest
 * one by one, then sorts and removes duplicates by date and native code. No state is kept between
 * calls.
 */
#include "adapters/cqg/domain/metadata/contract_dm.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "adapters/cqg/domain/metadata/ascii_text.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/month_code.hpp"
#include "ozmira_shared/utils/month_name.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::domain::metadata {

namespace {

using ozmira_shared::nats::nats_payload::Contract;
namespace logging = ozmira_shared::utils::logging;

// Calls `visit` with each maximal run of bytes that `in_run` accepts, in order, until it returns
// true.
template <class InRun, class Visit>
bool for_each_dm_run(std::string_view text, InRun in_run, Visit visit) {
    // Runs are maximal, so a visitor never sees part of a longer run. The views point into `text`,
    // which is why the visitors copy what they keep.
    std::size_t i = 0;
    while (i < text.size()) {
        if (!in_run(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && in_run(text[i])) ++i;
        if (visit(text.substr(start, i - start))) return true;
    }
    return false;
}

// The first run of exactly six digits that is a year (not 0000) and a month 01 to 12.
std::optional<std::string> numeric_year_month(std::string_view text) {
    std::optional<std::string> found;
    for_each_dm_run(text, is_ascii_digit, [&](std::string_view run) {
        // An eight-digit date such as 20251219 is passed over, not cut to its first six digits. A
        // run that fails, such as 202513, does not end the search.
        if (run.size() != 6 || run.substr(0, 4) == "0000") return false;
        const int month = (run[4] - '0') * 10 + (run[5] - '0');
        if (month < 1 || month > 12) return false;
        found = std::string(run);
        return true;
    });
    return found;
}

// The first adjacent pair of letter-and-digit pieces that reads as a month name and a year of
// four digits (not 0000): "December 2025" and "dec-2025" give 202512.
std::optional<std::string> named_year_month(std::string_view text) {
    std::optional<std::string> found;
    std::string_view previous;
    for_each_dm_run(text, is_ascii_alnum, [&](std::string_view piece) {
        // Only the piece directly before the year is tried: in "March 15 2025" that is "15", not
        // "March".
        if (!previous.empty() && piece.size() == 4 && all_ascii_digits(piece) && piece != "0000") {
            if (const std::optional<int> month = ozmira_shared::utils::parse_month_name(previous)) {
                std::string code(piece);
                // Pads the month to two digits: March 2025 gives 202503.
                code.push_back(static_cast<char>('0' + *month / 10));
                code.push_back(static_cast<char>('0' + *month % 10));
                found = std::move(code);
                return true;
            }
        }
        // Kept after a failed pair too, so each piece can serve as the month of the next one.
        previous = piece;
        return false;
    });
    return found;
}

// The result has no single form: it can be a YYYYMM text, the maturity exactly as received, or a
// month code such as Z25. Code that compares or sorts contract dates must allow for all three.
std::optional<std::string> contract_date_of(const webapi::Symbol& symbol) {
    const webapi::ContractMetadata* metadata =
        symbol.contract_metadata ? &*symbol.contract_metadata : nullptr;
    // Pointers avoid copying the texts. Their order is the order of preference, and metadata texts
    // that are absent take no slot.
    std::array<const std::string*, 4> candidates{};
    std::size_t count = 0;
    if (metadata != nullptr && metadata->contract_symbol)
        candidates[count++] = &*metadata->contract_symbol;
    if (metadata != nullptr && metadata->title) candidates[count++] = &*metadata->title;
    candidates[count++] = &symbol.name;
    candidates[count++] = &symbol.description;
    for (std::size_t i = 0; i < count; ++i) {
        // Both readings are tried on one text before the next, so a named month in the contract
        // symbol wins over a numeric one in the title.
        if (auto code = numeric_year_month(*candidates[i])) return code;
        if (auto code = named_year_month(*candidates[i])) return code;
    }
    // A maturity that is blank names no month: the month-code fallbacks get their turn.
    if (metadata != nullptr && metadata->maturity_month_year &&
        !ozmira_shared::utils::white_space::trim_white_space(*metadata->maturity_month_year)
             .empty()) {
        // Returned untrimmed and without a check of its form; the trim above only decides whether
        // it is blank.
        return *metadata->maturity_month_year;
    }
    if (metadata != nullptr && metadata->contract_symbol) {
        if (auto code = cqg_month_code_suffix(*metadata->contract_symbol)) return code;
    }
    // The last resort; if this finds nothing either, the symbol has no date and the caller drops
    // it.
    return cqg_month_code_suffix(symbol.name);
}

}  // namespace

std::optional<std::string> cqg_month_code_suffix(std::string_view text) {
    std::optional<std::string> found;
    for_each_dm_run(text, is_ascii_alnum, [&](std::string_view run) {
        // Shorter runs are skipped first, because the subtraction below would wrap for them.
        if (run.size() < 3) return false;
        // Only the end of a run counts: "F.US.EPZ25" splits into F, US and EPZ25, and the last
        // gives Z25.
        const std::string_view tail = run.substr(run.size() - 3);
        if (ozmira_shared::utils::kFuturesMonthLetters.find(tail[0]) == std::string_view::npos ||
            !all_ascii_digits(tail.substr(1))) {
            return false;
        }
        found = std::string(tail);
        return true;
    });
    return found;
}

std::optional<Contract> map_cqg_contract_metadata(const webapi::Symbol& symbol) {
    std::optional<std::string> date = contract_date_of(symbol);
    if (!date) return std::nullopt;
    const webapi::ContractMetadata* metadata =
        symbol.contract_metadata ? &*symbol.contract_metadata : nullptr;
    Contract contract;
    contract.contract_date = std::move(*date);
    // Code and term each fall back to the symbol name separately, so the native code is set with
    // or without metadata.
    contract.native_code =
        metadata != nullptr && metadata->contract_symbol ? *metadata->contract_symbol : symbol.name;
    contract.contract_term =
        metadata != nullptr && metadata->title ? *metadata->title : symbol.name;
    // 0.0 here means that the symbol came without metadata or that its metadata holds 0.
    contract.tick_size = metadata != nullptr ? metadata->tick_size : 0.0;
    return contract;
}

std::vector<Contract> map_cqg_contracts_to_canonical(std::string_view product_code,
                                                     const std::vector<webapi::Symbol>& symbols) {
    std::vector<Contract> contracts;
    contracts.reserve(symbols.size());
    for (const webapi::Symbol& symbol : symbols) {
        // An absent flag counts as false, so such a symbol is kept.
        if (symbol.has_child_symbols.value_or(false) || symbol.deleted.value_or(false)) continue;
        if (std::optional<Contract> contract = map_cqg_contract_metadata(symbol)) {
            contracts.push_back(std::move(*contract));
        }
    }
    // native_code is always set here; std::string compares its bytes as unsigned.
    const auto key = [](const Contract& c) {
        // The pair holds views into the contract, so comparing copies no strings; it is used only
        // within one comparison, before elements move.
        return std::pair<std::string_view, std::string_view>(c.contract_date, *c.native_code);
    };
    // Dates compare as text. Stability keeps contracts with equal keys in input order, so the
    // removal below, which needs equal keys side by side, retains the first one received.
    std::stable_sort(contracts.begin(), contracts.end(),
                     [&](const Contract& a, const Contract& b) { return key(a) < key(b); });
    contracts.erase(
        std::unique(contracts.begin(), contracts.end(),
                    [&](const Contract& a, const Contract& b) { return key(a) == key(b); }),
        contracts.end());
    // Checked first so that the field strings are built only when the event is wanted; the count
    // is the one after duplicates are gone.
    if (logging::log_enabled(logging::Level::Debug, kContractDmTarget)) {
        const logging::LogField fields[] = {{"product_code", std::string(product_code)},
                                            {"contract_count", std::to_string(contracts.size())}};
        logging::log_event(logging::Level::Debug, kContractDmTarget,
                           "CQG contract symbols mapped to canonical contracts", fields);
    }
    return contracts;
}

}  // namespace tessaro::adapters::cqg::domain::metadata
