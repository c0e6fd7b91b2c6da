// The time stamp every workspace file carries: the texts it reads and the text it writes back.
#include <gtest/gtest.h>

#include <string>

#include "infra/persistence/dtos/timestamps.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using ozmira_halvo::infra::persistence::dtos::Timestamps;
using ozmira_halvo::infra::persistence::dtos::UtcDateTime;

// The text written back after reading `input` as `create_time`, or the reader's error.
std::string rewritten(const std::string& input) {
    // The input is pasted in unescaped, so a row must not hold a quote or a backslash. Sixteen
    // characters stand before it, which the column sums in RefusedForms count on.
    auto read = ozmira_shared::codec::read_text<Timestamps>(R"({"create_time":")" + input + "\"}");
    if (!read) return read.error().text();
    return read->create_time.to_rfc3339();
}

// Each row goes through text, value and text again, so what differs between its two columns is
// what the round trip normalizes: letter case, separator, offset and fraction length. 10:00 at
// +02:00 comes back as 08:00Z, and 12:00 on 29 February at +23:59 falls on the day before, at
// 12:01Z. A second of 60 survives, also when an offset moves it.
TEST(TimeStampText, ReadForms) {
    // Hides persistence_test::Case, which the using directive brings in, for the length of this
    // test.
    struct Case {
        const char* input;
        const char* written;
    };
    // Each element spells out Case because the type of a braced list in a range-for is deduced
    // from its elements; bare inner braces would not compile.
    for (const Case& c : {
             Case{"2024-05-01T08:00:00Z", "2024-05-01T08:00:00Z"},
             Case{"2024-05-01t08:00:00z", "2024-05-01T08:00:00Z"},
             Case{"2024-05-01 10:00:00+02:00", "2024-05-01T08:00:00Z"},
             Case{"2024-05-01T08:00:00UTC", "2024-05-01T08:00:00Z"},
             Case{"2024-05-01T08:00:00uTc", "2024-05-01T08:00:00Z"},
             Case{"2024-05-01T02:30:00-05:30", "2024-05-01T08:00:00Z"},
             Case{"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
             Case{"2024-05-01T08:00:00.25Z", "2024-05-01T08:00:00.250Z"},
             Case{"2024-05-01T08:00:00.250001Z", "2024-05-01T08:00:00.250001Z"},
             Case{"2024-05-01T08:00:00.2500010Z", "2024-05-01T08:00:00.250001Z"},
             Case{"2024-05-01T08:00:00.000000001Z", "2024-05-01T08:00:00.000000001Z"},
             Case{"2024-05-01T08:00:00.1234567891234Z", "2024-05-01T08:00:00.123456789Z"},
             Case{"2024-05-01T08:00:00.000Z", "2024-05-01T08:00:00Z"},
             Case{"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
             Case{"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500Z"},
             Case{"2017-01-01T01:59:60+02:00", "2016-12-31T23:59:60Z"},
             Case{"2024-02-29T12:00:00+23:59", "2024-02-28T12:01:00Z"},
             Case{"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
             // The first and last instants the four-digit year can write back.
             Case{"0000-01-01T00:30:00+00:30", "0000-01-01T00:00:00Z"},
             Case{"9999-12-31T21:59:59.999999999-02:00", "9999-12-31T23:59:59.999999999Z"},
             Case{"9999-12-31T23:59:60Z", "9999-12-31T23:59:60Z"},
         }) {
        EXPECT_EQ(rewritten(c.input), c.written) << c.input;
    }
}

TEST(TimeStampText, RefusedForms) {
    // The last two rows miss the range by their offset alone: 23:00 at -02:00 is 01:00 in the year
    // 10000, and 00:30 at +01:00 is 23:30 in the year before 0000. ReadForms has the nearest rows
    // that still pass.
    for (const char* input : {
             "2024-05-01T08:00:00",        // no offset
             "2024-05-01T08:00:00+24:00",  // a day or more away
             "2024-05-01T08:00:00+02",     // minutes missing
             "2024-05-01T08:00:00 Z",      // a blank before the offset
             "2024-05-01T08:00:00.Z",      // a point without digits
             "2024-05-01_08:00:00Z",       // another separator
             "2024-05-01T08:00:00ZZ",      // something after the offset
             "2025-02-29T08:00:00Z",       // no such day
             "2024-13-01T08:00:00Z",
             "2024-05-01T24:00:00Z",
             "2024-05-01T08:60:00Z",
             "2024-05-01T08:00:61Z",
             "24-05-01T08:00:00Z",
             "",
             // The offset moves the instant out of the years 0000 to 9999: it could not be
             // written back as it was read.
             "9999-12-31T23:00:00-02:00",
             "0000-01-01T00:30:00+01:00",
         }) {
        const std::string text(input);
        // The column is that of the closing quote: 16 characters come before the input, so an
        // empty input fails at column 17 and one of 20 characters at column 37.
        EXPECT_EQ(rewritten(text), "invalid value: string \"" + text +
                                       "\", expected an RFC 3339 date and time at line 1 column " +
                                       std::to_string(17 + text.size()));
    }
    // A value that is no string is an "invalid type", where a string that does not parse is an
    // "invalid value". The column is the last digit: 15 characters before the number plus its 10.
    EXPECT_EQ(read_outcome<Timestamps>(R"({"create_time":1714550400})"),
              "invalid type: integer `1714550400`, expected an RFC 3339 date and time at line 1 "
              "column 25");
    EXPECT_EQ(read_outcome<Timestamps>(R"({"create_time":"2025-02-29T08:00:00Z"})"),
              "invalid value: string \"2025-02-29T08:00:00Z\", expected an RFC 3339 date and time "
              "at line 1 column 37");
    // A missing member shows up when the object closes, so the column is that of the brace.
    EXPECT_EQ(read_outcome<Timestamps>("{}"), "missing field `create_time` at line 1 column 2");
    // An array is taken as the record's members in order, hence a complaint about the length and
    // not about the type.
    EXPECT_EQ(read_outcome<Timestamps>("[]"),
              "invalid length 0, expected struct Timestamps with 1 element at line 1 column 2");
    EXPECT_EQ(read_outcome<Timestamps>("null"),
              "invalid type: null, expected struct Timestamps at line 1 column 4");
}

TEST(TimeStampText, WrittenWithTheShortestOfThreeFractionLengths) {
    const auto at = [](std::uint32_t nanos) {
        // Sets the nanoseconds on the parsed value itself, so the rows below test the writer
        // without the fraction reader.
        UtcDateTime t = *UtcDateTime::parse_rfc3339("2025-03-14T09:05:07Z");
        t.nanos = nanos;
        return *ozmira_shared::codec::write_text(Timestamps{t});
    };
    EXPECT_EQ(at(0), R"({"create_time":"2025-03-14T09:05:07Z"})");
    // Trailing zeros go in groups of three: 250'000'000 needs three digits, 250'001'000 six and
    // 250'000'001 all nine.
    EXPECT_EQ(at(250'000'000), R"({"create_time":"2025-03-14T09:05:07.250Z"})");
    EXPECT_EQ(at(250'001'000), R"({"create_time":"2025-03-14T09:05:07.250001Z"})");
    EXPECT_EQ(at(250'000'001), R"({"create_time":"2025-03-14T09:05:07.250000001Z"})");
    EXPECT_EQ(at(1'000'000'000), R"({"create_time":"2025-03-14T09:05:60Z"})");

    // The current time can carry any fraction, so equality here needs the written text to keep
    // every nanosecond.
    const auto now = UtcDateTime::now();
    EXPECT_EQ(UtcDateTime::parse_rfc3339(now.to_rfc3339()), now);
}

}  // namespace
