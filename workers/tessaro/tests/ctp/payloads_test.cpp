// The readers of native payloads: text fields, native error answers, fixed-size record lists, the
// login answer and the flow folder texts handed to the bridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/domain/payloads/text_fields.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {
namespace payloads = tessaro::adapters::ctp::domain::payloads;
using PayloadBytes = std::vector<std::uint8_t>;

// Copies the whole string by its length, so NULs inside it and bytes above 0x7f reach the payload
// unchanged.
PayloadBytes payload_bytes_of(const std::string& text) {
    return PayloadBytes(text.begin(), text.end());
}

std::string payload_key_of(const ozmira_shared::error::ApiError& error) {
    return error.error_key.value_or("");
}

// Writes the value in the byte order of the host. There is no bounds check: the caller must leave
// four bytes from the offset on.
void payload_put_i32(PayloadBytes& payload, std::size_t at, std::int32_t value) {
    std::memcpy(payload.data() + at, &value, sizeof value);
}

// Writes no terminator. The text ends in a NUL only where the zero-filled payload still has a zero
// byte after it, and the cases without a NUL rely on this by filling a field completely.
void payload_put_text(PayloadBytes& payload, std::size_t at, const std::string& text) {
    std::memcpy(payload.data() + at, text.data(), text.size());
}

// Lays out an error answer as a 32-bit code followed by the message, which takes the rest of the
// payload: 244 bytes at the default size of 248.
PayloadBytes native_error_answer(std::int32_t code, const std::string& message,
                                 std::size_t size = 248) {
    PayloadBytes payload(size, 0);
    payload_put_i32(payload, 0, code);
    // Cuts the message to the room after the code, so a changed size cannot make the copy run past
    // the payload. A message of 244 characters just fits and leaves no zero byte behind it.
    payload_put_text(payload, 4, message.substr(0, std::min(message.size(), size - 4)));
    return payload;
}

TEST(CtpPayloadText, AFieldReadsUpToItsFirstNulAsPrintableUtf8) {
    struct Case {
        const char* name;
        PayloadBytes field;
        std::optional<std::string> text;  // none: CT0001.nativeFailure
    };
    // The strings are built with an explicit length because a plain literal would end at its first
    // NUL and lose the terminator or the bytes after it. The two neighbours U+009F and U+00A0 mark
    // the upper edge of the refused control characters.
    const Case cases[] = {
        {"all NUL", PayloadBytes(13, 0), ""},
        {"eight digits and a NUL in nine bytes", payload_bytes_of(std::string("20260105\0", 9)),
         "20260105"},
        {"bytes after the NUL ignored", payload_bytes_of(std::string("ab\0\x01\xff", 5)), "ab"},
        {"nine bytes without a NUL", payload_bytes_of("202601051"), std::nullopt},
        {"a tab", payload_bytes_of(std::string("a\tb\0", 4)), std::nullopt},
        {"DEL", payload_bytes_of(std::string("a\x7f\0", 3)), std::nullopt},
        {"U+009F", payload_bytes_of(std::string("a\xc2\x9f\0", 4)), std::nullopt},
        {"U+00A0", payload_bytes_of(std::string("a\xc2\xa0\0", 4)), "a\xc2\xa0"},
        {"e with an acute accent", payload_bytes_of(std::string("caf\xc3\xa9\0", 6)),
         "caf\xc3\xa9"},
        {"a Chinese name", payload_bytes_of(std::string("\xe4\xb8\xad\0", 4)), "\xe4\xb8\xad"},
        {"a stray continuation byte", payload_bytes_of(std::string("a\x80\0", 3)), std::nullopt},
        {"an overlong slash", payload_bytes_of(std::string("\xc0\xaf\0", 3)), std::nullopt},
        {"a cut-off character", payload_bytes_of(std::string("\xe4\xb8\0", 3)), std::nullopt},
        {"an empty field", PayloadBytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto text = payloads::read_ctp_native_text(c.field);
        if (c.text) {
            ASSERT_TRUE(text) << c.name;
            EXPECT_EQ(*text, *c.text) << c.name;
            if (!c.field.empty()) {
                // The same address means that nothing was copied, so the payload has to outlive
                // the text read from it.
                EXPECT_EQ(static_cast<const void*>(text->data()), c.field.data())
                    << c.name << ": a view on the payload";
            }
        } else {
            ASSERT_FALSE(text) << c.name;
            EXPECT_EQ(payload_key_of(text.error()), "CT0001.nativeFailure") << c.name;
            // A refused field reports its key alone, with no part of the unreadable bytes passed
            // on.
            EXPECT_TRUE(text.error().error_fields.empty()) << c.name;
        }
    }
}

TEST(CtpPayloadText, ANativeErrorAnswerKeepsItsCodeWhateverItsMessage) {
    ozmira_shared::testing::in_fresh_process([] {
        struct Case {
            const char* name;
            PayloadBytes payload;
            std::string key;
            std::vector<ozmira_shared::error::ApiErrorField> fields;
        };
        // "资金不足" in code page 936: bytes the bridge should have converted, not UTF-8.
        const std::string gbk = "\xd7\xca\xbd\xf0\xb2\xbb\xd7\xe3";
        // A blank message counts as none and leaves the code alone, while a readable one is kept
        // with its outer spaces. A payload one byte off 248, or a message without a NUL, gives
        // nativeFailure with no fields, so even the code 31 is not reported.
        std::vector<Case> cases = {
            {"code 31, two spaces",
             native_error_answer(31, "  "),
             "CT0001.queryFailed.ctpCodeOnly",
             {{"ctp_error_code", "31"}}},
            {"code -1 with a message",
             native_error_answer(-1, " no right "),
             "CT0001.queryFailed.ctp",
             {{"ctp_error_code", "-1"}, {"ctp_error_message", " no right "}}},
            {"a GBK message",
             native_error_answer(31, gbk),
             "CT0001.queryFailed.ctpCodeOnly",
             {{"ctp_error_code", "31"}}},
            {"a message with a line feed",
             native_error_answer(90, "busy\nretry"),
             "CT0001.queryFailed.ctpCodeOnly",
             {{"ctp_error_code", "90"}}},
            {"247 bytes", native_error_answer(31, "x", 247), "CT0001.nativeFailure", {}},
            {"249 bytes", native_error_answer(31, "x", 249), "CT0001.nativeFailure", {}},
            {"no NUL in the message",
             native_error_answer(31, std::string(244, 'x')),
             "CT0001.nativeFailure",
             {}},
        };
        // The capture has to enclose the whole loop, since the log expectations after it look for
        // lines written by several of the cases.
        std::string log = tessaro_test::capture_log_lines("warn", [&] {
            for (const auto& c : cases) {
                const auto error = payloads::ctp_native_error_response("queryFailed", c.payload);
                EXPECT_EQ(payload_key_of(error), c.key) << c.name;
                EXPECT_EQ(error.error_fields, c.fields) << c.name;
            }
        });
        // The key and the code are matched as one run of text, so their order in the log line is
        // part of what is checked.
        EXPECT_NE(log.find("CTP native error message is not readable text "
                           "error_key=CT0001.queryFailed.ctpCodeOnly ctp_error_code=31"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("ctp_error_code=90"), std::string::npos) << log;
        // Code -1 came with a readable message, which travels in the error fields and therefore
        // needs no warning.
        EXPECT_EQ(log.find("ctp_error_code=-1"), std::string::npos) << "a readable one\n" << log;

        // The callback queues a message that is UTF-8 (controls and all) and nothing else.
        EXPECT_TRUE(
            payloads::is_queueable_ctp_error_response(native_error_answer(90, "busy\nretry")));
        // Code 0 with an empty message passes too: the check looks at the form of the payload, not
        // at whether the code reports a failure.
        EXPECT_TRUE(payloads::is_queueable_ctp_error_response(native_error_answer(0, "")));
        // Being queueable is looser than being shown. The line feed message passes here although
        // its text was dropped above, but bytes that are not UTF-8 fail both.
        EXPECT_FALSE(payloads::is_queueable_ctp_error_response(native_error_answer(31, gbk)));
        EXPECT_FALSE(payloads::is_queueable_ctp_error_response(
            native_error_answer(31, std::string(244, 'x'))));
        EXPECT_FALSE(payloads::is_queueable_ctp_error_response(native_error_answer(31, "x", 247)));
    });
}

TEST(CtpPayloadRecords, AListDecodesWholeOrNotAtAll) {
    // Each record is zero except for a position of 1, 2 or 3, which makes the order of the decoded
    // list visible.
    std::vector<PayloadBytes> positions(3, PayloadBytes(224, 0));
    for (std::size_t i = 0; i < positions.size(); ++i)
        payload_put_i32(positions[i], payloads::CtpPositionPayload::kPositionAt,
                        static_cast<int>(i) + 1);
    const auto decoded =
        payloads::decode_ctp_fixed_records<payloads::CtpPositionPayload>(positions);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*decoded)[i].position(), static_cast<int>(i) + 1) << "in arrival order";
        // The decoded record holds the payload bytes unchanged, and its accessors read from them.
        EXPECT_TRUE(
            std::equal(positions[i].begin(), positions[i].end(), (*decoded)[i].bytes.begin()));
    }

    // One byte missing from the middle record refuses the list, although the records on both sides
    // of it are still whole.
    positions[1].resize(223);
    const auto short_one =
        payloads::decode_ctp_fixed_records<payloads::CtpPositionPayload>(positions);
    ASSERT_FALSE(short_one);
    EXPECT_EQ(payload_key_of(short_one.error()), "CT0001.nativeIncompatible");

    // No records is a valid answer with an empty list, to be kept apart from a list that could not
    // be decoded.
    const auto none = payloads::decode_ctp_fixed_records<payloads::CtpSettlementPayload>({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // The decoder for a single record refuses an unfit payload as well, here one of 33 bytes.
    EXPECT_FALSE(
        payloads::decode_ctp_fixed_record<payloads::CtpInvestorPayload>(PayloadBytes(33, 0)));
}

TEST(CtpPayloadRecords, TheFieldsOfEachRecordReadAtTheirOffsets) {
    PayloadBytes position(224, 0);
    payload_put_text(position, 37, "rb2605");
    payload_put_i32(position, 144, '2');
    // These flags are character codes stored in 32-bit integers: 0x31 is '1', just as the
    // direction above is stored as '2'.
    payload_put_i32(position, 148, 0x31);
    // A value that is no printable character reads as no flag, so the caller sees a missing value
    // instead of a control character.
    payload_put_i32(position, 152, 7);  // no character
    double cost = 1234.5;
    // The double is copied bytewise because the buffer is plain bytes and gives no alignment to
    // rely on.
    std::memcpy(position.data() + 176, &cost, sizeof cost);
    const auto p = payloads::decode_ctp_fixed_record<payloads::CtpPositionPayload>(position);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p->instrument_id(), "rb2605");
    EXPECT_EQ(p->direction(), std::optional<char>('2'));
    EXPECT_EQ(p->hedge_flag(), std::optional<char>('1'));
    EXPECT_EQ(p->position_date(), std::nullopt);
    EXPECT_EQ(*p->position_cost(), 1234.5);

    PayloadBytes settlement(576, 0);
    payload_put_text(settlement, 45, "20260105");
    payload_put_i32(settlement, 64, 3);
    // Fills the content field, bytes 72 to 572, to its last byte. The decoding still succeeds, and
    // only reading the content comes back empty.
    std::memset(settlement.data() + 72, 'x', 501);  // content without its NUL
    const auto s = payloads::decode_ctp_fixed_record<payloads::CtpSettlementPayload>(settlement);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->trading_day(), "20260105");
    EXPECT_EQ(s->sequence_number(), 3);
    EXPECT_EQ(s->content(), std::nullopt);

    PayloadBytes account(96, 0);
    const double infinite = std::numeric_limits<double>::infinity();
    std::memcpy(account.data() + 48, &infinite, sizeof infinite);
    const auto a = payloads::decode_ctp_fixed_record<payloads::CtpTradingAccountPayload>(account);
    ASSERT_TRUE(a);
    // Amounts are checked when they are read, not when the record is decoded: the infinite equity
    // is refused while the zero commission of the same record stays readable.
    ASSERT_FALSE(a->equity());
    EXPECT_EQ(payload_key_of(a->equity().error()), "CT0001.queryFailed");
    EXPECT_TRUE(a->commission());
}

TEST(CtpPayloadRecords, TheLoginAnswerHoldsDigitTextsOnly) {
    // Builds a 36-byte login answer in which only the two texts vary, so a refusal can be traced
    // to one of them.
    const auto login = [](const std::string& day, const std::string& reference) {
        PayloadBytes payload(36, 0);
        payload_put_i32(payload, 0, 0);
        payload_put_i32(payload, 4, 3);
        payload_put_i32(payload, 8, -1234567);
        // The cuts keep each text inside its own field: nine bytes from 12 end at 21, where the
        // reference starts with 13 bytes of its own. Nine digits therefore fill the day field and
        // leave no room for a NUL.
        payload_put_text(payload, 12, day.substr(0, 9));
        payload_put_text(payload, 21, reference.substr(0, 13));
        // Dereferenced without a check because the size is right in every case, and bad texts do
        // not show until their accessors are called.
        return *payloads::decode_ctp_fixed_record<payloads::CtpLoginPayload>(payload);
    };
    const auto good = login("20260105", "000000000042");
    EXPECT_EQ(good.front_id(), 3);
    // The session number is signed, and a negative one has to come through unchanged.
    EXPECT_EQ(good.session_id(), -1234567);
    EXPECT_EQ(*good.trading_day(), "20260105");
    // The reference stays text with its leading zeros. Read as a number it would shrink to 42.
    EXPECT_EQ(*good.max_order_ref(), "000000000042");

    struct Case {
        const char* name;
        std::string day;
        std::string reference;
    };
    // Each case spoils one of the two texts and leaves the other sound. The day with a letter has
    // a capital O where a zero belongs.
    const Case refused[] = {
        {"an empty order reference", "20260105", ""},
        {"a letter in the order reference", "20260105", "12a4"},
        {"13 digits: no NUL in the field", "20260105", "1234567890123"},
        {"a letter in the day", "2026O105", "1"},
        {"nine digits: no NUL in the field", "202601051", "1"},
        {"an empty day", "", "1"},
    };
    for (const auto& c : refused) {
        const auto payload = login(c.day, c.reference);
        const auto day = payload.trading_day();
        const auto reference = payload.max_order_ref();
        ASSERT_FALSE(day && reference) << c.name;
        // Takes the error from the side that failed: when the day was readable, the assertion
        // above leaves the reference as the refused one.
        EXPECT_EQ(payload_key_of(day ? reference.error() : day.error()), "CT0001.nativeFailure")
            << c.name;
    }
}

TEST(CtpPayloadRecords, AFlowFolderGoesToTheBridgeWithATrailingSeparator) {
    const auto text = payloads::ctp_flow_dir_argument("/tmp/ozmira-ctp-1/trader");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "/tmp/ozmira-ctp-1/trader/");
    // strlen stops at the first NUL, so equal lengths show that the bridge would read the full
    // path through a C string.
    EXPECT_EQ(std::strlen(text->c_str()), text->size()) << "NUL-terminated, nothing cut";

    // The explicit length of 8 keeps the NUL and the "b" after it. As a C string this path would
    // end at "/tmp/a" and name another folder, so it is refused and not shortened.
    const auto with_nul = payloads::ctp_flow_dir_argument(std::string("/tmp/a\0b", 8));
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(payload_key_of(with_nul.error()), "CT0001.nativeFailure");
}

}  // namespace
