// The search's match grade, the option contract a symbol names and a symbol's tick size, over the
// indexed contracts and the live product catalogue.
#include "state/broker_state/contract_symbol_lookup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"

namespace {

namespace bs = ozmira_halvo::state::broker_state;
using ozmira_shared::nats::nats_payload::OptionKind;
using ozmira_shared::nats::nats_payload::Product;

bs::Contract dated_contract(std::string date, double tick = 0) {
    bs::Contract c;
    c.contract_date = std::move(date);
    c.tick_size = tick;
    return c;
}

TEST(ContractSymbolLookup, MatchGrades) {
    auto ag = dated_contract("202501");
    ag.contract_term = "WK2501";  // the grade never looks at the term
    const std::vector<std::pair<std::string, int>> cases{
        {"SHFE\\AG\\202501", 0},  // the key itself
        {"SHFE\\AG\\2025", 1},    // its start
        {"AG\\2025", 2},          // inside it
        {"AGF25", 0},             // a candidate equals a variant
        {"AG", 0},                // the product symbol
        {"CU", 3},
        {"SHFEAG", 3},  // letters only, not the symbol
        // The first variant AG202501 meets the short-code test with SHFEAG202501 and decides
        // before the later AGF25, which equals a candidate.
        {"AG2501", 2},
        {"SHFEAG20", 1},  // a candidate's start
        {"F25", 2},       // F and a trailing 25: the short code of AGF25
        {"GF2", 3},       // only inside a candidate: admitted by the search, graded last
        {"WK2501", 3},    // only through the term
        {"-", 3},
    };
    for (const auto& [query, grade] : cases)
        EXPECT_EQ(bs::contract_match_grade("SHFE\\ag", ag, query), grade) << query;
}

TEST(ContractSymbolLookup, SymbolsOptionsAndTickSizes) {
    using Parts = bs::ContractSymbolParts;
    EXPECT_EQ(bs::parse_contract_symbol("SHFE\\ag\\202501"), (Parts{"SHFE", "ag", "202501"}));
    EXPECT_EQ(bs::parse_contract_symbol("SHFE\\ag\\202501\\x"), (Parts{"SHFE", "ag", "202501"}));
    EXPECT_EQ(bs::parse_contract_symbol("\\\\"), (Parts{"", "", ""}));
    EXPECT_FALSE(bs::parse_contract_symbol("SHFE\\ag"));

    bs::ContractMetadataState contracts;
    auto call = dated_contract("202501C5000", 0.5);
    call.c_p = OptionKind::call;
    call.strike_price = 5000;
    auto strike_only = dated_contract("202501S", 0);
    strike_only.strike_price = 5100;
    contracts.contract_metadata_replace(bs::ContractsByProduct{
        {{"SHFE\\ag",
          {dated_contract("202501", 0), call, strike_only, dated_contract("202503", 2)}},
         {"SHFE\\cu", {dated_contract("202501", 0)}},
         {"DCE\\m", {dated_contract("202505", 0)}}}});

    const auto option = bs::find_option_contract(contracts, "SHFE\\ag\\202501C5000\\ignored");
    ASSERT_TRUE(option);
    EXPECT_EQ(option->contract, call);
    EXPECT_EQ(option->exchange, "SHFE");
    EXPECT_EQ(option->product, "ag");
    EXPECT_EQ(option->contract_date, "202501C5000");
    EXPECT_EQ(option->c_p, OptionKind::call);
    EXPECT_EQ(option->strike_price, 5000);
    for (const char* not_an_option :
         {"SHFE\\ag\\202501", "SHFE\\ag\\202501S", "SHFE\\ag", "SHFE\\ag\\209912"})
        EXPECT_FALSE(bs::find_option_contract(contracts, not_an_option)) << not_an_option;

    bs::BrokerMetadataState products;
    const auto product = [](std::string exchange, std::string name, double tick) {
        Product p;
        p.exchange_name = std::move(exchange);
        p.product_name = std::move(name);
        p.tick_size = tick;
        return p;
    };
    products.broker_metadata_merge_products(
        {product("SHFE", "ag", 1), product("SHFE", "cu", 0), product("DCE", "m", -1)});
    using Tick = bs::ContractTickSize;
    const std::vector<std::pair<std::string, Tick>> ticks{
        {"SHFE\\ag\\202503", {true, 2}},   // the contract's own
        {"SHFE\\ag\\202501", {true, 1}},   // 0: the product's
        {"SHFE\\ag\\209912", {true, 1}},   // not indexed: the product's
        {"SHFE\\cu\\202501", {false, 0}},  // the product's 0
        {"DCE\\m\\202505", {false, -1}},   // a product's figure below 0, not found
        {"CZCE\\SR\\202501", {false, 0}},  // no product
        {"SHFE\\ag", {false, 0}},          // two parts
        {"SHFE", {false, 0}},
        {"SHFE\\ag\\202503\\x", {true, 2}},
    };
    for (const auto& [symbol, want] : ticks)
        EXPECT_EQ(bs::contract_tick_size(symbol, contracts, products), want) << symbol;
}

}  // namespace
