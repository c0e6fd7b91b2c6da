// The 96-byte trading account records of an account query: records written byte by byte from the
// layout, read into this login's account records, and every way a record can belong to someone
// else.
#include "adapters/ctp/domain/accounts/trading_account.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {
using namespace tessaro::adapters::ctp::domain::accounts;
using ozmira_shared::domain::accounts::AccountDataStatus;
using Payload = std::vector<std::uint8_t>;

// Clears the whole field before copying, since the tests also write over fields that are already
// filled: "CN" laid over "CNY" without the clearing would still read "CNY". Text shorter than
// `width` is therefore followed by zero bytes, an empty text leaves only zeros, and text of
// `width` bytes or more is clipped and leaves no closing zero.
void put_text(Payload& payload, std::size_t at, std::size_t width, const std::string& text) {
    std::memset(payload.data() + at, 0, width);
    std::memcpy(payload.data() + at, text.data(), std::min(text.size(), width));
}

// Stores the low byte first whatever the host's own byte order, so 1 becomes 01 00 00 00.
void put_i32(Payload& payload, std::size_t at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
        payload[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Copies the double's bytes as the host holds them, so NaN and infinity reach the reader
// unconverted. Copying bytes also needs no alignment inside the payload.
void put_f64(Payload& payload, std::size_t at, double value) {
    std::memcpy(payload.data() + at, &value, sizeof value);
}

// A record that is accepted for broker "9999" on trading day "20260105"; the failing cases start
// from it and spoil one thing, so the refusal can be put down to that change. The text fields run
// on from one another up to byte 41, bytes 41 to 47 stay zero, and the six doubles fill 48 to 95.
Payload account_payload(const std::string& account = "8001234",
                        const std::string& currency = "CNY") {
    Payload payload(kCtpTradingAccountRecordBytes, 0);
    put_i32(payload, 0, 1);
    put_text(payload, 4, 11, "9999");
    put_text(payload, 15, 13, account);
    put_text(payload, 28, 4, currency);
    put_text(payload, 32, 9, "20260105");
    // The six figures all differ, so two offsets swapped in the reader would show, and each is
    // exact in binary, so the tests can compare with plain equality.
    put_f64(payload, 48, 1000000.5);
    put_f64(payload, 56, 750000.25);
    put_f64(payload, 64, 200000.0);
    put_f64(payload, 72, -1234.5);
    put_f64(payload, 80, 321.75);
    put_f64(payload, 88, 12.5);
    return payload;
}

// Two records of one account are accepted because their currencies differ, and they come back in
// the order they were given.
TEST(CtpTradingAccount, EachRecordOfTheLoginBecomesAReadyAccountRecord) {
    const auto records = ctp_account_authority_error(
        {account_payload("8001234", "CNY"), account_payload("8001234", "USD")}, "9999", "20260105",
        1767600000123.0);
    ASSERT_TRUE(records) << records.error().error_key.value_or("");
    ASSERT_EQ(records->size(), 2u);
    const auto& first = (*records)[0];
    EXPECT_EQ(first.account_id, "8001234");
    EXPECT_EQ(first.currency, "CNY");
    EXPECT_EQ(first.values.equity, 1000000.5);
    EXPECT_EQ(first.values.purchasing_power, 750000.25);
    EXPECT_EQ(first.values.used_margin, 200000.0);
    EXPECT_EQ(first.values.unrealized_pl, -1234.5);
    EXPECT_EQ(first.values.realized_pl, 321.75);
    EXPECT_EQ(first.values.commission, 12.5);
    EXPECT_FALSE(first.values.balance) << "a figure the record does not carry stays null";
    EXPECT_EQ(first.status, AccountDataStatus::ready);
    EXPECT_EQ(first.received_at_ms, 1767600000123.0);
    EXPECT_FALSE(first.removed);
    EXPECT_EQ((*records)[1].currency, "USD");
}

// The limit is on magnitude and excludes 1e100 itself, in both directions. Each of the six figures
// is changed in one case.
TEST(CtpTradingAccount, AFigureThatIsNotFiniteOrHugeFailsTheQuery) {
    struct Case {
        const char* name;
        std::size_t at;
        double value;
        bool passes;
    };
    const Case cases[] = {
        {"NaN equity", 48, std::numeric_limits<double>::quiet_NaN(), false},
        {"infinite commission", 88, std::numeric_limits<double>::infinity(), false},
        {"1e100 purchasing power", 56, 1e100, false},
        {"-1e100 realized P&L", 80, -1e100, false},
        {"just below 1e100", 64, 9.999999999999999e99, true},
        {"the largest loss below", 72, -9.999999999999999e99, true},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so a figure spoilt in one never reaches the next.
        auto payload = account_payload();
        put_f64(payload, c.at, c.value);
        const auto records = ctp_account_authority_error({payload}, "9999", "20260105", 1.0);
        if (c.passes) {
            EXPECT_TRUE(records) << c.name;
        } else {
            // Stops the test before `error()` is read from a result that holds records; the cases
            // after it then do not run.
            ASSERT_FALSE(records) << c.name;
            EXPECT_EQ(records.error().error_key, "CT0001.queryFailed") << c.name;
        }
    }
}

TEST(CtpTradingAccount, ARecordThatIsNotTheLoginsIsRefused) {
    struct Case {
        const char* name;
        std::function<std::vector<Payload>()> payloads;
    };
    // Turns an edit of the good record into a builder that the loop calls later. The inner lambda
    // must copy `change`: the reference is bound to a temporary that is gone once the table is
    // built.
    const auto changed = [](const std::function<void(Payload&)>& change) {
        return [change] {
            auto payload = account_payload();
            change(payload);
            return std::vector<Payload>{payload};
        };
    };
    const std::vector<Case> cases = {
        {"no payload", [] { return std::vector<Payload>{}; }},
        {"present flag 0", changed([](Payload& p) { put_i32(p, 0, 0); })},
        {"present flag 2", changed([](Payload& p) { put_i32(p, 0, 2); })},
        {"another broker", changed([](Payload& p) { put_text(p, 4, 11, "9998"); })},
        {"another trading day", changed([](Payload& p) { put_text(p, 32, 9, "20260106"); })},
        {"empty account id", changed([](Payload& p) { put_text(p, 15, 13, ""); })},
        {"account id with a space", changed([](Payload& p) { put_text(p, 15, 13, "800 1234"); })},
        {"account id with a character above 126",
         changed([](Payload& p) { put_text(p, 15, 13, "8001\xc3\xa9"); })},
        {"lower-case currency", changed([](Payload& p) { put_text(p, 28, 4, "cny"); })},
        {"two-letter currency", changed([](Payload& p) { put_text(p, 28, 4, "CN"); })},
        {"a payload of 95 bytes", changed([](Payload& p) { p.resize(95); })},
        {"a second account id",
         [] {
             // The currencies differ too, so the refusal comes from the second id and not from a
             // repeated account and currency.
             return std::vector<Payload>{account_payload("8001234"),
                                         account_payload("8001235", "USD")};
         }},
        {"an account and currency twice",
         [] {
             return std::vector<Payload>{account_payload(), account_payload()};
         }},
        {"a foreign record after a good one",
         [] {
             // In USD, so that it does not repeat the good record's account and currency; the
             // broker alone makes it foreign.
             auto foreign = account_payload("8001234", "USD");
             put_text(foreign, 4, 11, "1111");
             return std::vector<Payload>{account_payload(), foreign};
         }},
    };
    for (const auto& c : cases) {
        const auto records = ctp_account_authority_error(c.payloads(), "9999", "20260105", 1.0);
        ASSERT_FALSE(records) << c.name;
        EXPECT_EQ(records.error().error_key, "CT0001.accountAuthority") << c.name;
    }
}

// A text field that cannot be read is a broken record, not a record of someone else.
TEST(CtpTradingAccount, ATextFieldThatDoesNotReadIsANativeFailure) {
    struct Case {
        const char* name;
        std::size_t at;
        std::size_t width;
        std::string bytes;  // written over the field, no zero byte added
    };
    // The first four texts fill their field to the last byte, leaving no room for a closing zero.
    // The others pass an explicit length because their closing zero is part of the string and
    // would otherwise be dropped.
    const Case cases[] = {
        {"broker id without its zero", 4, 11, std::string(11, '9')},
        {"13-character account id", 15, 13, "1234567890123"},
        {"currency without its zero", 28, 4, "CNYX"},
        {"trading day without its zero", 32, 9, "202601050"},
        {"DEL in the account id", 15, 13, std::string("8001\x7f\0", 6)},
        {"a tab in the account id", 15, 13, std::string("8001\t23\0", 8)},
        {"a C1 control in the broker id", 4, 11, std::string("99\xc2\x85\0", 5)},
        {"an account id that is not UTF-8", 15, 13, std::string("8001\xff\0", 6)},
    };
    for (const auto& c : cases) {
        auto payload = account_payload();
        // The copy is not clipped here, so a case's `bytes` must not be longer than its `width`.
        std::memset(payload.data() + c.at, 0, c.width);
        std::memcpy(payload.data() + c.at, c.bytes.data(), c.bytes.size());
        const auto records = ctp_account_authority_error({payload}, "9999", "20260105", 1.0);
        ASSERT_FALSE(records) << c.name;
        EXPECT_EQ(records.error().error_key, "CT0001.nativeFailure") << c.name;
    }
}

// The field is 13 bytes with its closing zero, so 12 characters are the most an id can have. '!'
// (33) and '~' (126) are the ends of the accepted range; a space, 32, is refused above.
TEST(CtpTradingAccount, TheLongestAccountIdAndTheWholePrintableRangePass) {
    const auto records =
        ctp_account_authority_error({account_payload("!~12345678ab")}, "9999", "20260105", 1.0);
    ASSERT_TRUE(records) << records.error().error_key.value_or("");
    EXPECT_EQ((*records)[0].account_id, "!~12345678ab");
}

}  // namespace
