// The investor and settlement records of the account pass and the settlement confirmation,
// written byte by byte from their layouts: the investor behind the login, whether the day is
// confirmed, and the statement joined from its numbered records and converted from code page 936.
#include "adapters/ctp/services/accounts/settlement_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/ctp_account_records.hpp"

namespace {
using namespace tessaro::adapters::ctp::services::accounts;
namespace records = tessaro_test::ctp_records;
using records::Record;

// "结算单 资金 1000.00" followed by a line feed, in code page 936.
const std::string kGbkStatement = "\xbd\xe1\xcb\xe3\xb5\xa5 \xd7\xca\xbd\xf0 1000.00\n";
const std::string kUtf8Statement = "结算单 资金 1000.00\n";

// Folds a result into one string, so a table can hold successes and failures in the same column:
// the text itself, or "error " and the key. A failure without a key gives just "error ", which
// matches no expected value here.
std::string settlement_outcome(const tessaro::Result<std::string>& result) {
    return result ? *result : "error " + result.error().error_key.value_or("");
}

// Runs a table of record lists through resolve_ctp_investor_account for broker "9999". Exactly one
// record has to remain acceptable: an empty list and a list of two both end in accountAuthority,
// as does a single record that is inactive, absent or of another broker. An id may hold
// punctuation such as "!~" but not a space.
TEST(CtpInvestorRecord, OnlyOneActiveInvestorOfTheBrokerIsTheLogins) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::string expected;  // the investor id or "error <key>"
    };
    auto untermiated = records::investor_record();
    // Fills the 13 bytes from offset 15, the whole id field, so that no zero byte is left in it.
    // The longest valid id has 12 characters plus that zero. The row expects nativeFailure and not
    // accountAuthority: a field that cannot be read is told apart from an investor that does not
    // match.
    std::memset(untermiated.data() + 15, '1', 13);
    auto absent = records::investor_record();
    // Clears the integer at offset 0, the record's present flag, and leaves the other fields
    // valid, so the refusal can come from the flag alone.
    records::put_i32(absent, 0, 0);
    const std::vector<Case> cases = {
        {"one active investor", {records::investor_record()}, "00012345"},
        {"the longest id", {records::investor_record("!~1234567890")}, "!~1234567890"},
        {"no record", {}, "error CT0001.accountAuthority"},
        {"two records",
         {records::investor_record(), records::investor_record("00012346")},
         "error CT0001.accountAuthority"},
        {"not active",
         {records::investor_record("00012345", "9999", 0)},
         "error CT0001.accountAuthority"},
        {"not present", {absent}, "error CT0001.accountAuthority"},
        {"another broker",
         {records::investor_record("00012345", "9998")},
         "error CT0001.accountAuthority"},
        {"an empty id", {records::investor_record("")}, "error CT0001.accountAuthority"},
        {"an id with a space",
         {records::investor_record("0001 345")},
         "error CT0001.accountAuthority"},
        {"an id without its zero byte", {untermiated}, "error CT0001.nativeFailure"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settlement_outcome(resolve_ctp_investor_account(c.records, "9999")), c.expected)
            << c.name;
}

// Covers three outcomes: confirmed, not confirmed, and an error key. One record of an earlier day
// is enough to turn the answer to "not confirmed", even beside a record of today, while a day
// after the trading day is an error. An empty list counts as not confirmed.
TEST(CtpSettlementConfirmed, EveryRecordMustConfirmTheLoginsDay) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::string trading_day;
        std::string expected;  // "confirmed", "not confirmed" or the error key
    };
    // Builds a record from the default fields with one change applied. The defaults have to agree
    // with the login and day passed below: the row that empties the account still expects
    // "confirmed", so a changed default would break it and blur what the refusal rows show.
    const auto with = [](const std::function<void(records::SettlementFields&)>& change) {
        records::SettlementFields fields;
        change(fields);
        return records::settlement_record(fields);
    };
    // The days are compared as given, so an empty record day matches an empty trading day but not
    // "20260105". The 575-byte row is all zeros, its present flag included, yet expects
    // nativeIncompatible where a cleared flag alone gives accountAuthority: the size is checked
    // before the fields are read.
    const std::vector<Case> cases = {
        {"no record", {}, "20260105", "not confirmed"},
        {"today", {records::settlement_record("20260105")}, "20260105", "confirmed"},
        {"the previous day", {records::settlement_record("20260102")}, "20260105", "not confirmed"},
        {"today and the previous day",
         {records::settlement_record("20260105"), records::settlement_record("20260102")},
         "20260105",
         "not confirmed"},
        {"the next day",
         {records::settlement_record("20260106")},
         "20260105",
         "CT0001.settlementUnavailable"},
        {"not a day",
         {records::settlement_record("20260230")},
         "20260105",
         "CT0001.settlementUnavailable"},
        {"an empty day", {records::settlement_record("")}, "20260105", "not confirmed"},
        {"an empty day for an empty trading day",
         {records::settlement_record("")},
         "",
         "confirmed"},
        {"no account named", {with([](auto& f) { f.account = ""; })}, "20260105", "confirmed"},
        {"another account",
         {with([](auto& f) { f.account = "00012346"; })},
         "20260105",
         "CT0001.accountAuthority"},
        {"another investor",
         {with([](auto& f) { f.investor = "00012346"; })},
         "20260105",
         "CT0001.accountAuthority"},
        {"another broker",
         {with([](auto& f) { f.broker = "9998"; })},
         "20260105",
         "CT0001.accountAuthority"},
        {"not present",
         {with([](auto& f) { f.present = 0; })},
         "20260105",
         "CT0001.accountAuthority"},
        {"a record of 575 bytes", {Record(575, 0)}, "20260105", "CT0001.nativeIncompatible"},
    };
    for (const auto& c : cases) {
        // Investor and account share one id here, so the rows that change just one of the two
        // fields show that both are compared with the login.
        const auto confirmed = check_ctp_settlement_confirmed(c.records, "9999", "00012345",
                                                              "00012345", c.trading_day);
        // Writes the error key without the "error " prefix that settlement_outcome adds, so
        // expected values in this table are bare keys.
        const std::string got = confirmed ? (*confirmed ? "confirmed" : "not confirmed")
                                          : confirmed.error().error_key.value_or("");
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(CtpSettlementStatement, TheRecordsAreJoinedByNumberAndConverted) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::string expected;  // the text or "error <key>"
    };
    // Most refusals share this key, which does not tell which rule was broken. A row therefore has
    // to break a single rule, or it could pass for the wrong reason.
    const std::string unavailable = "error CT0001.settlementUnavailable";
    const auto with = [](const std::function<void(records::SettlementFields&)>& change) {
        records::SettlementFields fields;
        // Gives the record some visible text, because a statement of blanks is refused with the
        // same key as the day rows that use this helper.
        fields.content = "x";
        change(fields);
        return records::settlement_record(fields);
    };
    auto unterminated = records::statement_record(2, "");
    // Overwrites the 501 content bytes from offset 72, room for 500 characters and the closing
    // zero, so no zero remains. The record keeps number 2 and follows a valid record 1 in its row,
    // which rules out a gap as the cause.
    std::memset(unterminated.data() + 72, 'a', 501);
    // Records are ordered by number before joining, so 3, 1, 2 gives "ABC". The numbers must run
    // without a gap but may start above 1: 8 and 9 give "AB". A repeated number is dropped when
    // its content is the same and refused when it differs.
    const std::vector<Case> cases = {
        {"one record in code page 936",
         {records::statement_record(1, kGbkStatement)},
         kUtf8Statement},
        {"numbers 3, 1, 2 joined as 1, 2, 3",
         {records::statement_record(3, "C"), records::statement_record(1, "A"),
          records::statement_record(2, "B")},
         "ABC"},
        {"a first number other than 1",
         {records::statement_record(8, "A"), records::statement_record(9, "B")},
         "AB"},
        {"a number repeated with the same content",
         {records::statement_record(1, "A"), records::statement_record(1, "A"),
          records::statement_record(2, "B")},
         "AB"},
        {"a number repeated with other content",
         {records::statement_record(1, "A"), records::statement_record(1, "Z")},
         unavailable},
        {"numbers 1 and 3",
         {records::statement_record(1, "A"), records::statement_record(3, "C")},
         unavailable},
        {"a negative number", {records::statement_record(-1, "A")}, unavailable},
        {"tabs and carriage returns are kept",
         {records::statement_record(1, "a\tb\r\nc")},
         "a\tb\r\nc"},
        {"only spaces and line feeds", {records::statement_record(1, "  \n \n")}, unavailable},
        {"a form feed", {records::statement_record(1, "page\fbreak")}, unavailable},
        {"an ideographic space only (code page 936 A1 A1)",
         {records::statement_record(1, "\xa1\xa1")},
         unavailable},
        {"a byte that starts no character", {records::statement_record(1, "ok \xff")}, unavailable},
        {"a character cut in half", {records::statement_record(1, "ok \xbd")}, unavailable},
        {"a lone lead byte 0x81 before a space",
         {records::statement_record(1, "ok \x81 more")},
         unavailable},
        {"no record", {}, unavailable},
        {"content without its zero byte",
         {records::statement_record(1, "A"), unterminated},
         unavailable},
        {"a day after the trading day", {with([](auto& f) { f.day = "20260106"; })}, unavailable},
        {"an empty day", {with([](auto& f) { f.day = ""; })}, unavailable},
        {"a second day",
         {records::statement_record(1, "A"), with([](auto& f) {
              // Number 2 continues record 1, so the sequence is valid and the differing day is
              // what gets refused. The currency and settlement id rows below are built the same
              // way.
              f.sequence = 2;
              f.day = "20260102";
          })},
         unavailable},
        {"a second currency",
         {records::statement_record(1, "A"), with([](auto& f) {
              f.sequence = 2;
              f.currency = "USD";
          })},
         unavailable},
        {"a second settlement id",
         {records::statement_record(1, "A"), with([](auto& f) {
              f.sequence = 2;
              f.settlement_id = 2;
          })},
         unavailable},
        {"another investor",
         {with([](auto& f) { f.investor = "00012346"; })},
         "error CT0001.accountAuthority"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settlement_outcome(assemble_ctp_settlement_statement(
                      c.records, "9999", "00012345", "00012345", "20260105")),
                  c.expected)
            << c.name;
}

// A code page 936 byte may become three UTF-8 bytes (0x80, the euro sign): statements with any
// number of them, alone or among Chinese characters, convert whole.
TEST(CtpSettlementStatement, EuroSignsAndChineseTextConvertWhole) {
    // Builds the input as a run of single 0x80 bytes followed by the given text; utf8_euros builds
    // the matching expected text, three bytes for each sign.
    const auto euros = [](std::size_t count, const std::string& gbk) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "\x80";
        return text + gbk;
    };
    const auto utf8_euros = [](std::size_t count, const std::string& utf8) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "€";
        return text + utf8;
    };
    struct Case {
        std::size_t euros;
        std::string gbk;   // after the euro signs
        std::string utf8;  // what it becomes
    };
    // Chinese characters grow from two bytes to three, but the euro sign from one to three, so an
    // output buffer of twice the input would be too short for the long runs. The last row has
    // 33,333 signs, which become 99,999 bytes before the statement text.
    const std::vector<Case> cases = {
        {0, "1", "1"},
        {1, "", ""},
        {3, "", ""},
        {10, "", ""},
        {10'000, "", ""},
        {3, " " + kGbkStatement, " " + kUtf8Statement},
        {100'000 / 3, kGbkStatement, kUtf8Statement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.euros);
        EXPECT_EQ(settlement_outcome(decode_ctp_statement_text(euros(c.euros, c.gbk))),
                  utf8_euros(c.euros, c.utf8));
    }
    // Interleaved with Chinese characters, and over several records.
    std::string gbk, utf8;
    for (int i = 0; i < 200; ++i) {
        // A 0x80 stands directly before a lead byte here. It must be read as a character of its
        // own: paired with the next byte, it would shift the characters that follow.
        gbk += "\x80" + kGbkStatement;
        utf8 += "€" + kUtf8Statement;
    }
    EXPECT_EQ(settlement_outcome(decode_ctp_statement_text(gbk)), utf8);
    std::vector<Record> parts;
    // Twenty records filled to their 500 characters make 10,000 euro signs, which convert to
    // 30,000 bytes.
    for (std::int32_t i = 1; i <= 20; ++i)
        parts.push_back(records::statement_record(i, std::string(500, '\x80')));
    const auto joined =
        assemble_ctp_settlement_statement(parts, "9999", "00012345", "00012345", "20260105");
    ASSERT_TRUE(joined) << joined.error().error_key.value_or("");
    EXPECT_EQ(*joined, utf8_euros(10'000, ""));
}

// The text is plain ASCII, so its size is the same before and after conversion, and the input
// lengths can be compared directly with the limit.
TEST(CtpSettlementStatement, TheJoinedStatementIsBoundedAtEightMebibytes) {
    // 16,777 records of 500 bytes are 8,388,500; a 108-byte one reaches the bound, one byte more
    // passes it. A statement of several megabytes, as a large account's is, stays whole.
    std::vector<Record> records_at_bound;
    // Numbers run on from 1 without a gap, since a gap would give the same error key as a
    // statement that is too long.
    for (std::int32_t i = 1; i <= 16'777; ++i)
        records_at_bound.push_back(records::statement_record(i, std::string(500, 'a')));
    records_at_bound.push_back(records::statement_record(16'778, std::string(108, 'b')));
    auto beyond = records_at_bound;
    // Keeps the number 16,778 and adds one byte, so length is the sole difference from the
    // accepted list.
    beyond.back() = records::statement_record(16'778, std::string(109, 'b'));

    const auto at_bound = assemble_ctp_settlement_statement(records_at_bound, "9999", "00012345",
                                                            "00012345", "20260105");
    ASSERT_TRUE(at_bound) << at_bound.error().error_key.value_or("");
    // The limit is inclusive: 8,388,500 + 108 = 8,388,608 bytes are returned whole. One byte more
    // is refused outright, not cut to fit.
    EXPECT_EQ(at_bound->size(), kMaxCtpStatementBytes);
    EXPECT_EQ(settlement_outcome(assemble_ctp_settlement_statement(beyond, "9999", "00012345",
                                                                   "00012345", "20260105")),
              "error CT0001.settlementUnavailable");
    // Empty text is refused by the decoder itself, with the key that the joining gives for an
    // empty list of records.
    EXPECT_EQ(settlement_outcome(decode_ctp_statement_text("")),
              "error CT0001.settlementUnavailable");
}

}  // namespace
