// The pure rules under the Greeks subscriptions: expiry dates, the ids of a source's two price
// mirrors and the underlying keys the catalogue gives.
#include <gtest/gtest.h>

#include "greeks_support.hpp"
#include "services/marketdata_services/marketdata_greeks_service.hpp"

namespace ozmira_halvo::test_support::greeks_keys_tests {
namespace {

namespace mds = services::marketdata_services;
using mds::SymbolSet;

TEST(ExpiryDate, DaysAndMonthsGiveMidnightUtc) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"20250115", 1'736'899'200'000},
        {" 20250115\t", 1'736'899'200'000},  // white space around is ignored
        {"202502", 1'740'700'800'000},       // the month's last day: the 28th
        {"202512", 1'767'139'200'000},       // December rolls into the next year: the 31st
        {"202402", 1'709'164'800'000},       // a leap year: the 29th
        {"2025011", std::nullopt},           // seven characters
        {"202513", std::nullopt},            // month 13
        {"202500", std::nullopt},            // month 0
        {"20250230", std::nullopt},          // no such day
        {"2025-1-1", std::nullopt},          // eight characters, not all digits
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"2025 115", std::nullopt},  // a blank inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(mds::parse_expiry_date(c.text), c.expected);
    }
}

TEST(DerivedSources, EachMirrorKeyIsTheSourcesKeyAndItsName) {
    struct Case {
        md::MarketDataSourceId source;
        std::string options_key;
        std::string underlyings_key;
    };
    const std::vector<Case> cases = {
        {task_source("chain", "t7"), "task:chain:t7:greeks-options",
         "task:chain:t7:greeks-underlyings"},
        {window_panel("main", "p7"), "window:main:dock:p7:greeks-options",
         "window:main:dock:p7:greeks-underlyings"},
        {whole_window("main"), "window:main:greeks:greeks-options",
         "window:main:greeks:greeks-underlyings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options_key);
        const auto options = mds::greeks_derived_source_id(c.source, mds::kGreeksOptionsSource);
        const auto underlyings =
            mds::greeks_derived_source_id(c.source, mds::kGreeksUnderlyingsSource);
        EXPECT_EQ(options.kind, c.source.kind);
        EXPECT_EQ(options.source, c.source.source);
        EXPECT_EQ(md::market_data_source_id_from_dto(options).value(), c.options_key);
        EXPECT_EQ(md::market_data_source_id_from_dto(underlyings).value(), c.underlyings_key);
    }
}

TEST(UnderlyingKeys, TheTermOrTheKeysDateUnderTheUnderlyingProduct) {
    GreeksSourcesApp f;
    struct Case {
        std::string symbol;
        SymbolSet expected;
    };
    const std::vector<Case> cases = {
        {"EX\\OPT\\C100", {"EX\\FUT\\2703"}},  // the term " 2703 " trimmed
        {"EX\\OPT\\P100", {"EX\\FUT\\P100"}},  // no term: the key's own date
        {"EX\\FUT\\2703", {}},                 // a future names no underlying product
        {"EX\\BLANK\\C1", {}},                 // a blank underlying product name
        {"EX\\OPT", {}},                       // fewer than three pieces
        {"EX\\OPT\\C999", {}},                 // no such contract
        {"XX\\OPT\\C100", {}},                 // no such product
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(mds::collect_contract_metadata(f.app, {c.symbol}), c.expected);
    }
    // Several options of one underlying give it once.
    EXPECT_EQ(mds::collect_contract_metadata(
                  f.app, {"EX\\OPT\\C100", "EX\\OPT\\P100", "EX\\OPT\\202702", "EX\\BLANK\\C1"}),
              (SymbolSet{"EX\\FUT\\2703", "EX\\FUT\\P100", "EX\\FUT\\202702"}));
}

}  // namespace
}  // namespace ozmira_halvo::test_support::greeks_keys_tests
