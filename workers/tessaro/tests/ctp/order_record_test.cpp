// The 184-byte native order record: golden bytes written from its layout by hand, and the fields
// that must refuse to make a record at all.
#include "adapters/ctp/domain/orders/order_record.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
using namespace tessaro::adapters::ctp::domain::orders;

// A valid identity that the tests alter field by field. The order is trading day, order reference,
// exchange, exchange order number, front and session; the number is empty, as for an order the
// exchange has not numbered.
CtpOrderIdentity record_identity() {
    return CtpOrderIdentity{"20260105", "000000000017", "SHFE", "", 3, 123456};
}

// Price, lots, direction, open/close code and hedge code, in that order. The last three are
// characters, which the record stores as their character codes.
const CtpOrderOperands kBuyToOpen2At3500_5{3500.5, 2, '0', '0', '1'};

// Returns exactly `width` bytes, zeros included, so comparing the result checks the padding as
// well as the text.
std::string text_at(const CtpOrderInsertRecord& record, std::size_t at, std::size_t width) {
    return std::string(reinterpret_cast<const char*>(record.data() + at), width);
}

// Extends the text with zero bytes to the full field width. Text longer than the width would be
// cut, so callers pass texts that fit.
std::string padded(std::string text, std::size_t width) {
    text.resize(width, '\0');
    return text;
}

// Puts the number together from single bytes, lowest first, so the check does not depend on the
// byte order of the machine. 123456 is 0x0001E240 and is expected as 40 E2 01 00. Each byte is
// widened before shifting, because a shift by 24 in a signed int could overflow.
std::uint32_t u32_at(const CtpOrderInsertRecord& record, std::size_t at) {
    return std::uint32_t{record[at]} | std::uint32_t{record[at + 1]} << 8 |
           std::uint32_t{record[at + 2]} << 16 | std::uint32_t{record[at + 3]} << 24;
}

// Both ends are included: 127 to 147 covers 21 bytes.
bool zero_between(const CtpOrderInsertRecord& record, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last; ++i) {
        if (record[i] != 0) return false;
    }
    return true;
}

// The fields checked here follow one another without a gap: 11, 13, 9, 81, 13 and 21 bytes of text
// reach offset 148, two 4-byte numbers reach 156, 20 bytes of operands reach 176, and the 8-byte
// price ends at 184. A changed width therefore shifts everything behind it.
TEST(CtpOrderInsertRecord, ABuyToOpenOrderFillsEveryField) {
    auto record = build_ctp_order_record("9999", "00012345", record_identity(), "ag2506",
                                         kBuyToOpen2At3500_5);
    ASSERT_TRUE(record) << record.error().error_key.value_or("");
    EXPECT_EQ(text_at(*record, 0, 11), padded("9999", 11));
    EXPECT_EQ(text_at(*record, 11, 13), padded("00012345", 13));
    EXPECT_EQ(text_at(*record, 24, 9), padded("SHFE", 9));
    EXPECT_EQ(text_at(*record, 33, 81), padded("ag2506", 81));
    EXPECT_EQ(text_at(*record, 114, 13), padded("000000000017", 13));
    // The identity has no exchange order number, so the whole field has to be zero, with no
    // leftover bytes.
    EXPECT_TRUE(zero_between(*record, 127, 147));
    EXPECT_EQ(u32_at(*record, 148), 3u);
    EXPECT_EQ(u32_at(*record, 152), 123456u);
    // Little-endian, byte by byte: 2 lots, "0" buy (48), "0" open (48), "1" speculation (49).
    const std::uint8_t operands[] = {2, 0, 0, 0, 48, 0, 0, 0, 48, 0, 0, 0, 49, 0, 0, 0, 0, 0, 0, 0};
    // The final four of these 20 bytes are zero and bring the price to offset 176, a multiple of
    // eight.
    EXPECT_EQ(std::memcmp(record->data() + 156, operands, sizeof operands), 0);
    // 3500.5 as an IEEE 754 double is 0x40AB590000000000.
    const std::uint8_t price[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x59, 0xAB, 0x40};
    EXPECT_EQ(std::memcmp(record->data() + 176, price, sizeof price), 0);
}

TEST(CtpOrderInsertRecord, TheExchangeOrderNumberKeepsItsTerminatingZero) {
    struct Case {
        const char* name;
        std::string order_sys_id;
    };
    // Twenty characters fill 127 to 146 and leave just byte 147 for the terminating zero. The
    // empty number is the other end of the range, where all 21 bytes are zero.
    const Case cases[] = {{"20 characters", "      12345678901234"}, {"empty", ""}};
    for (const Case& c : cases) {
        CtpOrderIdentity identity = record_identity();
        identity.order_sys_id = c.order_sys_id;
        auto record = build_ctp_order_record("9999", "1", identity, "ag2506", std::nullopt);
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(text_at(*record, 127, c.order_sys_id.size()), c.order_sys_id) << c.name;
        EXPECT_TRUE(zero_between(*record, 127 + c.order_sys_id.size(), 147)) << c.name;
    }
}

TEST(CtpOrderInsertRecord, ACancellationCarriesNoOperands) {
    CtpOrderIdentity identity = record_identity();
    identity.order_sys_id = "      1234";
    auto record = build_ctp_order_record("9999", "1", identity, "ag2506", std::nullopt);
    ASSERT_TRUE(record);
    EXPECT_EQ(text_at(*record, 127, 10), "      1234");
    // Without operands the 28 bytes from lots to price stay zero. That differs from a real buy to
    // open, whose codes are the character "0", stored as 48.
    EXPECT_TRUE(zero_between(*record, 156, 183));
}

TEST(CtpOrderInsertRecord, AFieldOutOfItsRuleMakesNoRecord) {
    // The defaults form a valid order, so a case that changes one member shows that this member
    // alone causes the refusal.
    struct Case {
        const char* name;
        std::string broker_id = "9999";
        std::string investor_id = "1";
        std::string instrument_id = "ag2506";
        CtpOrderIdentity identity = record_identity();
    };
    // Makes a default case and applies one change to it, which lets the table below name just what
    // is wrong in each row.
    auto with = [](auto change) {
        Case c{};
        change(c);
        return c;
    };
    // The too-long texts are as long as their fields: 11 characters in 11 bytes, 13 in 13, 81 in
    // 81, 9 in 9, 21 in 21. Each would fit only by giving up its terminating zero. The days must
    // exist in the calendar, and the years 1999 and 2101 are refused although their dates are
    // real.
    const Case cases[] = {
        with([](Case& c) {
            c.name = "an 11-character broker id";
            c.broker_id = std::string(11, '9');
        }),
        with([](Case& c) {
            c.name = "an empty broker id";
            c.broker_id = "";
        }),
        with([](Case& c) {
            c.name = "a 13-character investor id";
            c.investor_id = std::string(13, '1');
        }),
        with([](Case& c) {
            c.name = "an 81-character instrument";
            c.instrument_id = std::string(81, 'a');
        }),
        with([](Case& c) {
            c.name = "an instrument with a line feed";
            c.instrument_id = "ag\n";
        }),
        with([](Case& c) {
            c.name = "a reference with a letter";
            c.identity.order_ref = "12a";
        }),
        with([](Case& c) {
            c.name = "a 13-digit reference";
            c.identity.order_ref = std::string(13, '1');
        }),
        with([](Case& c) {
            c.name = "an empty reference";
            c.identity.order_ref = "";
        }),
        with([](Case& c) {
            c.name = "month 13";
            c.identity.trading_day = "20261301";
        }),
        with([](Case& c) {
            c.name = "February 29 of 2026";
            c.identity.trading_day = "20260229";
        }),
        with([](Case& c) {
            c.name = "year 1999";
            c.identity.trading_day = "19991231";
        }),
        with([](Case& c) {
            c.name = "year 2101";
            c.identity.trading_day = "21010101";
        }),
        with([](Case& c) {
            c.name = "a negative session";
            c.identity.session_id = -1;
        }),
        with([](Case& c) {
            c.name = "a negative front";
            c.identity.front_id = -1;
        }),
        with([](Case& c) {
            c.name = "an exchange id with a space";
            c.identity.exchange_id = "SH FE";
        }),
        with([](Case& c) {
            c.name = "a 9-character exchange id";
            c.identity.exchange_id = "SHFESHFEX";
        }),
        with([](Case& c) {
            c.name = "a 21-character exchange order number";
            c.identity.order_sys_id = std::string(21, '1');
        }),
    };
    for (const Case& c : cases) {
        auto record = build_ctp_order_record(c.broker_id, c.investor_id, c.identity,
                                             c.instrument_id, kBuyToOpen2At3500_5);
        ASSERT_FALSE(record) << c.name;
        EXPECT_EQ(record.error().error_key, "CT0001.invalidOrder") << c.name;
    }
    // The counterpart to the refused February 29: 2028 is a leap year, so the same month and day
    // are accepted.
    CtpOrderIdentity leap_day = record_identity();
    leap_day.trading_day = "20280229";
    EXPECT_TRUE(build_ctp_order_record("9999", "1", leap_day, "ag2506", std::nullopt));
}

}  // namespace
