// Reading the canonical order record where the desktop program meets it outside the worker's own
// events (the orders of an amendment check reply): every member's value rule, what null and a
// missing member give, the array form's lengths, and the refusals that fail the whole record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "reading.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;
using ozmira_shared::testing::read_ok;

// An object holding `contract_id` "X" and the given members.
std::string order_with(const std::string& members) {
    return members.empty() ? R"({"contract_id":"X"})" : R"({"contract_id":"X",)" + members + "}";
}

// The array form: null everywhere but `contract_id` (and `latency`, when the array reaches it).
std::string order_array(std::size_t length) {
    std::string text = "[";
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) text += ",";
        text += i == 2 ? R"("X")" : i == 60 ? "{}" : "null";
    }
    return text + "]";
}

TEST(OrderRecordReading, TheSmallestRecordAndItsDefaults) {
    const Order o = read_ok<Order>(order_with(""));
    Order expected;
    expected.contract_id = "X";
    EXPECT_EQ(o, expected);
    EXPECT_EQ(o.exchange_update_time, "");
    EXPECT_EQ(o.latency, PipelineTimestamps{});
    // 61 and 60 elements read alike; every other length fails.
    EXPECT_EQ(read_ok<Order>(order_array(61)), expected);
    EXPECT_EQ(read_ok<Order>(order_array(60)), expected);
    for (std::size_t n : {0U, 2U, 3U, 59U, 62U}) {
        auto r = codec::read_text<Order>(order_array(n));
        EXPECT_FALSE(r) << n;
    }
    EXPECT_EQ(codec::read_text<Order>(order_array(59)).error().message,
              "invalid length 59, expected struct Order with 61 elements");
    // Positions 0 and 1 have defaults; `contract_id` then fails as the first one without.
    EXPECT_EQ(codec::read_text<Order>("[]").error().message,
              "invalid length 2, expected struct Order with 61 elements");
    EXPECT_EQ(codec::read_text<Order>(order_array(62)).error().message, "trailing characters");
}

// Each row: the members beside `contract_id`, and whether the record reads.
TEST(OrderRecordReading, MemberValueRules) {
    struct Case {
        const char* members;
        bool reads;
    };
    const Case cases[] = {
        {R"("contract_id":null)", false},
        {R"("exchange_update_time":null)", true},
        {R"("exchange_update_time":1714000000000)", false},
        {R"("latency":null)", false},
        {R"("latency":{})", true},
        {R"("latency":[1,null,3])", true},
        {R"("latency":[0,0,0,0,0,0,0,0,0,0,0])", false},
        {R"("price1":6.93)", false},
        {R"("price1":"6.93")", true},
        {R"("auto_close_price":1)", false},
        {R"("qty":5)", true},
        {R"("qty":"5")", false},
        {R"("lots":2.0)", false},
        {R"("lots":2.5)", false},
        {R"("lots":2147483648)", false},
        {R"("lots":-2147483648)", true},
        {R"("lots":"2")", false},
        {R"("is_fixed_price":1)", false},
        {R"("is_fixed_price":true)", true},
        {R"("order_type":"iceberg")", false},
        {R"("order_type":"stop_limit")", true},
        {R"("order_type":{"twap":null})", true},
        {R"("leg_open_close":["open",null,"close"])", true},
        {R"("leg_open_close":["open","sideways"])", false},
        {R"("process_status_child_client_order_ids":["a",null])", false},
        {R"("process_status_child_client_order_ids":[])", true},
        {R"("process_status_child_client_order_ids":[1])", false},
        {R"("qty":null,"qty":1)", false},
        {R"("note":1,"note":2)", true},
        {R"("Latency":{"x":[[[{"a":[]}]]]})", true},
        {R"("unknown":{"a":[1,2)", false},
        {R"("remarks":"\ud800")", false},
        {R"("error":null)", true},
        {R"("error":{"errorCode":"OR0001","errorMsg":"m"})", true},
        {R"("error":{"errorCode":"OR0001"})", false},
        {R"("error":nul)", false},
    };
    for (const auto& c : cases) {
        auto r = codec::read_text<Order>(order_with(c.members));
        EXPECT_EQ(static_cast<bool>(r), c.reads) << c.members << (r ? "" : ": " + r.error().text());
    }

    const Order o = read_ok<Order>(order_with(
        R"("qty":5,"order_type":"stop_limit","leg_open_close":["open",null,"close"],)"
        R"("process_status_child_client_order_ids":[],"exchange_update_time":null,"lots":-2147483648)"));
    EXPECT_EQ(o.qty, 5.0);
    EXPECT_EQ(o.order_type, OrderType::stop_limit);
    ASSERT_TRUE(o.leg_open_close);
    EXPECT_EQ(*o.leg_open_close,
              (std::vector<std::optional<CanonicalOpenClose>>{
                  CanonicalOpenClose::open, std::nullopt, CanonicalOpenClose::close}));
    ASSERT_TRUE(o.process_status_child_client_order_ids);
    EXPECT_TRUE(o.process_status_child_client_order_ids->empty());
    EXPECT_EQ(o.lots, -2147483648);
    EXPECT_EQ(o.exchange_update_time, "");
    // A member spelt in another letter case is unknown: `latency` keeps its default.
    EXPECT_EQ(read_ok<Order>(order_with(R"("Latency":{"vkm_received_ms":1})")).latency,
              PipelineTimestamps{});
}

TEST(OrderRecordReading, AnUnknownMemberIsSkippedWithinTheNestingLimitAndRefusedBeyondIt) {
    const auto deep = [](std::size_t depth) {
        std::string text;
        text.reserve(2 * depth + 16);
        for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
        text += "0";
        for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
        return text;
    };
    // The order's own object and 126 levels below it read.
    const Order o = read_ok<Order>(order_with(R"("deep":)" + deep(126)));
    EXPECT_EQ(o.contract_id, "X");
    // Deeper, the message is refused where the value tree refuses it, at any depth and without
    // recursion; and well-formed JSON or nothing: one bracket short fails.
    for (const std::size_t depth : {127, 100'000}) {
        const std::string text = order_with(R"("deep":)" + deep(depth));
        const auto refused = codec::read_text<Order>(text);
        ASSERT_FALSE(refused) << depth;
        EXPECT_EQ(refused.error().text(), codec::parse_value(text).error().text()) << depth;
    }
    const std::string shallow = deep(10);
    EXPECT_FALSE(
        codec::read_text<Order>(order_with(R"("deep":)" + shallow.substr(0, shallow.size() - 1))));
}

TEST(OrderRecordReading, BytesThatAreNotUtf8FailTheRecord) {
    EXPECT_FALSE(codec::read_text<Order>(order_with("\"remarks\":\"\xC3\x28\"")));
    EXPECT_FALSE(codec::read_text<Order>(order_with("\"\xFF\":1")));
    EXPECT_TRUE(codec::read_text<Order>(order_with("\"remarks\":\"\xC3\xA9\"")));
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
