/*
 * Pins down the conversions between a year-and-month text, a futures month code and a month
 * number. Each table pairs an input with its expected result, and std::nullopt marks input that
 * must be refused rather than repaired. A loop over the twelve months of 2031 then feeds the
 * output of one conversion into the other, so both have to agree on every letter.
 */
#include "ozmira_shared/utils/month_code.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "ozmira_shared/utils/month_name.hpp"

namespace ozmira_shared::utils {
namespace {

TEST(FuturesMonthCode, LetterOfTheMonthAndTwoYearDigits) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"202503", "H25"},
        {"202501", "F25"},
        {"199912", "Z99"},
        {"203006", "M30"},
        {"202500", std::nullopt},
        {"202513", std::nullopt},
        {"2025031", std::nullopt},
        {"20253", std::nullopt},
        {"2025-3", std::nullopt},
        {"", std::nullopt},
        {"２０２５０３", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(futures_month_code(text), want) << text;
}

// The inverse, with one letter table: either case, exactly a letter and two digits.
TEST(FuturesMonthCode, BackToYearAndMonth) {
    // Two year digits carry no century, so every accepted code here lands in 20xx: H00 is March
    // 2000. The last row is three bytes long like a valid code, yet starts with a two-byte
    // character; its literal is split because \x9A5 would be read as one hex escape.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Z25", "202512"},
        {"z25", "202512"},
        {"f26", "202601"},
        {"H00", "200003"},
        {"A25", std::nullopt},
        {"Z2X", std::nullopt},
        {"Z250", std::nullopt},
        {"Z5", std::nullopt},
        {"", std::nullopt},
        {"I25", std::nullopt},
        {"\xC3\x9A"
         "5",
         std::nullopt},
    };
    for (const auto& [code, want] : cases) EXPECT_EQ(month_code_to_year_month(code), want) << code;
    for (int month = 1; month <= 12; ++month) {
        const std::string date =
            "2031" + std::string(month < 10 ? "0" : "") + std::to_string(month);
        const auto code = futures_month_code(date);
        ASSERT_TRUE(code);
        EXPECT_EQ(month_code_to_year_month(*code), date);
    }
}

TEST(MonthName, ShortAndFullNamesInAnyAsciiCase) {
    // Short forms are a fixed set, not prefixes of the full name: sept reads as 9, but febr is
    // refused.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"Sept", 9},
        {"SEPTEMBER", 9},
        {"sep", 9},
        {"sep.", std::nullopt},
        {"", std::nullopt},
        {"dec", 12},
        {"December", 12},
        {"MAY", 5},
        {"june", 6},
        {"Jul", 7},
        {"febr", std::nullopt},
        {"septembers", std::nullopt},
        {" jan", std::nullopt},
        {"\xC3\xA9t\xC3\xA9", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(parse_month_name(name), want) << name;
}

}  // namespace
}  // namespace ozmira_shared::utils
