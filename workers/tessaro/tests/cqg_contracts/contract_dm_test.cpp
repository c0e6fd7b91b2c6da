// CQG symbol-tree leaves mapped to canonical contracts: the contract date each leaf's texts give,
// the native code and term, and the batch ordered without duplicates.
#include "adapters/cqg/domain/metadata/contract_dm.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::adapters::cqg::domain::metadata {
namespace {

using ozmira_shared::nats::nats_payload::Contract;

// Builds symbol-tree leaves from a handful of texts and checks what they map to, one leaf at a
// time and then as a batch. LeafTexts is filled by position, so the order of its fields is part of
// every case below. leaf turns it into the input and contract builds the expected result, both
// with a tick of 0.25 unless metadata is left out. The month code reader is also checked directly,
// since it supplies the date when no fuller one is found.
struct LeafTexts {
    std::optional<std::string> contract_symbol;
    std::optional<std::string> title;
    std::optional<std::string> maturity;
    std::string name;
    std::string description;
    bool with_metadata = true;
};

webapi::Symbol leaf(const LeafTexts& texts) {
    webapi::Symbol s;
    s.id = "id";
    s.name = texts.name;
    s.description = texts.description;
    // Without metadata the three optional texts are dropped even if a case sets them, and the
    // mapping has only name and description to read.
    if (texts.with_metadata) {
        webapi::ContractMetadata& m = s.contract_metadata.emplace();
        m.contract_symbol = texts.contract_symbol;
        m.title = texts.title;
        m.maturity_month_year = texts.maturity;
        m.tick_size = 0.25;
    }
    return s;
}

Contract contract(std::string date, std::string native, std::string term, double tick = 0.25) {
    Contract c;
    c.contract_date = std::move(date);
    c.native_code = std::move(native);
    c.contract_term = std::move(term);
    c.tick_size = tick;
    return c;
}

// A full date in the title beats a month code in the contract symbol: F.US.EPZ25 with "December
// 2025" gives 202512, not Z25. Maturities and month codes are passed on as they stand, so a
// contract date is not always six digits.
TEST(CqgContractMapping, TheDateComesFromTheFirstTextThatNamesOne) {
    struct DateCase {
        std::string name;
        LeafTexts texts;
        // Empty means that the leaf maps to no contract at all, not to one with a blank date.
        std::optional<std::string> date;
    };
    // A six-digit run must be a year other than 0000 followed by a month from 01 to 12. In the
    // third case 202500 and 202513 fail on the month, 000012 on the year and 2025123 on its
    // length, so the search moves on and finds 202603 in the description.
    const std::vector<DateCase> cases = {
        {"a month name and year in the title",
         {"F.US.EPZ25", "E-mini S&P 500, December 2025", std::nullopt, "EPZ25", ""},
         "202512"},
        {"a six-digit run in the contract symbol comes first",
         {"ES202512", "March 2026", std::nullopt, "", ""},
         "202512"},
        {"202500, 202513, 000012 and seven digits are no dates",
         {"X202500 202513 000012 2025123", std::nullopt, std::nullopt, "n", "the 202603 series"},
         "202603"},
        {"0000 is no year after a month name",
         {"Dec 0000", std::nullopt, std::nullopt, "x", ""},
         std::nullopt},
        {"dec-2025", {"dec-2025", std::nullopt, std::nullopt, "x", ""}, "202512"},
        {"Sept2025 is one piece", {"Sept2025", std::nullopt, std::nullopt, "x", ""}, std::nullopt},
        {"the maturity as sent", {"x", std::nullopt, "2025-12", "x", ""}, "2025-12"},
        {"a blank maturity gives way to the month code",
         {"ESZ25", std::nullopt, " ", "ESH6", ""},
         "Z25"},
        {"a blank maturity, then the name's month code",
         {"x", std::nullopt, "", "ESH26", ""},
         "H26"},
        {"ESZ5 has no month code; the name's is taken",
         {"ESZ5", std::nullopt, std::nullopt, "ES.M26", ""},
         "M26"},
        {"esz25 is lower case: no month code",
         {"esz25", std::nullopt, std::nullopt, "es", ""},
         std::nullopt},
        {"the contract symbol's month code",
         {"F.US.EPZ25", std::nullopt, std::nullopt, "EP", ""},
         "Z25"},
        {"without metadata only the name and description count",
         {std::nullopt, std::nullopt, std::nullopt, "Corn", "Corn July 2026", false},
         "202607"},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Contract> mapped = map_cqg_contract_metadata(leaf(c.texts));
        // Stops before the dereference below: once both sides agree, a mapped contract guarantees
        // an expected date.
        ASSERT_EQ(mapped.has_value(), c.date.has_value());
        if (mapped) {
            EXPECT_EQ(mapped->contract_date, *c.date);
        }
    }

    // Compares the other fields too: the contract symbol becomes the native code and the title
    // becomes the term.
    EXPECT_EQ(map_cqg_contract_metadata(
                  leaf({"F.US.EPZ25", "E-mini S&P 500, December 2025", std::nullopt, "EPZ25", ""})),
              contract("202512", "F.US.EPZ25", "E-mini S&P 500, December 2025"));
    EXPECT_EQ(map_cqg_contract_metadata(
                  leaf({std::nullopt, std::nullopt, std::nullopt, "ZCN26", "", false})),
              contract("N26", "ZCN26", "ZCN26", 0.0))
        << "no metadata: the name is code and term, tick 0";

    // The code must end its piece of text and have two year digits: A.BZ25C fails on the trailing
    // C, ESZ5 on its single digit. With two pieces the first match wins, so "ESZ25 ESH26" gives
    // Z25.
    const std::pair<const char*, std::optional<std::string>> suffixes[] = {
        {"ESZ25", "Z25"},       {"F.US.EPZ25", "Z25"},  {"esz25", std::nullopt},
        {"Z25", "Z25"},         {"ESZ5", std::nullopt}, {"A.BZ25C", std::nullopt},
        {"ESZ25 ESH26", "Z25"}, {"", std::nullopt},
    };
    for (const auto& [text, want] : suffixes) EXPECT_EQ(cqg_month_code_suffix(text), want) << text;
}

TEST(CqgContractMapping, ABatchIsOrderedWithoutDuplicatesOrNodes) {
    std::vector<webapi::Symbol> symbols;
    symbols.push_back(leaf({"ESH26", "March 2026", std::nullopt, "ESH26", ""}));
    symbols.push_back(leaf({"ESZ25", "December 2025", std::nullopt, "ESZ25", "first"}));
    // Same date and native code as the leaf before but another title. The first one stays, so the
    // expected term is "December 2025".
    symbols.push_back(leaf({"ESZ25", "Dec 2025", std::nullopt, "ESZ25", "second"}));
    symbols.push_back(leaf({"ESM26", "June 2026", std::nullopt, "node", ""}));
    // This leaf and the deleted one below both carry valid dates, so only their flags can keep
    // them out. Each flag is set through back(), before the next leaf is pushed.
    symbols.back().has_child_symbols = true;
    symbols.push_back(leaf({"ESU26", "September 2026", std::nullopt, "gone", ""}));
    symbols.back().deleted = true;
    // Dropped because none of its texts gives a date.
    symbols.push_back(leaf({"ES", "no date", std::nullopt, "ES", ""}));
    symbols.push_back(leaf({"A202512", std::nullopt, std::nullopt, "a", ""}));
    // Flags explicitly set to false must act like unset ones, so this leaf stays.
    symbols.back().has_child_symbols = false;
    symbols.back().deleted = false;

    // Ordered by date, then by native code: A202512 was pushed last but precedes ESZ25, which has
    // the same date. Its term is the name "a", as it has no title.
    EXPECT_EQ(map_cqg_contracts_to_canonical("CME\\ES", symbols),
              (std::vector<Contract>{contract("202512", "A202512", "a"),
                                     contract("202512", "ESZ25", "December 2025"),
                                     contract("202603", "ESH26", "March 2026")}));
    EXPECT_TRUE(map_cqg_contracts_to_canonical("CME\\ES", {}).empty());
}

}  // namespace
}  // namespace tessaro::adapters::cqg::domain::metadata
