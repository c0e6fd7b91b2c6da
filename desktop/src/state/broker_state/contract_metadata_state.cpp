/*
 * Keeps contract lists in two separately locked maps and searches one of them by text.
 * contract_metadata_replace computes the search keys of each contract while indexing it, so a
 * search only compares strings. search_contract_metadata prepares the query, then walks products_
 * under a shared lock and copies hits out until the limit is reached. It decides through
 * PreparedQuery::matches, as contract_matches_query does, so the two agree on what matches.
 * contract_metadata_merge fills routes_ alone, and filling one map leaves the other as it was.
 */
#include "state/broker_state/contract_metadata_state.hpp"

#include <algorithm>
#include <mutex>

#include "ozmira_shared/utils/month_code.hpp"

namespace ozmira_halvo::state::broker_state {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Bytes outside a to z pass unchanged, so UTF-8 text keeps its length and its non-ASCII letters
// keep their case.
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void append_upper(std::string& out, std::string_view text) {
    for (char c : text) out.push_back(ascii_upper(c));
}

// True for empty text, so query_variants tests the length beside it.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// The length of the Unicode White_Space character that starts at `at` in UTF-8 text, or 0.
std::size_t white_space_length(std::string_view text, std::size_t at) {
    // Past the end this yields 0, which none of the tests below accepts, so a character cut off at
    // the end is not white space. Without the cast a byte such as 0xC2 would compare as a negative
    // number where char is signed.
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U;
    };
    const unsigned char b0 = byte(0);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
    if (b0 == 0xE2 && byte(1) == 0x80) {
        const unsigned char b2 = byte(2);
        // U+2000 to U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

void append_compact(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (const auto skip = white_space_length(text, i); skip != 0) {
            i += skip;
            continue;
        }
        // Stepping one byte at a time through a longer UTF-8 character is enough: its continuation
        // bytes lie in 0x80 to 0xBF and equal neither a lead byte that white_space_length tests
        // nor a separator.
        const char c = text[i++];
        if (c == '-' || c == '/' || c == '\\' || c == '_') continue;
        out.push_back(ascii_upper(c));
    }
}

// std::unique drops equal neighbours only, so the sort has to come first.
void sort_unique(std::vector<std::string>& list) {
    std::stable_sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

using SearchKeys = ContractMetadataState::SearchKeys;

// Product code SHFE\ag with date 202501 gives the upper key SHFE\AG\202501, the compact key
// SHFEAG202501 and the short key AGF25.
SearchKeys search_keys(std::string_view product_code, const Contract& contract) {
    SearchKeys keys;
    append_upper(keys.upper_key, product_code);
    keys.upper_key.push_back('\\');
    append_upper(keys.upper_key, contract.contract_date);
    append_compact(keys.compact_key, keys.upper_key);
    // Without a symbol or a month code the short key stays empty, and the contract can still be
    // found by its other texts.
    if (auto symbol = product_symbol(product_code); !symbol.empty()) {
        if (auto code = ozmira_shared::utils::futures_month_code(contract.contract_date))
            keys.short_key = std::move(symbol) + *code;
    }
    if (contract.contract_term) append_upper(keys.upper_term, *contract.contract_term);
    return keys;
}

// A query as the search tests it against every contract: its compact form, its variants (each
// split at its first digit) and the letters every variant starts with, worked out once.
class PreparedQuery {
public:
    // Holds a view of the query, so the caller's text must outlive the object. Several
    // initialisers read compact_, which therefore has to be declared before letters_only_,
    // letters_ and query_is_compact_.
    explicit PreparedQuery(std::string_view query)
        : query_(query),
          compact_(compact_contract_key(query)),
          letters_only_(is_letters_only(compact_)),
          variants_(query_variants(query)),
          letters_(split_at_first_digit(compact_).first),
          query_is_compact_(query_ == compact_) {
        // These pairs are views into the strings of variants_, which must not change from here on;
        // in a copied object they would still point into the source's strings.
        for (const auto& variant : variants_) splits_.push_back(split_at_first_digit(variant));
    }

    // A letters-only query names products by their symbol alone.
    bool names_symbol_only() const { return letters_only_; }
    bool names_symbol(std::string_view symbol) const { return symbol == compact_; }

    bool matches(std::string_view symbol, const SearchKeys& c) const {
        // An empty text is found at position 0 of any string, so without this test an empty query
        // would match every contract.
        if (query_.empty()) return false;
        // The query SHFE therefore hits a product whose symbol is SHFE, not the products of that
        // exchange.
        if (letters_only_) return names_symbol(symbol);
        // Every variant starts with the query's letters: a contract whose names both lack them
        // meets no variant test. A query already in compact form that the key contained would be
        // in the compact key too, so such a contract is left with its term.
        const bool named = letters_.empty() || c.compact_key.find(letters_) != std::string::npos ||
                           c.short_key.find(letters_) != std::string::npos;
        if ((named || !query_is_compact_) && c.upper_key.find(query_) != std::string::npos)
            return true;
        // A query made up only of separators and white space has no compact form and so no
        // variants; it ends here without being looked for in the term.
        if (variants_.empty()) return false;
        if (named) {
            for (std::size_t i = 0; i < variants_.size(); ++i) {
                // For the query AG2501 the variant AG202501 lies inside the compact key
                // SHFEAG202501, which is already a match.
                if (names(c.compact_key, variants_[i], splits_[i]) ||
                    (!c.short_key.empty() && names(c.short_key, variants_[i], splits_[i])))
                    return true;
            }
        }
        // A contract without a term has an empty one, which holds no query.
        return c.upper_term.find(query_) != std::string::npos;
    }

private:
    using Split = std::pair<std::string_view, std::string_view>;

    // `matches_short_code` with the variant already split, after the containment test.
    static bool names(std::string_view candidate, std::string_view variant, const Split& split) {
        if (candidate.find(variant) != std::string_view::npos) return true;
        // Letters and digits need not adjoin in the candidate: AG01 fits SHFEAG202501, which
        // contains AG and ends with 01. A variant without letters, such as 2501, goes by the
        // ending alone.
        const auto [letters, digits] = split;
        if (digits.empty()) return false;
        if (!letters.empty() && candidate.find(letters) == std::string_view::npos) return false;
        return candidate.ends_with(digits);
    }

    std::string_view query_;
    std::string compact_;
    bool letters_only_;
    std::vector<std::string> variants_;
    std::string letters_;
    bool query_is_compact_;
    std::vector<Split> splits_;
};

}  // namespace

std::optional<std::vector<Contract>> ContractMetadataState::contract_metadata_read(
    std::string_view product_code) const {
    std::shared_lock lock(products_mutex_);
    const auto product = products_.find(std::string(product_code));
    if (product == products_.end()) return std::nullopt;
    // The copy is made before the lock is released; a reference could dangle once
    // contract_metadata_replace swaps the product's lists.
    return product->second.contracts;
}

std::optional<std::vector<Contract>> ContractMetadataState::contract_metadata_read_for_route(
    const MetadataRoute& route, std::string_view product_code) const {
    std::shared_lock lock(routes_mutex_);
    const auto entry = routes_.find(std::pair(route.adapter_kind, route.connection_id));
    // The map key holds only adapter kind and connection, so the stored route has to be compared
    // as a whole to refuse lists loaded under another one.
    if (entry == routes_.end() || entry->second.route != route || entry->second.products.empty())
        return std::nullopt;
    const auto product = entry->second.products.find(std::string(product_code));
    if (product == entry->second.products.end()) return std::nullopt;
    return product->second;
}

std::optional<Contract> ContractMetadataState::contract_metadata_lookup(
    std::string_view product_code, std::string_view contract_date) const {
    std::shared_lock lock(products_mutex_);
    const auto product = products_.find(std::string(product_code));
    if (product == products_.end()) return std::nullopt;
    const auto& by_date = product->second.by_date;
    const auto at = by_date.find(std::string(contract_date));
    if (at == by_date.end()) return std::nullopt;
    // The stored position stays valid because a product's lists are built in full and then swapped
    // in as one; nothing removes or reorders single contracts.
    return product->second.contracts[at->second];
}

void ContractMetadataState::contract_metadata_merge(MetadataRoute route,
                                                    const ContractsByProduct& batch) {
    std::unique_lock lock(routes_mutex_);
    auto [entry, inserted] =
        routes_.try_emplace(std::pair(route.adapter_kind, route.connection_id));
    // The key was copied out of the route above, so the route can be moved now. A new entry starts
    // with a default route and must be given the real one before the lock is released.
    if (inserted) {
        entry->second.route = std::move(route);
    } else if (entry->second.route != route) {
        // A newer route: what the older one loaded no longer counts.
        entry->second.route = std::move(route);
        entry->second.products.clear();
    }
    for (const auto& [product, contracts] : batch.contracts_by_product)
        entry->second.products.insert_or_assign(product, contracts);
}

void ContractMetadataState::contract_metadata_replace(ContractsByProduct batch) {
    // Held for the whole batch, so a reader sees none or all of it, and a search waits while the
    // keys are built.
    std::unique_lock lock(products_mutex_);
    for (auto& [product, contracts] : batch.contracts_by_product) {
        ProductContracts indexed;
        indexed.contracts.reserve(contracts.size());
        indexed.keys.reserve(contracts.size());
        indexed.by_date.reserve(contracts.size());
        for (auto& contract : contracts) {
            // The keys and the date entry are taken before the contract is moved from, since both
            // read its strings.
            auto keys = search_keys(product, contract);
            // The current size is the position this contract gets if its date is new. Dates
            // 202501, 202502, 202501 give positions 0 and 1, and the third contract overwrites
            // position 0, leaving two contracts.
            const auto [at, added] =
                indexed.by_date.try_emplace(contract.contract_date, indexed.contracts.size());
            if (added) {
                indexed.contracts.push_back(std::move(contract));
                indexed.keys.push_back(std::move(keys));
            } else {
                // Of two contracts of one date the later one stays.
                indexed.contracts[at->second] = std::move(contract);
                // Contract and keys share one position; the search pairs them by index, so they
                // must be replaced together.
                indexed.keys[at->second] = std::move(keys);
            }
        }
        products_.insert_or_assign(product, std::move(indexed));
    }
}

void ContractMetadataState::contract_metadata_remove_adapter(std::string_view adapter_kind,
                                                             std::string_view connection_id) {
    std::unique_lock lock(routes_mutex_);
    // Erasing a connection that has no entry does nothing.
    routes_.erase(std::pair(std::string(adapter_kind), std::string(connection_id)));
}

std::vector<ContractSearchHit> ContractMetadataState::search_contract_metadata(
    const std::optional<std::string>& product_code, std::string_view query,
    std::size_t limit) const {
    std::vector<ContractSearchHit> hits;
    if (limit == 0) return hits;
    // Prepared before the lock is taken, so writers do not wait for this work.
    PreparedQuery prepared(query);
    std::shared_lock lock(products_mutex_);
    // The cap keeps a very large limit from allocating that much up front; the list still grows
    // past 64 when there are more hits.
    hits.reserve(std::min<std::size_t>(limit, 64));
    // Whether the list is full.
    const auto visit = [&](const std::string& code, const ProductContracts& product) {
        const auto symbol = product_symbol(code);
        // A letters-only query depends on the symbol alone, so one comparison rules out the whole
        // product.
        if (prepared.names_symbol_only() && !prepared.names_symbol(symbol)) return false;
        for (std::size_t i = 0; i < product.keys.size(); ++i) {
            if (!prepared.matches(symbol, product.keys[i])) continue;
            hits.emplace_back(code, product.contracts[i]);
            // Tested after a hit is added, which is why a limit of 0 has to return earlier.
            if (hits.size() >= limit) return true;
        }
        return false;
    };
    if (product_code) {
        if (const auto product = products_.find(*product_code); product != products_.end())
            (void)visit(product->first, product->second);
        return hits;
    }
    // The map is unordered, so the hits come in no set order of products, and neither does a limit
    // that cuts them short favour better matches.
    for (const auto& [code, contracts] : products_) {
        if (visit(code, contracts)) break;
    }
    return hits;
}

void ContractMetadataState::contract_metadata_clear() {
    {
        // The inner scope releases this lock before the other is taken. In between, a reader can
        // find the product index empty and the routes still filled.
        std::unique_lock lock(products_mutex_);
        products_.clear();
    }
    std::unique_lock lock(routes_mutex_);
    routes_.clear();
}

std::string compact_contract_key(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_compact(out, text);
    return out;
}

// SHFE\ag and SHFE\ag\202501 both give AG. A code that ends at its first separator gives an empty
// symbol, like one without a separator.
std::string product_symbol(std::string_view product_code) {
    const auto first = product_code.find('\\');
    if (first == std::string_view::npos) return {};
    auto rest = product_code.substr(first + 1);
    rest = rest.substr(0, rest.find('\\'));
    std::string out;
    append_upper(out, rest);
    return out;
}

// Both parts are views into the text and must not outlive it. AG01C gives AG and 01C, so the
// second part can hold letters too; without a digit it is empty and the first part is the whole
// text.
std::pair<std::string_view, std::string_view> split_at_first_digit(std::string_view text) {
    const auto digit = std::find_if(text.begin(), text.end(), is_ascii_digit);
    const auto at = static_cast<std::size_t>(digit - text.begin());
    return {text.substr(0, at), text.substr(at)};
}

bool is_letters_only(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

std::vector<std::string> query_variants(std::string_view query) {
    auto compact = compact_contract_key(query);
    if (compact.empty()) return {};
    // Copied rather than moved, because the split below takes views of the compact form.
    std::vector<std::string> variants{compact};
    const auto [letters, digits] = split_at_first_digit(compact);
    const std::string prefix(letters);
    // Four digits are read as year and month: 2501 becomes 202501, the six-digit form from which
    // the month code is made.
    if (digits.size() == 4 && all_digits(digits)) {
        const auto year_month = "20" + std::string(digits);
        variants.push_back(prefix + year_month);
        // Without letters the variant would be a bare month code, which occurs in the short key of
        // every product with a contract in that month.
        if (!prefix.empty()) {
            if (auto code = ozmira_shared::utils::futures_month_code(year_month))
                variants.push_back(prefix + *code);
        }
    }
    // Covers a partly typed date: AG25 gives AG2025, which is found in SHFEAG202501. Four digits
    // repeat the variant added above, and the duplicate goes in the final sort.
    if (digits.size() >= 2 && digits.size() <= 5 && all_digits(digits))
        variants.push_back(prefix + "20" + std::string(digits));
    if (digits.size() == 6 && all_digits(digits) && !prefix.empty()) {
        if (auto code = ozmira_shared::utils::futures_month_code(digits))
            variants.push_back(prefix + *code);
    }
    sort_unique(variants);
    return variants;
}

// Builds the same two names as search_keys, there kept as compact and short key. A change to one
// has to be made in the other, or grading and searching would go by different names.
std::vector<std::string> contract_candidates(std::string_view product_code,
                                             const Contract& contract) {
    std::string key(product_code);
    key.push_back('\\');
    key.append(contract.contract_date);
    std::vector<std::string> candidates{compact_contract_key(key)};
    if (auto symbol = product_symbol(product_code); !symbol.empty()) {
        if (auto code = ozmira_shared::utils::futures_month_code(contract.contract_date))
            candidates.push_back(symbol + *code);
    }
    sort_unique(candidates);
    return candidates;
}

// The same test as the second half of PreparedQuery::names, but without the containment test that
// comes first there.
bool matches_short_code(std::string_view candidate, std::string_view variant) {
    const auto [letters, digits] = split_at_first_digit(variant);
    if (digits.empty()) return false;
    if (!letters.empty() && candidate.find(letters) == std::string_view::npos) return false;
    return candidate.ends_with(digits);
}

// Prepares the query anew on each call, so testing many contracts costs more here than in
// search_contract_metadata, which prepares it once.
bool contract_matches_query(std::string_view product_code, const Contract& contract,
                            std::string_view query) {
    const PreparedQuery prepared(query);
    return prepared.matches(product_symbol(product_code), search_keys(product_code, contract));
}

}  // namespace ozmira_halvo::state::broker_state
