// One line of a daily order audit file read back, and written: `seq` first, the input's members
// beside it, absent members left out.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEvent;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput;

// The five members these lines always carry, without braces and without `seq`, so a case can put
// its own members on either side. `eventCategory` is not among them: a line that lacks it still
// reads, with "order" as the category.
constexpr const char* kAuditRequired =
    R"("auditId":"a1","timestampMs":1700000000000,"action":"submit","status":"pending","source":"ui")";

// Puts a comma only beside a part that is not empty, so `line("")` is a well-formed object that
// lacks just `seq`. `line(R"("seq":7)")` gives `{"seq":7,"auditId":"a1",...,"source":"ui"}`.
// Naming one of the fixed members in `before` or `after` makes a duplicate, which some cases rely
// on.
std::string line(const std::string& before, const std::string& after = "") {
    std::string text = "{" + before;
    if (!before.empty()) text += ",";
    text += kAuditRequired;
    if (!after.empty()) text += "," + after;
    return text + "}";
}

TEST(OrderAuditLineReading, WhereSeqStandsAndWhatItMayBe) {
    const OrderAuditEvent first = codec::read_text<OrderAuditEvent>(line(R"("seq":7)")).value();
    EXPECT_EQ(first.seq, 7U);
    EXPECT_EQ(first.input.event_category, "order");
    EXPECT_EQ(first.input.operation, std::nullopt);
    // `seq` may also stand last: the order of members does not change the event read.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(line("", R"("seq":7)")).value(), first);
    // The second `source` is the fixed one, met before `seq` is reached, and the duplicate is what
    // gets reported.
    EXPECT_EQ(
        codec::read_text<OrderAuditEvent>(line(R"("source":"x")", R"("seq":7)")).error().message,
        "duplicate field `source`");
    struct Case {
        std::string text;
        bool reads;
    };
    // `seq` must be an unsigned 64-bit integer token: 18446744073709551615 is 2^64 - 1 and reads,
    // one more does not fit, and 7.0 is refused although its value is whole. An unknown member
    // such as `note` is skipped, even when repeated with another type, but its content must still
    // be well-formed. After the closing brace only whitespace may follow, not a second object.
    const Case cases[] = {
        {line(R"("seq":0)"), true},
        {line(R"("seq":18446744073709551615)"), true},
        {line(R"("seq":18446744073709551616)"), false},
        {line(R"("seq":-1)"), false},
        {line(R"("seq":7.0)"), false},
        {line(R"("seq":"7")"), false},
        {line(R"("seq":null)"), false},
        {line(R"("seq":7,"seq":7)"), false},
        {line(""), false},
        {"{}", false},
        {"[7]", false},
        {"", false},
        {line(R"("seq":1,"note":{"a":[1]},"note":2)"), true},
        {line(R"("seq":1,"note":{"a":[1})"), false},
        {line(R"("seq":1,"timestampMs":-5)"), false},
        {line(R"("seq":1)") + " \r\n", true},
        {line(R"("seq":1)") + line(R"("seq":2)"), false},
        {line(R"("seq":1)") + " x", false},
        {line(R"("seq":1,"qty":2,"price":1.5,"error":{"errorCode":"OR0001","errorMsg":"m"})"),
         true},
    };
    for (const auto& c : cases) {
        auto r = codec::read_text<OrderAuditEvent>(c.text);
        EXPECT_EQ(static_cast<bool>(r), c.reads) << c.text << (r ? "" : ": " + r.error().text());
    }
    // The first missing required member in their order is the one reported.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(R"({"seq":1,"source":"ui"})").error().message,
              "missing field `auditId`");
    // With `auditId` now present, the report moves on to the next required member, although
    // `status` and `action` are missing too.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(R"({"seq":1,"auditId":"a","source":"ui"})")
                  .error()
                  .message,
              "missing field `timestampMs`");
}

TEST(OrderAuditLineWriting, SeqFirstAbsentMembersLeftOutAndTheLineReadsBack) {
    OrderAuditEvent event;
    event.seq = 12;
    event.input.audit_id = "a1";
    // 2^64 - 1 has no exact double, so a number that passed through floating point on its way out
    // would show different digits here.
    event.input.timestamp_ms = std::numeric_limits<std::uint64_t>::max();
    event.input.action = "submit";
    event.input.status = "pending";
    event.input.source = "ui";
    // `eventCategory` is written although the test did not set it, because its default is a value
    // and not an absence.
    EXPECT_EQ(*codec::write_text(event),
              R"({"seq":12,"auditId":"a1","timestampMs":18446744073709551615,"action":"submit",)"
              R"("status":"pending","source":"ui","eventCategory":"order"})");
    event.input.connection_id = "c1";
    event.input.side = "buy";
    event.input.order_type = "stoplimit";
    event.input.qty = 2;
    event.input.operation = ozmira_shared::domain::orders::OrderOperationReceipt{"op", {}};
    const std::string text = *codec::write_text(event);
    // `rfind` with position 0 can match only at the start, so this is a prefix check: `operation`
    // comes right after `seq`, ahead of `auditId`.
    EXPECT_EQ(text.rfind(R"({"seq":12,"operation":{"operation_id":"op",)", 0), 0U) << text;
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(text).value(), event);
}

// An event with just the required members set; callers add what their line is about. The `seq`
// passed in also identifies the special lines in the golden test.
OrderAuditEvent line_event(std::uint64_t seq, std::string id) {
    OrderAuditEvent event;
    event.seq = seq;
    event.input.audit_id = std::move(id);
    event.input.timestamp_ms = 1'700'000'000'000;
    event.input.action = "submit";
    event.input.status = "pending";
    event.input.source = "frontend";
    return event;
}

// The events of golden_lines.jsonl, in its order.
std::vector<OrderAuditEvent> golden_events() {
    std::vector<OrderAuditEvent> events;
    // Only the required members, the category and a whole quantity.
    events.push_back(line_event(42, "a42"));
    events.back().input.qty = 2;
    // Every member, the largest number.
    OrderAuditEvent all =
        line_event(std::numeric_limits<std::uint64_t>::max(), "outright:add:C1:1700000000000:1");
    auto& in = all.input;
    in.operation = ozmira_shared::domain::orders::OrderOperationReceipt{"op-1", {}};
    in.connection_id = "vkm-1";
    // Replaces the "pending" that `line_event` set.
    in.status = "failed";
    in.actor_user_id = "u1";
    in.actor_username = "trader";
    in.entry_point = "order_entry";
    in.request_channel = "frontend_command";
    in.window_label = "main";
    in.panel_id = "p1";
    in.dockview_key = "dk1";
    in.mode = "prod";
    in.account = "ACC1,ACC2";
    in.router = "vkm";
    in.order_id = "O1";
    in.client_order_id = "C1";
    in.original_order_id = "OO1";
    in.related_order_id = "R1";
    // The value holds single backslashes, CME\ES\202512; JSON doubles each of them again in the
    // written line.
    in.symbol = "CME\\ES\\202512";
    in.side = "buy";
    in.order_type = "limit";
    in.qty = 3;
    in.price = 4321.25;
    in.error_code = "OR0001";
    in.error_key = "OR0001.operationInvalid";
    in.error = ozmira_shared::error::ApiError{
        "OR0001", "Failed", std::nullopt, "OR0001.operationInvalid", {{"detail", "x"}}};
    in.message = "m";
    in.correlation_id = "C1";
    events.push_back(all);
    // Controls, the quote, the backslash, the slash and characters beyond ASCII.
    events.push_back(line_event(3, "texts"));
    // The length 11 counts the characters of the first literal, one for each escape and the slash.
    // The three characters appended take two, three and four bytes in UTF-8.
    events.back().input.message = std::string("\x01\b\t\n\f\r\x1f\"\\/\x7f", 11) + "ü€𝄞";
    // Floats at the edges of the plain layout.
    events.push_back(line_event(4, "floats"));
    events.back().input.qty = 1e-6;
    events.back().input.price = 1e16;
    events.push_back(line_event(5, "zeros"));
    // Negative zero compares equal to zero, so event equality cannot see a lost sign; the
    // read-back test checks the sign bit for this line.
    events.back().input.qty = -0.0;
    events.back().input.price = 0.00001;
    events.push_back(line_event(6, "not-finite"));
    events.back().input.qty = std::nan("");
    events.back().input.price = std::numeric_limits<double>::infinity();
    return events;
}

TEST(OrderAuditLineWriting, TheGoldenLinesByteForByteAndReadBack) {
    const std::filesystem::path golden =
        std::filesystem::path(OZMIRA_DESKTOP_TESTS_DIR) / "order_audit" / "golden_lines.jsonl";
    // Binary mode keeps line endings untranslated, which a byte-for-byte comparison needs.
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden;
    const std::string expected((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::string written;
    for (const auto& event : golden_events()) {
        // This overload adds to the end of `written`, so the whole file's text builds up across
        // the loop.
        ASSERT_TRUE(codec::write_text(written, event));
        written.push_back('\n');
    }
    EXPECT_EQ(written, expected);

    std::size_t at = 0;
    // Each event is a copy, because the expected value is adjusted below before it is compared.
    for (auto event : golden_events()) {
        const std::size_t end = expected.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = expected.substr(at, end - at);
        at = end + 1;
        auto read = codec::read_text<OrderAuditEvent>(line);
        ASSERT_TRUE(read) << line << ": " << read.error().text();
        // A number that is not finite is written as null and reads back as absent.
        if (event.input.qty && !std::isfinite(*event.input.qty)) event.input.qty.reset();
        // Without the reset the comparison would fail, since the line read back has no price where
        // the event holds infinity.
        if (event.input.price && !std::isfinite(*event.input.price)) event.input.price.reset();
        EXPECT_EQ(*read, event) << line;
        if (event.seq == 5) {
            EXPECT_TRUE(std::signbit(*read->input.qty));
        }
        // Written again, the same bytes (the not-finite line without its nulls).
        const std::string again = *codec::write_text(*read);
        // The first writing had `"qty":null` for a present NaN; after reading, the member is
        // absent and is left out altogether.
        if (event.seq == 6) {
            EXPECT_EQ(again.find("qty"), std::string::npos) << again;
        } else {
            EXPECT_EQ(again, line);
        }
    }
    // Nothing may follow the last event's newline, so the file holds no extra lines.
    EXPECT_EQ(at, expected.size());
}

TEST(OrderAuditLineReading, OnlyTheEntrysNamesAreReadAndSeqIsCheckedFirst) {
    // A member named `event` (or `input`, the field's own name) is no member of the line.
    const auto event = codec::read_text<OrderAuditEvent>(
        line(R"("seq":9,"event":{"auditId":"x"},"input":{"auditId":"y"},"Seq":"z")"));
    ASSERT_TRUE(event) << event.error().text();
    EXPECT_EQ(event->seq, 9U);
    EXPECT_EQ(event->input.audit_id, "a1");
    // A line without `seq` is refused for it, whatever else is missing.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(R"({"auditId":"a1"})").error().message,
              "missing field `seq`");
    // A `seq` of the wrong type is reported ahead of the required members that are missing.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(R"({"source":"x","seq":"1"})").error().kind,
              codec::ErrorKind::invalid_type);
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(line(R"("seq":1,"auditId":"b")")).error().message,
              "duplicate field `auditId`");
    // Null stands for absence only in optional members: `eventCategory` refuses it, while
    // `account` and `qty` below read as if they were not there.
    EXPECT_EQ(
        codec::read_text<OrderAuditEvent>(line(R"("seq":1,"eventCategory":null)")).error().kind,
        codec::ErrorKind::invalid_type);
    EXPECT_EQ(
        codec::read_text<OrderAuditEvent>(line(R"("seq":1,"account":null,"qty":null)")).value(),
        codec::read_text<OrderAuditEvent>(line(R"("seq":1)")).value());
}

TEST(OrderAuditLineWriting, TheValueFormListsMembersByName) {
    OrderAuditEvent event = line_event(7, "v");
    event.input.account = "A";
    event.input.router = "r";
    event.input.qty = std::nan("");
    // Here the members are sorted by name, so `seq` falls between `router` and `source` instead of
    // leading as it does in the text form. The NaN quantity still appears, as null.
    EXPECT_EQ(codec::value_text(*codec::to_value(event)),
              R"({"account":"A","action":"submit","auditId":"v","eventCategory":"order",)"
              R"("qty":null,"router":"r","seq":7,"source":"frontend","status":"pending",)"
              R"("timestampMs":1700000000000})");
}

}  // namespace
