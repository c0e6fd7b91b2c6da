// The front's order and trade records, byte by byte from their layouts, held to the session's
// account, trading day and instrument and converted for the registry; the depth row's size.
#include "adapters/ctp/domain/orders/native_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../support/ctp_account_records.hpp"
#include "../support/ctp_order_records.hpp"

// A namespace of its own: its using-directive must not reach the files built beside it.
namespace ctp_native_records_test {
using namespace tessaro::adapters::ctp::domain::orders;
using tessaro_test::ctp_orders::NativeRecord;
using tessaro_test::ctp_records::put_f64;
using tessaro_test::ctp_records::put_i32;
using tessaro_test::ctp_records::put_text;

using tessaro_test::ctp_orders::native_instrument;
using tessaro_test::ctp_orders::native_order;
using tessaro_test::ctp_orders::native_trade;

// Folds a conversion's outcome into one string, empty for success and the error's key otherwise,
// so one expected column in the tables serves accepted and refused records alike.
template <class T>
std::string native_key(const tessaro::Result<T>& result) {
    return result ? "" : result.error().error_key.value_or("");
}

// Each row edits a well-formed order record and converts it against the same instrument, broker
// 9999, investor 00012345 and trading day 20260105. The key tells which kind of rule was broken: a
// foreign account or day, a contradiction, an unsupported term or an invalid order.
TEST(CtpNativeRecords, AnOrderRecordIsHeldToItsRules) {
    struct Case {
        const char* name;
        // The edit writes at raw byte offsets. The text fields follow each other without gaps: the
        // broker at 4 takes 11 bytes, the investor at 15 takes 13, the exchange at 28 takes 9, the
        // instrument at 37 takes 81, the day at 118 takes 9, and the order reference starts at
        // 127.
        std::function<void(NativeRecord&)> change;
        const char* key;
    };
    // One row captures this by reference, so it has to outlive the table; both are locals of the
    // test.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Codes are stored as 32-bit integers holding a character. The row with 0x130 shows why the
    // whole integer has to be checked: its low byte is 0x30, the character '0', so a value cut to
    // one byte first would pass as the valid status '0'.
    const Case cases[] = {
        {"as it is", [](NativeRecord&) {}, ""},
        {"no exchange id", [](NativeRecord& r) { put_text(r, 28, 9, ""); }, ""},
        {"another exchange", [](NativeRecord& r) { put_text(r, 28, 9, "DCE"); },
         "CT0001.reconciliationRequired"},
        {"another instrument", [](NativeRecord& r) { put_text(r, 37, 81, "ag2503"); },
         "CT0001.reconciliationRequired"},
        {"another broker, whatever else is wrong",
         [](NativeRecord& r) {
             // Three rules are broken at once: the broker, the marker at 0 and the price type at
             // 208. The expected key is the broker's, so a foreign account is reported ahead of
             // the other two.
             put_text(r, 4, 11, "8888");
             put_i32(r, 0, 7);
             put_i32(r, 208, '3');
         },
         "CT0001.accountAuthority"},
        {"another investor", [](NativeRecord& r) { put_text(r, 15, 13, "00099999"); },
         "CT0001.accountAuthority"},
        {"another trading day", [](NativeRecord& r) { put_text(r, 118, 9, "20260106"); },
         "CT0001.accountAuthority"},
        {"a broker id without its zero",
         [](NativeRecord& r) {
             // Bytes 4 to 14 are the whole broker field, so no terminating zero is left in it.
             // That is a malformed record and gives nativeFailure, not the accountAuthority of a
             // readable but different broker.
             for (std::size_t i = 4; i < 15; ++i) r[i] = 'x';
         },
         "CT0001.nativeFailure"},
        {"a record marker of 2", [](NativeRecord& r) { put_i32(r, 0, 2); },
         "CT0001.reconciliationRequired"},
        {"traded 2 of 3 yet all traded", [](NativeRecord& r) { put_i32(r, 180, 2); },
         "CT0001.reconciliationRequired"},
        {"insert refused with nothing traded",
         [](NativeRecord& r) {
             // With nothing traded, the status '5' and submit status '4' agree with each other and
             // the record is accepted. The next row keeps the submit status '4' but reports one
             // lot traded, which contradicts a refused insert.
             put_i32(r, 180, 0);
             put_i32(r, 200, '5');
             put_i32(r, 204, '4');
         },
         ""},
        {"insert refused with a lot traded",
         [](NativeRecord& r) {
             put_i32(r, 180, 1);
             // The remainder is set to 0 explicitly, so traded and left add up to 1 of 3 ordered
             // and the row does not break the rule against exceeding the ordered volume.
             put_i32(r, 184, 0);
             put_i32(r, 200, '1');
             put_i32(r, 204, '4');
         },
         "CT0001.reconciliationRequired"},
        {"order status b", [](NativeRecord& r) { put_i32(r, 200, 'b'); },
         "CT0001.reconciliationRequired"},
        {"a status code past a byte", [](NativeRecord& r) { put_i32(r, 200, 0x130); },
         "CT0001.reconciliationRequired"},
        {"price type 3", [](NativeRecord& r) { put_i32(r, 208, '3'); }, "CT0001.unsupportedOrder"},
        {"time condition 1", [](NativeRecord& r) { put_i32(r, 212, '1'); },
         "CT0001.unsupportedOrder"},
        {"nothing ordered",
         [](NativeRecord& r) {
             put_i32(r, 176, 0);
             // The traded volume is cleared with the total, otherwise 3 traded of 0 ordered would
             // be a second reason for refusal and the row could report another key.
             put_i32(r, 180, 0);
         },
         "CT0001.invalidOrder"},
        {"more traded and left than ordered", [](NativeRecord& r) { put_i32(r, 184, 1); },
         "CT0001.reconciliationRequired"},
        {"a negative remainder", [](NativeRecord& r) { put_i32(r, 184, -1); },
         "CT0001.reconciliationRequired"},
        {"traded and left past 32 bits",
         [](NativeRecord& r) {
             // 2147483647 traded plus 1 left is 2147483648, which a 32-bit integer cannot hold.
             // The sum has to be formed in a wider type before it is compared with the ordered
             // volume of 3.
             put_i32(r, 180, std::numeric_limits<std::int32_t>::max());
             put_i32(r, 184, 1);
         },
         "CT0001.reconciliationRequired"},
        {"a price of -5", [](NativeRecord& r) { put_f64(r, 216, -5.0); }, ""},
        {"a price that is no number", [&](NativeRecord& r) { put_f64(r, 216, nan); },
         "CT0001.reconciliationRequired"},
        {"an infinite price", [](NativeRecord& r) { put_f64(r, 216, INFINITY); },
         "CT0001.reconciliationRequired"},
        {"a price of 1e100", [](NativeRecord& r) { put_f64(r, 216, 1e100); },
         "CT0001.reconciliationRequired"},
        {"a negative front", [](NativeRecord& r) { put_i32(r, 164, -1); }, "CT0001.invalidOrder"},
        {"no order reference", [](NativeRecord& r) { put_text(r, 127, 13, ""); },
         "CT0001.invalidOrder"},
        {"a direction code 2", [](NativeRecord& r) { put_i32(r, 188, '2'); },
         "CT0001.reconciliationRequired"},
        {"an offset flag 2", [](NativeRecord& r) { put_i32(r, 192, '2'); },
         "CT0001.reconciliationRequired"},
        {"a hedge flag 4", [](NativeRecord& r) { put_i32(r, 196, '4'); },
         "CT0001.reconciliationRequired"},
    };
    for (const Case& c : cases) {
        // A new record for each row keeps one row's edit from reaching the next.
        NativeRecord record = native_order();
        c.change(record);
        EXPECT_EQ(native_key(convert_ctp_order_record(record, native_instrument(), "9999",
                                                      "00012345", "20260105")),
                  c.key)
            << c.name;
    }
    // One byte short of 224 and otherwise all zero, so the broker would not match either. The key
    // shows that the size is judged before the fields are read.
    EXPECT_EQ(native_key(convert_ctp_order_record(NativeRecord(223), native_instrument(), "9999",
                                                  "00012345", "20260105")),
              "CT0001.nativeIncompatible");
}

TEST(CtpNativeRecords, AnOrderRecordBecomesTheRegistrysRecord) {
    NativeRecord record = native_order();
    // Clearing the exchange makes the conversion take it from the instrument, which the expected
    // record below checks.
    put_text(record, 28, 9, "");
    auto converted =
        convert_ctp_order_record(record, native_instrument(), "9999", "00012345", "20260105");
    ASSERT_TRUE(converted) << native_key(converted);
    // Fields not assigned here keep their defaults and are part of the comparison at the end, so
    // the unedited record's order type, time in force and hedge flag are pinned to those defaults
    // as well.
    CtpOrderRecord expected;
    expected.trading_day = "20260105";
    expected.order_ref = "42";
    expected.exchange_id = "SHFE";  // the catalogue's, the record had none
    // The leading spaces belong to the exchange's order number and have to survive the conversion;
    // trimming them would make it a different number.
    expected.exchange_order_id = "  77";
    expected.front_id = 3;
    expected.session_id = 123456;
    expected.contract_key = "SHFE\\ag\\202502";
    expected.instrument_id = "ag2502";
    expected.product_name = "ag";
    expected.contract_date = "202502";
    expected.price = 5000.5;
    expected.total_volume = 3;
    expected.traded_volume = 3;
    expected.side = ozmira_shared::nats::nats_payload::CanonicalOrderSide::sell;
    expected.open_close = ozmira_shared::nats::nats_payload::CanonicalOpenClose::close;
    // The native codes are kept as characters beside the converted terms: this is the character
    // '0', not the number 0.
    expected.native_status = '0';
    expected.native_submit_status = '3';
    EXPECT_EQ(*converted, expected);

    // The same record is given the other codes: price type '1' and time condition '5' become a
    // market order good till cancelled, offset '3' closes today's position, hedge '2' is arbitrage
    // and direction '0' buys.
    put_i32(record, 208, '1');
    put_i32(record, 212, '5');
    put_i32(record, 192, '3');
    put_i32(record, 196, '2');
    put_i32(record, 188, '0');
    converted =
        convert_ctp_order_record(record, native_instrument(), "9999", "00012345", "20260105");
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->order_type, ozmira_shared::nats::nats_payload::OrderType::market);
    EXPECT_EQ(converted->time_in_force, ozmira_shared::nats::nats_payload::TimeInForce::gtc);
    EXPECT_EQ(converted->open_close,
              ozmira_shared::nats::nats_payload::CanonicalOpenClose::close_today);
    EXPECT_EQ(converted->hedge_flag,
              ozmira_shared::nats::nats_payload::CanonicalHedgeFlag::arbitrage);
    EXPECT_EQ(converted->side, ozmira_shared::nats::nats_payload::CanonicalOrderSide::buy);
}

// The order and trade records are of the bridge interface's sizes, 224 and 208 bytes, their fields
// laid out byte by byte: a record of that size converts, one of any other size is refused.
TEST(CtpNativeRecords, OrderAndTradeRecordsOfTheInterfacesSizesConvert) {
    constexpr const char* kRefused = "CT0001.nativeIncompatible";
    // The grown sizes follow from one another: 232 is 208 plus one moment of 24 bytes, and 272 is
    // 224 plus two of them. A record with extra bytes at its end must be refused, not read up to
    // the known size.
    const struct {
        const char* name;
        // Selects both the record builder and the converter, so a row never passes an order record
        // to the trade conversion or the reverse.
        bool order;
        std::size_t bytes;
        const char* key;
    } rows[] = {
        {"an order record of 224 bytes", true, 224, ""},
        {"an order record a byte short", true, 223, kRefused},
        {"an order record a byte long", true, 225, kRefused},
        {"an order record grown by two moments", true, 272, kRefused},
        {"a trade record of 208 bytes", false, 208, ""},
        {"a trade record a byte short", false, 207, kRefused},
        {"a trade record grown by a moment", false, 232, kRefused},
    };
    for (const auto& row : rows) {
        NativeRecord record = row.order ? native_order() : native_trade();
        // Resizing cuts the tail or pads it with zeros and leaves the leading fields valid, so the
        // length is what decides the outcome. For the rows of 224 and 208 bytes it changes
        // nothing.
        record.resize(row.bytes, 0);
        const std::string key =
            row.order ? native_key(convert_ctp_order_record(record, native_instrument(), "9999",
                                                            "00012345", "20260105"))
                      : native_key(convert_ctp_trade_record(record, native_instrument(), "9999",
                                                            "00012345", "20260105"));
        EXPECT_EQ(key, row.key) << row.name;
    }
}

// A trade is held to stricter rules than an order on one point: the order conversion fills in a
// missing exchange id from the instrument, while here a missing one is refused.
TEST(CtpNativeRecords, ATradeRecordIsHeldToItsRules) {
    struct Case {
        const char* name;
        std::function<void(NativeRecord&)> change;
        const char* key;
    };
    // The non-ASCII trade id is two bytes in a field of 21, so it is refused for its content and
    // not for its length. An order reference must be digits throughout, which "4a" is not.
    const Case cases[] = {
        {"as it is", [](NativeRecord&) {}, ""},
        {"no exchange id", [](NativeRecord& r) { put_text(r, 28, 9, ""); },
         "CT0001.reconciliationRequired"},
        {"no exchange order number", [](NativeRecord& r) { put_text(r, 140, 21, ""); },
         "CT0001.reconciliationRequired"},
        {"no trade id", [](NativeRecord& r) { put_text(r, 161, 21, ""); },
         "CT0001.reconciliationRequired"},
        {"a non-ASCII trade id", [](NativeRecord& r) { put_text(r, 161, 21, "\xc3\xa9"); },
         "CT0001.reconciliationRequired"},
        {"an order reference with a letter", [](NativeRecord& r) { put_text(r, 127, 13, "4a"); },
         "CT0001.reconciliationRequired"},
        {"no lots", [](NativeRecord& r) { put_i32(r, 196, 0); }, "CT0001.reconciliationRequired"},
        {"a price of 1e100", [](NativeRecord& r) { put_f64(r, 200, 1e100); },
         "CT0001.reconciliationRequired"},
        {"another day", [](NativeRecord& r) { put_text(r, 118, 9, "20260102"); },
         "CT0001.accountAuthority"},
        {"a hedge flag 0", [](NativeRecord& r) { put_i32(r, 192, '0'); },
         "CT0001.reconciliationRequired"},
    };
    for (const Case& c : cases) {
        NativeRecord record = native_trade();
        c.change(record);
        EXPECT_EQ(native_key(convert_ctp_trade_record(record, native_instrument(), "9999",
                                                      "00012345", "20260105")),
                  c.key)
            << c.name;
    }
    // The unedited trade is converted once more to look at its values, since the loop above
    // compares keys alone.
    auto fill = convert_ctp_trade_record(native_trade(), native_instrument(), "9999", "00012345",
                                         "20260105");
    ASSERT_TRUE(fill);
    // As with the order number, the two leading spaces are part of the id. Trade ids tell a
    // replayed trade from a new one, so they must not be normalised.
    EXPECT_EQ(fill->trade_id, "  901");
    EXPECT_EQ(fill->exchange_order_id, "  77");
    EXPECT_EQ(fill->contract_key, "SHFE\\ag\\202502");
    EXPECT_EQ(fill->volume, 3);
    // Exact comparison of doubles is sound here: 5000.5 has an exact binary form and is copied,
    // not calculated.
    EXPECT_EQ(fill->price, 5000.5);
}

TEST(CtpNativeRecords, Codes) {
    // Offset '4' gives a plain close; '3' in the test above is the code that gives close_today.
    EXPECT_EQ(*map_ctp_offset_flag('4'),
              ozmira_shared::nats::nats_payload::CanonicalOpenClose::close);
    EXPECT_FALSE(map_ctp_direction('2'));
    // This is the number 0, not the character '0'. A zeroed field must be refused and not fall
    // back to some hedge flag.
    EXPECT_FALSE(map_ctp_hedge_flag(0));
}

}  // namespace ctp_native_records_test
