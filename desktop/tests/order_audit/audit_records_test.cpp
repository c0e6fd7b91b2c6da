// The audit trail's records as a page hands them in and reads them back: an entry in its object
// and array forms (the command's argument arrives as a parsed value), the filter in both forms
// with what it selects, and the snapshot's text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEvent;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput;
using ozmira_halvo::dtos::orders_dtos::OrderAuditFilter;
using ozmira_halvo::dtos::orders_dtos::OrderAuditSnapshot;

// What the command does with its `event` argument: the page's JSON parsed, then read.
ozmira_shared::Result<OrderAuditEventInput, codec::Error> read_entry(const std::string& json) {
    // Malformed JSON ends here with the parser's own error, so only text that parsed reaches the
    // reader. Both steps fail with the same codec::Error, which lets a test look at one result
    // without knowing which step refused.
    auto parsed = codec::parse_value(json);
    if (!parsed) return ozmira_shared::Err(std::move(parsed).error());
    return codec::read_value<OrderAuditEventInput>(*parsed);
}

// The filter takes the same two steps as the entry: parse, then read the parsed value, with the
// first failure handed back as it is.
ozmira_shared::Result<OrderAuditFilter, codec::Error> read_filter(const std::string& json) {
    auto parsed = codec::parse_value(json);
    if (!parsed) return ozmira_shared::Err(std::move(parsed).error());
    return codec::read_value<OrderAuditFilter>(*parsed);
}

// Bare members without braces, so that entry_with can put more after them. Cases where one of
// these five is absent or of another kind write out their whole object instead, because adding the
// name again would give the object the same member twice.
const std::string kEntryRequired =
    R"("auditId":"a1","timestampMs":1700000000000,"action":"submit","status":"pending",)"
    R"("source":"frontend")";

// `extra` is one or more members in JSON text, without a leading comma. The comma is added only
// when there is something to follow it, since JSON allows none before the closing brace.
std::string entry_with(const std::string& extra) {
    return "{" + kEntryRequired + (extra.empty() ? "" : "," + extra) + "}";
}

// The array form: `count` elements, the required ones filled, every optional one null (the
// category "order" at 7 unless `category` says otherwise).
std::string entry_array(std::size_t count, const std::string& category = R"("order")") {
    // Positions count from 0 and the required members sit at 2 to 6, so entry_array(3) gives
    // [null,null,"a1"] and entry_array(0) gives []. A change in the order of the record's members
    // has to be followed in this switch.
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ",";
        switch (i) {
            case 2:
                text += R"("a1")";
                break;
            case 3:
                text += "1700000000000";
                break;
            case 4:
                text += R"("submit")";
                break;
            case 5:
                text += R"("pending")";
                break;
            case 6:
                text += R"("frontend")";
                break;
            case 7:
                // Inserted as raw JSON, so the caller supplies the quotes of a text; this is also
                // what lets a test put a bare null here.
                text += category;
                break;
            default:
                text += "null";
        }
    }
    return text + "]";
}

// Comparing the whole record also covers the optional members: `expected` leaves them at their
// defaults, so one that read as anything else would fail the comparison.
TEST(OrderAuditEntryReading, TheRequiredMembersAloneAndTheCategoryDefault) {
    const auto entry = read_entry(entry_with("")).value();
    OrderAuditEventInput expected;
    expected.audit_id = "a1";
    expected.timestamp_ms = 1'700'000'000'000;
    expected.action = "submit";
    expected.status = "pending";
    expected.source = "frontend";
    EXPECT_EQ(entry, expected);
    // `expected` never sets the category, so the comparison above would hold for whatever default
    // the record has. This line pins the actual word.
    EXPECT_EQ(entry.event_category, "order");
    // Texts stay as received: an empty audit id reads (the trail refuses it, not the reader).
    EXPECT_EQ(read_entry(R"({"auditId":"","timestampMs":0,"action":"","status":"","source":""})")
                  .value()
                  .audit_id,
              "");
    // The spaces and the capital survive, so the reader neither trims nor folds the category.
    EXPECT_EQ(read_entry(entry_with(R"("eventCategory":" Order ")")).value().event_category,
              " Order ");
}

TEST(OrderAuditEntryReading, EachMembersValuesAndTheErrorsOfTheOthers) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<codec::ErrorKind> kind;  // none: the entry reads
        std::string message;                   // the exact text, when it matters
    };
    // An empty optional under a name, so that the table says `reads` where a case expects success.
    const std::optional<codec::ErrorKind> reads;
    // Absent and null differ by member: the category takes its default when absent but refuses
    // null, while quantity and price accept null. The stamp must be written as an integer, so
    // 1.7e12 is the wrong type although its value is whole; -1 is an integer outside the range,
    // hence invalid_value. 18446744073709551615 is the largest unsigned 64-bit number. Names match
    // exactly: `audit_id` counts as unknown, which leaves `auditId` missing, and when both id and
    // action are absent the error names the id.
    const std::vector<Case> cases = {
        {"category absent", entry_with(""), reads, ""},
        {"category null", entry_with(R"("eventCategory":null)"), codec::ErrorKind::invalid_type,
         "invalid type: null, expected a string"},
        {"stamp written with an exponent",
         R"({"auditId":"a1","timestampMs":1.7e12,)"
         R"("action":"submit","status":"pending","source":"f"})",
         codec::ErrorKind::invalid_type, ""},
        {"stamp with a point",
         R"({"auditId":"a1","timestampMs":1700000000000.0,)"
         R"("action":"submit","status":"pending","source":"f"})",
         codec::ErrorKind::invalid_type, ""},
        {"stamp negative",
         R"({"auditId":"a1","timestampMs":-1,)"
         R"("action":"submit","status":"pending","source":"f"})",
         codec::ErrorKind::invalid_value, ""},
        {"stamp quoted",
         R"({"auditId":"a1","timestampMs":"1700000000000",)"
         R"("action":"submit","status":"pending","source":"f"})",
         codec::ErrorKind::invalid_type, ""},
        {"stamp at the largest value",
         R"({"auditId":"a1","timestampMs":18446744073709551615,)"
         R"("action":"submit","status":"pending","source":"f"})",
         reads, ""},
        {"quantity quoted", entry_with(R"("qty":"5")"), codec::ErrorKind::invalid_type,
         R"(invalid type: string "5", expected f64)"},
        {"quantity and price null", entry_with(R"("qty":null,"price":null)"), reads, ""},
        {"required text null",
         R"({"auditId":null,"timestampMs":1,"action":"a","status":"s",)"
         R"("source":"f"})",
         codec::ErrorKind::invalid_type, "invalid type: null, expected a string"},
        {"optional text a number", entry_with(R"("account":5)"), codec::ErrorKind::invalid_type,
         "invalid type: integer `5`, expected a string"},
        {"snake-case id ignored",
         R"({"audit_id":"a1","timestampMs":1,"action":"a","status":"s",)"
         R"("source":"f"})",
         codec::ErrorKind::missing_field, "missing field `auditId`"},
        {"capitalised name ignored", entry_with(R"("Account":"A")"), reads, ""},
        {"id and action absent", R"({"timestampMs":1,"status":"s","source":"f"})",
         codec::ErrorKind::missing_field, "missing field `auditId`"},
        {"source absent", R"({"auditId":"a1","timestampMs":1,"action":"a","status":"s"})",
         codec::ErrorKind::missing_field, "missing field `source`"},
        {"unknown nested members", entry_with(R"("extra":{"deep":[1,{"x":null}]},"more":[[]])"),
         reads, ""},
        {"a whole error", entry_with(R"("error":{"errorCode":"OR0001","errorMsg":"m"})"), reads,
         ""},
        {"an error of the wrong kind", entry_with(R"("error":"OR0001")"),
         codec::ErrorKind::invalid_type, ""},
        {"neither object nor array", R"("entry")", codec::ErrorKind::invalid_type,
         R"(invalid type: string "entry", expected struct OrderAuditEventInput)"},
        {"null", "null", codec::ErrorKind::invalid_type,
         "invalid type: null, expected struct OrderAuditEventInput"},
    };
    for (const auto& c : cases) {
        // The assertions are shared by the whole table, so a failure needs the case's name to be
        // traceable.
        SCOPED_TRACE(c.name);
        auto read = read_entry(c.json);
        // A case that should read has no error to compare, so it ends here; the reader's text is
        // printed if it was refused after all.
        if (!c.kind) {
            EXPECT_TRUE(read) << read.error().text();
            continue;
        }
        // An ASSERT, because the lines below use the error, which exists only when the read
        // failed. It leaves the test at once, so the cases after a failing one are not run.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, *c.kind) << read.error().text();
        // An empty message means that only the kind is checked for this case.
        if (!c.message.empty()) {
            EXPECT_EQ(read.error().message, c.message);
        }
    }
    // An integer is accepted where a floating-point number is expected: 5 reads as 5.0. Both 5.0
    // and -0.5 have exact binary forms, so plain equality is enough.
    const auto quantity = read_entry(entry_with(R"("qty":5,"price":-0.5)")).value();
    EXPECT_EQ(quantity.qty, 5.0);
    EXPECT_EQ(quantity.price, -0.5);
    // Null leaves the quantity unset, which stays distinct from a quantity of 0.
    EXPECT_EQ(read_entry(entry_with(R"("qty":null)")).value().qty, std::nullopt);
}

// The length in the message is not the number of elements given but the first position past the
// end that has no default. With no elements, positions 0 and 1 fall back to their defaults and
// reading stops at 2, the audit id, so the message says 2. With 7 elements the category at 7 is
// defaulted and the message says 8; with 29 it says 30. An array that is too long reports its full
// count instead, as 33 does.
TEST(OrderAuditEntryReading, TheArrayFormStopsShortOnlyBeforeItsDefaultedPositions) {
    const std::string short_of = "expected struct OrderAuditEventInput with 32 elements";
    struct Case {
        std::size_t count;
        std::string message;  // empty: reads
    };
    const Case cases[] = {
        {0, "invalid length 2, " + short_of},
        {1, "invalid length 2, " + short_of},
        {2, "invalid length 2, " + short_of},
        {7, "invalid length 8, " + short_of},
        {8, "invalid length 8, " + short_of},
        {29, "invalid length 30, " + short_of},
        {31, "invalid length 31, " + short_of},
        {32, ""},
        {33, "invalid length 33, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        auto read = read_entry(entry_array(c.count));
        // The dereferences below need a successful read, so this has to stop the test when the
        // read failed.
        if (c.message.empty()) {
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(read->audit_id, "a1");
            EXPECT_EQ(read->timestamp_ms, 1'700'000'000'000U);
            EXPECT_EQ(read->event_category, "order");
            EXPECT_EQ(read->error, std::nullopt);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, codec::ErrorKind::invalid_length);
        EXPECT_EQ(read.error().message, c.message);
    }
    // Position 7 holds the category. Another word there replaces the default, while null is
    // refused just as in the object form: the default stands in for an absent value, not for a
    // null one.
    EXPECT_EQ(read_entry(entry_array(32, R"("risk")")).value().event_category, "risk");
    EXPECT_EQ(read_entry(entry_array(32, "null")).error().message,
              "invalid type: null, expected a string");
}

// Builds an event directly, without a trail, so a test can choose any number. The category stays
// at its default, which is why "order" appears in the snapshot text expected further down.
OrderAuditEvent held_event(std::uint64_t seq) {
    OrderAuditEvent event;
    event.seq = seq;
    event.input.audit_id = "id-" + std::to_string(seq);
    event.input.timestamp_ms = 1;
    event.input.action = "submit";
    event.input.status = "pending";
    event.input.source = "frontend";
    return event;
}

TEST(OrderAuditFilterReading, BothFormsAndTheirRefusals) {
    struct Case {
        const char* name;
        std::string json;
        std::string message;  // empty: reads
    };
    // Elements are read in order, so in "[null,7]" the wrong type at position 1 is reported before
    // the missing ones after it. The empty array reports length 1 because position 0 may be absent
    // and position 1 may not. The limit is the last of the nine positions and has to be there, if
    // only as null: eight elements are refused with length 8.
    const std::vector<Case> cases = {
        {"empty object", "{}", ""},
        {"another member", R"({"symbol":"X","OrderId":"o1"})", ""},
        {"limit null", R"({"limit":null})", ""},
        {"limit 0", R"({"limit":0})", ""},
        {"limit -1", R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
        {"limit 10.5", R"({"limit":10.5})", "invalid type: floating point `10.5`, expected u64"},
        {"limit quoted", R"({"limit":"10"})", R"(invalid type: string "10", expected u64)"},
        {"order id a number", R"({"orderId":123})",
         "invalid type: integer `123`, expected a string"},
        {"nine elements", "[null,null,null,null,null,null,null,null,50]", ""},
        {"empty array", "[]", "invalid length 1, expected struct OrderAuditFilter with 9 elements"},
        {"eight elements", "[null,null,null,null,null,null,null,null]",
         "invalid length 8, expected struct OrderAuditFilter with 9 elements"},
        {"ten elements", "[null,null,null,null,null,null,null,null,null,null]",
         "invalid length 10, expected fewer elements in array"},
        {"a refused element before a length error", "[null,7]",
         "invalid type: integer `7`, expected a string"},
        {"a string", R"("filter")",
         R"(invalid type: string "filter", expected struct OrderAuditFilter)"},
        {"a number", "3", "invalid type: integer `3`, expected struct OrderAuditFilter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_filter(c.json);
        if (c.message.empty()) {
            EXPECT_TRUE(read) << read.error().text();
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, c.message);
        }
    }
    EXPECT_EQ(read_filter("{}").value(), OrderAuditFilter{});
    // A misspelt or wrongly capitalised condition is ignored rather than refused, so the result
    // equals a filter that asks nothing and selects every event.
    EXPECT_EQ(read_filter(R"({"symbol":"X","OrderId":"o1"})").value(), OrderAuditFilter{});
    // Null and 0 must stay apart: null sets no limit, while 0 asks for no events at all.
    EXPECT_EQ(read_filter(R"({"limit":null})").value().limit, std::nullopt);
    EXPECT_EQ(read_filter(R"({"limit":0})").value().limit, 0U);
    // The largest unsigned 64-bit number has to come back exact; a detour through a double would
    // round it.
    EXPECT_EQ(read_filter(R"({"limit":18446744073709551615})").value().limit,
              18'446'744'073'709'551'615ULL);
    EXPECT_EQ(read_filter("[null,null,null,null,null,null,null,null,50]").value().limit, 50U);
    // Texts are kept as they come; matching trims them.
    EXPECT_EQ(read_filter(R"({"action":" SUBMIT "})").value().action, " SUBMIT ");
}

TEST(OrderAuditFilterMatching, TrimmedAsciiCaseBlankAndAbsentMembers) {
    // The order id and the related order id are left unset for the cases about absent members. The
    // connection id carries a tab and a space, so that trimming is checked on the held value as
    // well as on the asked one.
    OrderAuditEvent event = held_event(1);
    event.input.action = "submit";
    event.input.account = "Acc-1";
    event.input.connection_id = "\tvkm-1 ";
    event.input.status = "pénding";  // é is two bytes; only ASCII letters fold
    struct Case {
        const char* name;
        std::string json;
        bool matches;
    };
    // A condition that is blank after trimming asks nothing and so passes even though the event
    // has no order id; a condition with text fails against an absent member. Comparison is of the
    // whole text, so "submits" does not match "submit". Folding stops at ASCII: "PéNDING" matches
    // "pénding", but "pÉnding" does not, because the bytes of É and é differ. The limit plays no
    // part in matching and is applied when the snapshot is taken.
    const std::vector<Case> cases = {
        {"nothing asked", "{}", true},
        {"action upper case, padded", R"({"action":" SUBMIT "})", true},
        {"action another word", R"({"action":"cancel"})", false},
        {"action a longer word", R"({"action":"submits"})", false},
        {"account case folded", R"({"account":"ACC-1"})", true},
        {"held value padded", R"({"connectionId":"VKM-1"})", true},
        {"only spaces asks nothing", R"({"orderId":"   "})", true},
        {"empty asks nothing", R"({"orderId":""})", true},
        {"absent member never matches", R"({"orderId":"o1"})", false},
        {"absent related order", R"({"relatedOrderId":"r"})", false},
        {"non-ASCII bytes exact", R"({"status":"pÉnding"})", false},
        {"non-ASCII bytes equal, ASCII folded", R"({"status":"PéNDING"})", true},
        {"every condition must hold", R"({"action":"submit","account":"acc-2"})", false},
        {"limit selects nothing itself", R"({"limit":0})", true},
        {"unicode space trimmed", "{\"action\":\"\u00a0submit\u2003\"}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_filter(c.json).value().matches(event), c.matches);
    }
}

// The text is compared exactly, so the order of the members is part of what is checked. The
// event's number stands beside the entry's members rather than around a nested object, and unset
// optional members are left out instead of being written as null.
TEST(OrderAuditSnapshotWriting, LastSeqInFullThenTheEvents) {
    EXPECT_EQ(*codec::write_text(OrderAuditSnapshot{}), R"({"lastSeq":0,"events":[]})");
    OrderAuditSnapshot snapshot;
    // 4294967296 is 2 to the power 32, the first number that does not fit in 32 bits; cut to that
    // width it would be written as 0. The two events lie on either side of that border.
    snapshot.last_seq = 4'294'967'296ULL;
    snapshot.events = {held_event(4'294'967'295ULL), held_event(4'294'967'296ULL)};
    EXPECT_EQ(*codec::write_text(snapshot),
              R"({"lastSeq":4294967296,"events":[)"
              R"({"seq":4294967295,"auditId":"id-4294967295","timestampMs":1,"action":"submit",)"
              R"("status":"pending","source":"frontend","eventCategory":"order"},)"
              R"({"seq":4294967296,"auditId":"id-4294967296","timestampMs":1,"action":"submit",)"
              R"("status":"pending","source":"frontend","eventCategory":"order"}]})");
}

}  // namespace
