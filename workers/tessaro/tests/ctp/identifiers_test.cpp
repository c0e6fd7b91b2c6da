// The texts that name CTP orders and fills: trading days, native order references and their
// successor, the identity's rules, and both forms of the "ctp:" order id and the fill id.
#include "adapters/ctp/domain/orders/identifiers.hpp"

#include <gtest/gtest.h>

#include <string>

// A namespace of its own: its using-directive must not reach the files built beside it.
namespace ctp_identifiers_test {
using namespace tessaro::adapters::ctp::domain::orders;

// Reduces a result to the key of its refusal. Success and an error without a key both give "", so
// only a comparison with a non-empty key proves a refusal.
template <class T>
std::string identifier_key(const tessaro::Result<T>& result) {
    return result ? "" : result.error().error_key.value_or("");
}

TEST(CtpIdentifiers, TradingDaysAreRealDatesOfTheCentury) {
    struct Case {
        const char* text;
        const char* display;  // "" when refused
    };
    // The accepted span runs from 2000-01-01 to 2100-12-31, with one row just outside each end. 29
    // February passes in 2024 and fails in 2025, so the calendar is consulted and not just the
    // digits. Texts of 7 and 9 characters fail, as does "2025O105", which has a letter O where a
    // zero belongs.
    const Case cases[] = {
        {"20240229", "2024-02-29"}, {"20250229", ""}, {"20000101", "2000-01-01"},
        {"21001231", "2100-12-31"}, {"19991231", ""}, {"21010101", ""},
        {"2025-01-05", ""},         {"2025015", ""},  {"202501055", ""},
        {"20251301", ""},           {"20250100", ""}, {"2025O105", ""},
    };
    for (const Case& c : cases) {
        const auto day = parse_ctp_trading_day(c.text);
        // The parsed day is read only when there is one; a refusal becomes "" to match the table.
        EXPECT_EQ(day ? ctp_trading_day_display(*day) : "", c.display) << c.text;
        // The yes-or-no check must agree with the parser on each row, or callers of the two would
        // accept different days.
        EXPECT_EQ(is_ctp_trading_day(c.text), day.has_value()) << c.text;
    }
}

TEST(CtpIdentifiers, OrderReferencesAndTheirSuccessor) {
    // Empty reads as zero, which is why its successor further down is "1".
    EXPECT_EQ(*parse_ctp_order_ref(""), 0u);
    EXPECT_EQ(*parse_ctp_order_ref("000000000042"), 42u);
    EXPECT_EQ(identifier_key(parse_ctp_order_ref("12a")), "CT0001.invalidOrder");
    EXPECT_EQ(identifier_key(parse_ctp_order_ref("1234567890123")), "CT0001.invalidOrder");
    EXPECT_EQ(*increment_ctp_order_ref(""), "1");
    EXPECT_EQ(*increment_ctp_order_ref("41"), "42");
    // The successor is written without padding: twelve characters ending in 9 become just "10".
    EXPECT_EQ(*increment_ctp_order_ref("000000000009"), "10");
    EXPECT_EQ(*increment_ctp_order_ref("999999999998"), "999999999999");
    // Twelve digits is the most a reference can hold, so the largest one has no successor and is
    // refused instead of wrapping round or growing to thirteen.
    EXPECT_EQ(identifier_key(increment_ctp_order_ref("999999999999")), "CT0001.invalidOrder");
    // Stricter than the parser, which takes an empty text as zero: an empty text can start a count
    // but is not itself a reference.
    EXPECT_FALSE(is_ctp_order_ref(""));
    EXPECT_TRUE(is_ctp_order_ref("7"));
}

// A valid order that the exchange has not numbered yet: its fourth member, the exchange order
// number, is empty.
CtpOrderIdentity id_identity() {
    return CtpOrderIdentity{"20260105", "17", "SHFE", "", 3, 123456};
}

// The same order has a different id before and after numbering, so code that stores the first form
// must not expect it to match the second.
TEST(CtpIdentifiers, AnOrderIdTakesTheExchangeFormOnceNumbered) {
    EXPECT_EQ(*format_ctp_order_id(id_identity(), "ctp-1", "8001234"),
              R"(ctp:["ctp-1","8001234","20260105",3,123456,"17"])");
    CtpOrderIdentity numbered = id_identity();
    // The leading spaces belong to the number and must reach the id unchanged; trimming them would
    // give another id.
    numbered.order_sys_id = "  1234";
    EXPECT_EQ(*format_ctp_order_id(numbered, "ctp-1", "8001234"),
              R"(ctp:["ctp-1","8001234","20260105","SHFE","  1234"])");
    EXPECT_EQ(*format_ctp_order_id(id_identity(), "a\"b\\c", "acct"),
              R"(ctp:["a\"b\\c","acct","20260105",3,123456,"17"])")
        << "texts with the JSON escapes";
    EXPECT_EQ(format_ctp_fill_id("ctp-1", "8001234", "20260105", "SHFE", "  77", "sell"),
              R"(ctp-fill:["ctp-1","8001234","20260105","SHFE","  77","sell"])");
}

TEST(CtpIdentifiers, AnIdentityOutOfItsRulesNamesNoOrder) {
    struct Case {
        const char* name;
        void (*change)(CtpOrderIdentity&);
    };
    // Each row breaks a single rule of an otherwise valid identity. The lengths sit just past the
    // limits where one is known, such as 13 digits against the 12 accepted above.
    const Case cases[] = {
        {"a trading day with dashes", [](auto& i) { i.trading_day = "2026-01-05"; }},
        {"a negative front", [](auto& i) { i.front_id = -1; }},
        {"a negative session", [](auto& i) { i.session_id = -1; }},
        {"no order reference", [](auto& i) { i.order_ref = ""; }},
        {"an order reference of 13 digits", [](auto& i) { i.order_ref = "1234567890123"; }},
        {"an exchange id of 9", [](auto& i) { i.exchange_id = "ABCDEFGHI"; }},
        {"no exchange id", [](auto& i) { i.exchange_id = ""; }},
        {"a space in the exchange id", [](auto& i) { i.exchange_id = "SH FE"; }},
        {"an exchange order number of 21", [](auto& i) { i.order_sys_id = std::string(21, '1'); }},
        {"a control character in it", [](auto& i) { i.order_sys_id = "12\t4"; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so that one row's change cannot cause the next row's refusal.
        CtpOrderIdentity identity = id_identity();
        c.change(identity);
        EXPECT_EQ(identifier_key(check_ctp_order_identity(identity)), "CT0001.invalidOrder")
            << c.name;
        // Formatting applies the same rules itself, so an id is never built from an identity that
        // the check refuses.
        EXPECT_EQ(identifier_key(format_ctp_order_id(identity, "ctp-1", "8001234")),
                  "CT0001.invalidOrder")
            << c.name;
    }
    // The unchanged identity passes, which shows that the refusals above come from the changes.
    EXPECT_TRUE(check_ctp_order_identity(id_identity()));
}

}  // namespace ctp_identifiers_test
