// The contract metadata index: the product index's replace, read and lookup, the route index's
// merge and route-checked read, the search with its text functions, the clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "state/broker_state/contract_metadata_state.hpp"

namespace {

using ozmira_halvo::state::broker_state::Contract;
using ozmira_halvo::state::broker_state::ContractMetadataState;
using ozmira_halvo::state::broker_state::ContractsByProduct;
using ozmira_halvo::state::broker_state::MetadataRoute;
namespace bs = ozmira_halvo::state::broker_state;

Contract contract(std::string date, std::optional<std::string> native = std::nullopt,
                  std::optional<std::string> term = std::nullopt) {
    Contract c;
    c.contract_date = std::move(date);
    c.native_code = std::move(native);
    c.contract_term = std::move(term);
    return c;
}

ContractsByProduct batch(std::map<std::string, std::vector<Contract>> products) {
    return ContractsByProduct{std::move(products)};
}

MetadataRoute route(std::uint64_t epoch, std::uint64_t revision, std::string id = "c1") {
    return MetadataRoute{std::move(id), "ctp", epoch, revision};
}

std::vector<std::string> dates(std::optional<std::vector<Contract>> contracts) {
    std::vector<std::string> out;
    if (!contracts) return {"<none>"};
    for (const auto& c : *contracts) out.push_back(c.contract_date);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ContractMetadataIndex, ReplaceReadAndLookUpTheProductIndex) {
    ContractMetadataState index;
    EXPECT_EQ(dates(index.contract_metadata_read("SHFE\\ag")), std::vector<std::string>{"<none>"});
    index.contract_metadata_replace(
        batch({{"SHFE\\ag",
                {contract("202501", "ag2501"), contract("202502"), contract("202501", "later")}},
               {"SHFE\\cu", {contract("202503")}}}));
    // Of two contracts of one date the later stays.
    EXPECT_EQ(dates(index.contract_metadata_read("SHFE\\ag")),
              (std::vector<std::string>{"202501", "202502"}));
    EXPECT_EQ(index.contract_metadata_lookup("SHFE\\ag", "202501")->native_code, "later");
    EXPECT_FALSE(index.contract_metadata_lookup("SHFE\\ag", "202509"));
    EXPECT_FALSE(index.contract_metadata_lookup("SHFE\\AG", "202501"));  // keys are exact
    // A replace drops the dates its list lacks; an empty list keeps the product, empty; products
    // not in the batch stay.
    index.contract_metadata_replace(batch({{"SHFE\\ag", {contract("202506")}}, {"SHFE\\cu", {}}}));
    EXPECT_EQ(dates(index.contract_metadata_read("SHFE\\ag")), std::vector<std::string>{"202506"});
    EXPECT_EQ(dates(index.contract_metadata_read("SHFE\\cu")), std::vector<std::string>{});
    index.contract_metadata_replace(batch({{"DCE\\m", {contract("202505")}}}));
    EXPECT_EQ(dates(index.contract_metadata_read("SHFE\\ag")), std::vector<std::string>{"202506"});
}

TEST(ContractMetadataIndex, TheRouteIndexKeepsOnlyWhatTheCurrentRouteLoaded) {
    ContractMetadataState index;
    const auto read = [&](const MetadataRoute& r, const char* product) {
        return dates(index.contract_metadata_read_for_route(r, product));
    };
    const std::vector<std::string> none{"<none>"};
    index.contract_metadata_merge(route(1, 1), batch({{"SHFE\\ag", {contract("202501")}},
                                                      {"SHFE\\cu", {contract("202502")}}}));
    EXPECT_EQ(read(route(1, 1), "SHFE\\ag"), std::vector<std::string>{"202501"});
    // The same route adds to what it loaded, a product's list replacing the stored one.
    index.contract_metadata_merge(route(1, 1), batch({{"SHFE\\ag", {contract("202506")}},
                                                      {"SHFE\\au", {contract("202504")}}}));
    EXPECT_EQ(read(route(1, 1), "SHFE\\ag"), std::vector<std::string>{"202506"});
    EXPECT_EQ(read(route(1, 1), "SHFE\\cu"), std::vector<std::string>{"202502"});
    EXPECT_EQ(read(route(1, 1), "SHFE\\au"), std::vector<std::string>{"202504"});
    // Another route: any member differing makes the stored list none.
    for (const auto& other : {route(2, 1), route(1, 2), MetadataRoute{"c1", "cqg", 1, 1}})
        EXPECT_EQ(read(other, "SHFE\\ag"), none);
    EXPECT_EQ(read(route(1, 1), "SHFE\\zn"), none);
    // A newer revision discards the older route's products.
    index.contract_metadata_merge(route(1, 2), batch({{"SHFE\\zn", {contract("202507")}}}));
    EXPECT_EQ(read(route(1, 2), "SHFE\\zn"), std::vector<std::string>{"202507"});
    EXPECT_EQ(read(route(1, 2), "SHFE\\cu"), none);
    EXPECT_EQ(read(route(1, 1), "SHFE\\zn"), none);
    // An entry holding no products answers none.
    index.contract_metadata_merge(route(1, 3), batch({}));
    EXPECT_EQ(read(route(1, 3), "SHFE\\zn"), none);
    // The route index is apart from the product index.
    EXPECT_EQ(dates(index.contract_metadata_read("SHFE\\zn")), none);
}

TEST(ContractMetadataIndex, RemovingAnAdapterAndClearing) {
    ContractMetadataState index;
    index.contract_metadata_replace(batch({{"SHFE\\ag", {contract("202501")}}}));
    index.contract_metadata_merge(route(1, 1, "c1"), batch({{"SHFE\\ag", {contract("202501")}}}));
    index.contract_metadata_merge(route(1, 1, "c2"), batch({{"SHFE\\ag", {contract("202502")}}}));
    index.contract_metadata_remove_adapter("ctp", "c1");
    EXPECT_FALSE(index.contract_metadata_read_for_route(route(1, 1, "c1"), "SHFE\\ag"));
    EXPECT_EQ(dates(index.contract_metadata_read_for_route(route(1, 1, "c2"), "SHFE\\ag")),
              std::vector<std::string>{"202502"});
    EXPECT_TRUE(index.contract_metadata_lookup("SHFE\\ag", "202501"));
    index.contract_metadata_remove_adapter("cqg", "c2");  // another kind: nothing
    EXPECT_TRUE(index.contract_metadata_read_for_route(route(1, 1, "c2"), "SHFE\\ag"));

    index.contract_metadata_clear();
    EXPECT_FALSE(index.contract_metadata_read("SHFE\\ag"));
    EXPECT_FALSE(index.contract_metadata_lookup("SHFE\\ag", "202501"));
    EXPECT_FALSE(index.contract_metadata_read_for_route(route(1, 1, "c2"), "SHFE\\ag"));
    EXPECT_TRUE(index.search_contract_metadata(std::nullopt, "AG", 10).empty());
}

TEST(ContractMetadataIndex, TextFunctions) {
    // The compact form drops white space of any script and the four separators.
    const std::vector<std::pair<std::string, std::string>> compact{
        {"shfe\\ag 2501", "SHFEAG2501"},
        {"a-b/c_d\\e", "ABCDE"},
        {"\t ag\xC2\xA0"
         "25\xE3\x80\x80"
         "01\xE2\x80\x83",
         "AG2501"},                                  // no-break, ideographic, em
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"},  // only a-z change
        {"-_/", ""},
    };
    for (const auto& [text, want] : compact)
        EXPECT_EQ(bs::compact_contract_key(text), want) << text;

    EXPECT_EQ(bs::product_symbol("SHFE\\ag"), "AG");
    EXPECT_EQ(bs::product_symbol("SHFE\\ag\\x"), "AG");
    EXPECT_EQ(bs::product_symbol("SHFE"), "");
    EXPECT_EQ(bs::split_at_first_digit("AG25X"),
              std::pair(std::string_view("AG"), std::string_view("25X")));
    EXPECT_EQ(bs::split_at_first_digit("AG"),
              std::pair(std::string_view("AG"), std::string_view()));
    EXPECT_TRUE(bs::is_letters_only("Ag"));
    for (const char* text : {"", "A1", "A-", "\xC3\xA9"}) EXPECT_FALSE(bs::is_letters_only(text));

    using V = std::vector<std::string>;
    const std::vector<std::pair<std::string, V>> variants{
        {"AG2501", {"AG202501", "AG2501", "AGF25"}},
        {"AG202501", {"AG202501", "AGF25"}},
        {"AG25X", {"AG25X"}},
        {"2501", {"202501", "2501"}},  // no letters: no month code
        {"AG25", {"AG2025", "AG25"}},
        {"AG202513", {"AG202513"}},  // month 13 has no code
        {"ag-25 01", {"AG202501", "AG2501", "AGF25"}},
        {" - ", {}},
    };
    for (const auto& [query, want] : variants) EXPECT_EQ(bs::query_variants(query), want) << query;

    EXPECT_EQ(bs::contract_candidates("SHFE\\ag", contract("202501")),
              (V{"AGF25", "SHFEAG202501"}));
    EXPECT_EQ(bs::contract_candidates("SHFE\\ag", contract("2025")), V{"SHFEAG2025"});
    EXPECT_TRUE(bs::matches_short_code("SHFEAG202501", "AG01"));
    EXPECT_FALSE(bs::matches_short_code("AGF25", "AG01"));
    EXPECT_TRUE(bs::matches_short_code("SHFEAG202501", "01"));
    EXPECT_FALSE(bs::matches_short_code("SHFEAG202501", "AG"));  // no digits
}

TEST(ContractMetadataIndex, TheSearchPredicate) {
    const auto ag = contract("202501", std::nullopt, "Aug-wk2");
    const std::vector<std::pair<std::string, bool>> cases{
        {"AG", true},                                 // the product symbol
        {"SHFEAG", false},                            // letters only, and the symbol is AG
        {"CU", false},     {"SHFE\\AG\\2025", true},  // inside the key
        {"AG2501", true},                             // the variant AG202501 inside SHFEAG202501
        {"F25", true},                                // inside AGF25
        {"AG01", true},                               // short code
        {"AG2502", false}, {"WK", false},             // letters only: only the symbol counts
        {"G-WK2", true},                              // the upper-cased contract term
        {"-", false},                                 // separators only: the key holds none
        {"", false},       {"ag", true},  // letters only: compared in the compact form, upper-cased
    };
    for (const auto& [query, want] : cases)
        EXPECT_EQ(bs::contract_matches_query("SHFE\\ag", ag, query), want) << query;
    // A separator the key holds is found in it.
    EXPECT_TRUE(bs::contract_matches_query("SHFE\\ag", contract("2025-01"), "-"));
}

TEST(ContractMetadataIndex, SearchLimitsAndProductCodes) {
    ContractMetadataState index;
    index.contract_metadata_replace(
        batch({{"SHFE\\ag", {contract("202501"), contract("202502"), contract("202503")}},
               {"SHFE\\cu", {contract("202501")}},
               {"DCE\\ag", {contract("202501")}}}));
    EXPECT_TRUE(index.search_contract_metadata(std::nullopt, "AG", 0).empty());
    EXPECT_EQ(index.search_contract_metadata(std::nullopt, "AG", 10).size(), 4u);
    EXPECT_EQ(index.search_contract_metadata(std::nullopt, "AG", 2).size(), 2u);
    EXPECT_EQ(index.search_contract_metadata(std::nullopt, "2501", 10).size(), 3u);
    const auto in_one = index.search_contract_metadata(std::string("SHFE\\ag"), "AG", 10);
    ASSERT_EQ(in_one.size(), 3u);
    for (const auto& [code, found] : in_one) EXPECT_EQ(code, "SHFE\\ag");
    EXPECT_TRUE(index.search_contract_metadata(std::string("SHFE\\zn"), "AG", 10).empty());
    EXPECT_TRUE(index.search_contract_metadata(std::string("shfe\\ag"), "AG", 10).empty());
}

}  // namespace
