// The Greeks tests' catalogue and application: the market-data source states as start-up
// registers them (the window registry, the subscription records, the revision state, the two
// coordinators without schedulers) with the product catalogue beside them, and a small option
// board: product EX\OPT (calls and puts on EX\FUT), EX\BLANK (an option product whose underlying
// product name is blank) and the future EX\FUT itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../market_data_sources/sources_support.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"

namespace ozmira_halvo::test_support {

namespace greeks_np = ozmira_shared::nats::nats_payload;

// An option contract of the board.
inline greeks_np::Contract board_option(std::string date, double strike, bool put,
                                        std::optional<std::string> expiry,
                                        std::optional<std::string> term = std::nullopt) {
    greeks_np::Contract c;
    c.contract_date = std::move(date);
    c.expiry_date = std::move(expiry);
    c.strike_price = strike;
    c.c_p = put ? greeks_np::OptionKind::put : greeks_np::OptionKind::call;
    c.contract_term = std::move(term);
    return c;
}

inline greeks_np::Product board_product(std::string name, std::string underlying) {
    greeks_np::Product p;
    p.exchange_name = "EX";
    p.product_name = std::move(name);
    p.underlying_product_name = std::move(underlying);
    return p;
}

// Options:
//   EX\OPT\C100  call 100, expires 2027-01-15, term " 2703 " (underlying EX\FUT\2703);
//   EX\OPT\P100  put 100, expires 2027-01-15, no term (underlying EX\FUT\P100);
//   EX\OPT\202702 call 110, no expiry date: its contract date gives 2027-02-28;
//   EX\BLANK\C1  call 1 of a product without an underlying product.
// Futures: EX\FUT\2703 (not an option).
inline void index_option_board(state::broker_state::ContractMetadataState& contracts,
                               state::broker_state::BrokerMetadataState& products) {
    greeks_np::Contract future;
    future.contract_date = "2703";
    contracts.contract_metadata_replace(state::broker_state::ContractsByProduct{
        {{"EX\\OPT",
          {board_option("C100", 100, false, "20270115", " 2703 "),
           board_option("P100", 100, true, "20270115"),
           board_option("202702", 110, false, std::nullopt)}},
         {"EX\\BLANK", {board_option("C1", 1, false, "20270115")}},
         {"EX\\FUT", {future}}}});
    products.broker_metadata_merge_products(
        {board_product("OPT", "FUT"), board_product("BLANK", "  "), board_product("FUT", "")});
}

inline constexpr std::int64_t kBoardExpiryMs = 1'799'971'200'000;  // 2027-01-15T00:00:00Z

// The source states of SourcesApp with the catalogue, the board indexed.
struct GreeksSourcesApp : SourcesApp {
    GreeksSourcesApp() {
        app.manage(products);
        index_option_board(*contracts, *products);
    }

    // The symbols the price record holds for a source (empty when it holds none).
    Symbols price_symbols(const md::MarketDataSourceId& id) const {
        auto held = md::market_data_source_symbols(*prices, id);
        EXPECT_TRUE(held);
        return held ? Symbols(held->symbols.begin(), held->symbols.end()) : Symbols{};
    }
    Symbols greeks_symbols(const md::MarketDataSourceId& id) const {
        auto held = md::market_data_source_symbols(greeks->subscriptions(), id);
        EXPECT_TRUE(held);
        return held ? Symbols(held->symbols.begin(), held->symbols.end()) : Symbols{};
    }

    std::shared_ptr<state::broker_state::BrokerMetadataState> products =
        std::make_shared<state::broker_state::BrokerMetadataState>();
};

}  // namespace ozmira_halvo::test_support
