// The contract metadata the workers returned for their contract lists, indexed two ways: by
// product code and contract date (what the product's contracts are, one contract of a product),
// and by the route a connection loaded them under (what that connection loaded, valid only while
// its route is unchanged). The contract-list commit fills both under the route fence, the search
// command scans the product index, logout empties both and a retired adapter loses its route
// entry.
//
// Keys are compared byte for byte, never normalised; case folding and separator removal happen
// only in the search's text functions below. The two maps have a lock each and no operation holds
// both, so the index takes part in no lock order (the fence is always taken before either). Values
// handed out are copies.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace ozmira_halvo::state::broker_state {

using ozmira_shared::nats::nats_payload::Contract;
using ozmira_shared::nats::nats_payload::ContractsByProduct;

// What one connection loaded under one route: each product's contracts in the worker's order.
struct ContractRouteEntry {
    MetadataRoute route;
    std::unordered_map<std::string, std::vector<Contract>> products;
};

// One search hit: the product code and a copy of the contract.
using ContractSearchHit = std::pair<std::string, Contract>;

class ContractMetadataState {
public:
    // The product's contracts in no particular order; none when the product is not indexed, an
    // empty list when it is indexed without contracts.
    std::optional<std::vector<Contract>> contract_metadata_read(
        std::string_view product_code) const;
    // The list the route's connection loaded for the product, only while the stored route is the
    // given one in all four members and holds products; none otherwise.
    std::optional<std::vector<Contract>> contract_metadata_read_for_route(
        const MetadataRoute& route, std::string_view product_code) const;
    std::optional<Contract> contract_metadata_lookup(std::string_view product_code,
                                                     std::string_view contract_date) const;

    // Files the batch under the route's connection: a batch under another route than the stored
    // one first discards what that route loaded; one under the same route adds to it, a product's
    // list replacing the stored one.
    void contract_metadata_merge(MetadataRoute route, const ContractsByProduct& batch);
    // Replaces every product of the batch in the product index (of two contracts of one date the
    // later stays); products not in the batch are not touched.
    void contract_metadata_replace(ContractsByProduct batch);
    // Drops the route entry of that connection; the product index keeps its products.
    void contract_metadata_remove_adapter(std::string_view adapter_kind,
                                          std::string_view connection_id);
    // Up to `limit` contracts that match the query (`contract_matches_query`), of the one product
    // when a code is given, else of all; the query is compared as passed in.
    std::vector<ContractSearchHit> search_contract_metadata(
        const std::optional<std::string>& product_code, std::string_view query,
        std::size_t limit) const;
    // Empties the product index, then the route index.
    void contract_metadata_clear();

    // The texts the search compares for one contract, built once when it is indexed: the
    // upper-cased "<product code>\\<date>", the two names it goes by (its compact key, and its
    // product symbol with the month code, or empty) and its upper-cased term (empty without one).
    struct SearchKeys {
        std::string upper_key;
        std::string compact_key;
        std::string short_key;
        std::string upper_term;
    };

private:
    // One product's contracts, one per date, with their search keys beside them in a vector of
    // their own, so that a search scans contiguous memory.
    struct ProductContracts {
        std::vector<Contract> contracts;
        std::vector<SearchKeys> keys;
        std::unordered_map<std::string, std::size_t> by_date;
    };

    mutable std::shared_mutex products_mutex_;
    std::unordered_map<std::string, ProductContracts> products_;
    mutable std::shared_mutex routes_mutex_;
    std::map<std::pair<std::string, std::string>, ContractRouteEntry> routes_;  // (kind, id)
};

// The search's text functions.

// The text without white space (any Unicode White_Space character) and without "-", "/", "\"
// and "_", then ASCII upper-cased.
std::string compact_contract_key(std::string_view text);
// The product code's second "\"-separated segment, ASCII upper-cased; empty without a "\".
std::string product_symbol(std::string_view product_code);
// (everything before the first ASCII digit, everything from it on).
std::pair<std::string_view, std::string_view> split_at_first_digit(std::string_view text);
// Not empty and ASCII letters only.
bool is_letters_only(std::string_view text);
// The query's compact form with its year-and-month spellings ("AG2501": "AG202501", "AG2501",
// "AGF25"), sorted, without duplicates; empty when the compact form is.
std::vector<std::string> query_variants(std::string_view query);
// The names a contract goes by: its compact product code and date, and the product symbol with the
// month code ("SHFE\ag", "202501": "AGF25", "SHFEAG202501"), sorted, without duplicates.
std::vector<std::string> contract_candidates(std::string_view product_code,
                                             const Contract& contract);
// The variant names the candidate by its letters and trailing digits ("AG01" names
// "SHFEAG202501").
bool matches_short_code(std::string_view candidate, std::string_view variant);
// The search predicate: a letters-only query names the product symbol; else the upper-cased
// "<product code>\<date>" contains the query, a variant occurs in a candidate or names it by short
// code, or the upper-cased contract term contains the query.
bool contract_matches_query(std::string_view product_code, const Contract& contract,
                            std::string_view query);

}  // namespace ozmira_halvo::state::broker_state
