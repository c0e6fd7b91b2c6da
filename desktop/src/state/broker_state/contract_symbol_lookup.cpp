/*
 * Splits backslash-separated symbols and uses the parts to look up contracts, option data and tick
 * sizes, and grades how closely a contract fits a query. The lookups rebuild the product code from
 * the first two parts and pass it with the third to ContractMetadataState, so a symbol must match
 * the indexed texts byte for byte. Grading uses no index: it works on the contract given and the
 * text functions that the search shares.
 */
#include "state/broker_state/contract_symbol_lookup.hpp"

#include <algorithm>
#include <vector>

#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"

namespace ozmira_halvo::state::broker_state {

namespace {

// Gives at least one part, even for empty text, and the parts are views into the symbol. With
// at_most 3 the loop cuts twice, so SHFE\ag\202501\x gives SHFE, ag and 202501.
std::vector<std::string_view> split_backslashes(std::string_view symbol, std::size_t at_most) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < at_most) {
        const auto cut = symbol.find('\\');
        if (cut == std::string_view::npos) break;
        parts.push_back(symbol.substr(0, cut));
        symbol.remove_prefix(cut + 1);
    }
    // The rest is one part when it is the last one asked for; else what follows a further "\" is
    // ignored.
    parts.push_back(symbol.substr(0, symbol.find('\\')));
    return parts;
}

std::string product_code_of(std::string_view exchange, std::string_view product) {
    std::string code(exchange);
    code.push_back('\\');
    code.append(product);
    return code;
}

}  // namespace

std::uint8_t contract_match_grade(std::string_view product_code,
                                  const ozmira_shared::nats::nats_payload::Contract& contract,
                                  std::string_view query) {
    // Upper-cased like the search's own key, so SHFE\ag with 202501 is compared as SHFE\AG\202501.
    std::string key;
    for (char c : product_code_of(product_code, contract.contract_date))
        key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    const auto compact = compact_contract_key(query);
    // A letters-only query is decided here with 0 or 3, as the search also compares it with the
    // symbol alone.
    if (is_letters_only(compact)) return product_symbol(product_code) == compact ? 0 : 3;
    if (key == query) return 0;
    if (key.starts_with(query)) return 1;
    if (key.find(query) != std::string::npos) return 2;
    const auto variants = query_variants(query);
    if (variants.empty()) return 3;
    const auto candidates = contract_candidates(product_code, contract);
    const auto any_candidate = [&](auto&& test) {
        return std::any_of(candidates.begin(), candidates.end(), test);
    };
    // The first variant that meets a test decides, even when a later one would grade better.
    for (const std::string_view variant : variants) {
        // For AG2501 and the contract SHFEAG202501 the first variant in sort order is AG202501. It
        // equals and begins no candidate but fits by short code, so the grade is 2 before the
        // variant AGF25 is tried.
        if (any_candidate([&](std::string_view c) { return c == variant; })) return 0;
        if (any_candidate([&](std::string_view c) { return c.starts_with(variant); })) return 1;
        if (any_candidate([&](std::string_view c) { return matches_short_code(c, variant); }))
            return 2;
    }
    // A contract that the search found only through its term ends here.
    return 3;
}

std::optional<ContractSymbolParts> parse_contract_symbol(std::string_view symbol) {
    const auto parts = split_backslashes(symbol, 3);
    if (parts.size() < 3) return std::nullopt;
    return ContractSymbolParts{std::string(parts[0]), std::string(parts[1]), std::string(parts[2])};
}

std::optional<OptionContractInfo> find_option_contract(const ContractMetadataState& contracts,
                                                       std::string_view symbol) {
    auto parts = parse_contract_symbol(symbol);
    if (!parts) return std::nullopt;
    auto contract = contracts.contract_metadata_lookup(
        product_code_of(parts->exchange, parts->product), parts->contract_date);
    if (!contract || !contract->strike_price || !contract->c_p) return std::nullopt;
    // Read out before the contract is moved into the result, whose members are initialised in
    // order, the contract first.
    const auto c_p = *contract->c_p;
    const auto strike = *contract->strike_price;
    return OptionContractInfo{std::move(*contract),
                              std::move(parts->exchange),
                              std::move(parts->product),
                              std::move(parts->contract_date),
                              c_p,
                              strike};
}

ContractTickSize contract_tick_size(std::string_view symbol, const ContractMetadataState& contracts,
                                    const BrokerMetadataState& products) {
    const auto parts = split_backslashes(symbol, 3);
    if (parts.size() < 3) return {};
    const auto code = product_code_of(parts[0], parts[1]);
    // A contract that is not indexed and one whose tick size is not above 0 both fall through to
    // the product.
    if (const auto contract = contracts.contract_metadata_lookup(code, parts[2]);
        contract && contract->tick_size > 0)
        return {true, contract->tick_size};
    const auto product = products.broker_metadata_lookup_by_key(code);
    if (!product) return {};
    // The product's tick size is handed on even when found is false, so callers have to test found
    // and not the number.
    return {product->tick_size > 0, product->tick_size};
}

}  // namespace ozmira_halvo::state::broker_state
