// One line of a daily order audit file read back, and written: `seq` first, the input's members
// beside it, absent members left out.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEvent;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput;

// The required members other than `seq`, without braces, so that a test can put members on either
// side of them.
constexpr const char* kAuditRequired =
    R"("auditId":"a1","timestampMs":1700000000000,"action":"submit","status":"pending","source":"ui")";

// Builds one object around kAuditRequired, adding a comma just where there is text on that side.
// For example, a `before` of "seq":7 gives {"seq":7,"auditId":"a1",...}, and two empty arguments
// give an object without `seq`.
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
    // The line has no eventCategory, so this value is the default.
    EXPECT_EQ(first.input.event_category, "order");
    EXPECT_EQ(first.input.operation, std::nullopt);
    // `seq` in last place reads to an equal event: its position matters when writing, not when
    // reading.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(line("", R"("seq":7)")).value(), first);
    // The first `source` comes from this argument and the second from kAuditRequired. A known
    // member given twice is an error, not a case of the last one winning.
    EXPECT_EQ(
        codec::read_text<OrderAuditEvent>(line(R"("source":"x")", R"("seq":7)")).error().message,
        "duplicate field `source`");
    struct Case {
        std::string text;
        bool reads;
    };
    // `seq` covers the full unsigned 64-bit range: 18446744073709551615 is 2^64 - 1 and reads, one
    // more is refused. The unknown member `note` is skipped even when repeated, but its value must
    // still be well-formed JSON. After the object, whitespace may follow, but not a second object
    // or other text.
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
        // The error is touched only when the read failed, since a successful result has none to
        // print.
        EXPECT_EQ(static_cast<bool>(r), c.reads) << c.text << (r ? "" : ": " + r.error().text());
    }
    // The first missing required member in their order is the one reported.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(R"({"seq":1,"source":"ui"})").error().message,
              "missing field `auditId`");
    // With auditId present the report moves on to timestampMs, although action and status are
    // missing as well.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(R"({"seq":1,"auditId":"a","source":"ui"})")
                  .error()
                  .message,
              "missing field `timestampMs`");
}

TEST(OrderAuditLineWriting, SeqFirstAbsentMembersLeftOutAndTheLineReadsBack) {
    OrderAuditEvent event;
    event.seq = 12;
    event.input.audit_id = "a1";
    // The largest value must come out with every digit; a detour through a double would round it.
    event.input.timestamp_ms = std::numeric_limits<std::uint64_t>::max();
    event.input.action = "submit";
    event.input.status = "pending";
    event.input.source = "ui";
    // eventCategory is written although the test did not set it, because its default is a real
    // value and not an absent member.
    EXPECT_EQ(*codec::write_text(event),
              R"({"seq":12,"auditId":"a1","timestampMs":18446744073709551615,"action":"submit",)"
              R"("status":"pending","source":"ui","eventCategory":"order"})");
    event.input.connection_id = "c1";
    event.input.side = "buy";
    event.input.order_type = "stoplimit";
    event.input.qty = 2;
    event.input.operation = ozmira_shared::domain::orders::OrderOperationReceipt{"op", {}};
    const std::string text = *codec::write_text(event);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // `operation` was assigned last yet stands right after `seq`: the written order is fixed by
    // the type, not by the assignments.
    EXPECT_EQ(text.rfind(R"({"seq":12,"operation":{"operation_id":"op",)", 0), 0U) << text;
    // The round trip covers the members that the prefix test does not look at.
    EXPECT_EQ(codec::read_text<OrderAuditEvent>(text).value(), event);
}

}  // namespace
