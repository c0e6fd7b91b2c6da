// The server's reports on the worker's subscriptions: trade subscription statuses and snapshot
// completions, market-data subscription statuses and account summaries, each decoded to exactly
// the value beside it or failing with its exact text and path.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

using test_frames::Bytes;
using test_frames::delimited;
using test_frames::frame;

// A double field: its key, then the value's eight bytes, least significant first.
Bytes double_field(std::initializer_list<int> key, double value) {
    // The key is given as ready-made bytes, so the caller decides between the one-byte and the
    // two-byte form.
    Bytes out;
    for (const int k : key) out.push_back(static_cast<std::byte>(k));
    auto bits = std::bit_cast<std::uint64_t>(value);
    // Shifting the integer and taking its low byte gives the wire order on any host, which copying
    // the double's memory would not.
    for (int i = 0; i < 8; ++i, bits >>= 8U) out.push_back(static_cast<std::byte>(bits & 0xFFU));
    return out;
}

struct StatusCase {
    const char* name;
    Bytes bytes;
    ServerMsg expected;
};

std::vector<StatusCase> status_cases() {
    std::vector<StatusCase> cases;
    {
        ServerMsg m;
        MarketDataSubscriptionStatus& s = m.market_data_subscription_statuses.emplace_back();
        s.contract_id = 4;
        s.level = 2;
        s.request_id = 9;
        // Field 5 comes twice with different wire types, first as a varint (28 01) and at the end
        // as four fixed bytes (2D). Skipping has to go by the wire type of each key, otherwise
        // request_id or the end of the message would be misread.
        cases.push_back({"market-data status fields 5 and 7 skipped",
                         frame({0x42, 0x11, 0x08, 0x04, 0x28, 0x01, 0x18, 0x02, 0x3A, 0x02, "xy",
                                0x78, 0x09, 0x2D, 0x00, 0x00, 0x00, 0x00}),
                         m});
    }
    {
        ServerMsg m;
        // Each emplace_back() adds a separate status, so the missing id of the first is not filled
        // from the second.
        m.trade_subscription_statuses.emplace_back().status_code = 3;
        m.trade_subscription_statuses.emplace_back().id = 5;
        cases.push_back({"trade subscription status without id holds 0; two in wire order",
                         frame({0x1A, 0x02, 0x10, 0x03, 0x1A, 0x02, 0x08, 0x05}), m});
    }
    {
        ServerMsg m;
        TradeSnapshotCompletion& c = m.trade_snapshot_completions.emplace_back();
        c.subscription_id = 1;
        c.subscription_scopes = {1, 2, 3};
        // The reader accepts both forms of a repeated number and appends: 12 02 01 02 brings 1 and
        // 2 in one block, then 10 03 adds the 3.
        cases.push_back({"subscription_scopes packed then unpacked",
                         frame({0x22, 0x08, 0x08, 0x01, 0x12, 0x02, 0x01, 0x02, 0x10, 0x03}), m});
    }
    {
        ServerMsg m;
        m.market_data_subscription_statuses.emplace_back().past_quotes_included = true;
        m.market_data_subscription_statuses.emplace_back().past_quotes_included = false;
        m.market_data_subscription_statuses.emplace_back();
        // Three states must stay distinct in an optional bool. The last status is empty (42 00)
        // and still counts as an element of the list.
        cases.push_back(
            {"past_quotes_included 2 is true, 0 is present and false, absent stays absent",
             frame({0x42, 0x02, 0x30, 0x02, 0x42, 0x02, 0x30, 0x00, 0x42, 0x00}), m});
    }
    {
        ServerMsg m;
        AccountSummaryStatus& s = m.account_summary_statuses.emplace_back();
        Decimal& qty = s.total_filled_qty.emplace();
        qty.significand = 7;
        qty.exponent = -2;
        s.account_id = -2;
        s.subscription_ids = {1, 2};
        // The first quantity brings the significand (0E is 7) and the second only the exponent (03
        // is -2); merging keeps both. Key 18 with 03 is the account_id, also -2, and it follows
        // the quantities because fields may arrive in any order.
        cases.push_back({"two total_filled_qty merge; account_id is zigzag",
                         frame({0xC2, 0x01, 0x10, 0x9A, 0x01, 0x02, 0x08, 0x0E, 0x9A, 0x01, 0x02,
                                0x10, 0x03, 0x18, 0x03, 0x0A, 0x02, 0x01, 0x02}),
                         m});
    }
    {
        ServerMsg m;
        TradeSubscriptionStatus& s = m.trade_subscription_statuses.emplace_back();
        s.id = 8;
        s.text_message = "ok";
        s.details.emplace().key = "k";
        // The details are a nested message of their own: key 22, three bytes, of which 0A 01 "k"
        // sets only its key and leaves the rest unset.
        cases.push_back(
            {"trade subscription status with text and details",
             frame({0x1A, 0x0B, 0x08, 0x08, 0x1A, 0x02, "ok", 0x22, 0x03, 0x0A, 0x01, "k"}), m});
    }
    return cases;
}

TEST(CqgWebapiSubscriptionStatus, FramesDecodeToTheirValues) {
    for (const StatusCase& c : status_cases()) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_cqg_server_msg(c.bytes);
        ASSERT_TRUE(decoded) << decoded.error().render();
        // The comparison is of whole messages, so a status that lands in the wrong list of
        // ServerMsg fails as well.
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(CqgWebapiSubscriptionStatus, MalformedFieldsFailWithTheirPath) {
    // The rows pair a field with a way to break it: a varint where eight fixed bytes belong, a
    // double with five of its bytes, a packed list that claims two bytes and has one. Nested
    // values add their own pair at the front of the path, as Decimal.exponent does.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {frame({0xC2, 0x01, 0x02, 0x30, 0x01}),
         "AccountSummaryStatus.total_margin: ServerMsg.account_summary_statuses: invalid wire "
         "type: "
         "Varint (expected SixtyFourBit)"},
        {frame({0xC2, 0x01, 0x06, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00}),
         "AccountSummaryStatus.total_margin: ServerMsg.account_summary_statuses: buffer underflow"},
        {frame({0xC2, 0x01, 0x05, 0xAA, 0x01, 0x02, 0x12, 0x00}),
         "Decimal.exponent: AccountSummaryStatus.long_open_positions_qty: "
         "ServerMsg.account_summary_statuses: invalid wire type: LengthDelimited (expected "
         "Varint)"},
        {frame({0x42, 0x03, 0x9A, 0x01, 0x00}),
         "MarketDataSubscriptionStatus.actual_dom_subscription_type: "
         "ServerMsg.market_data_subscription_statuses: invalid wire type: LengthDelimited "
         "(expected "
         "Varint)"},
        {frame({0x1A, 0x05, 0x22, 0x03, 0x12, 0x01, 0xFF}),
         "Text.text: TradeSubscriptionStatus.details: ServerMsg.trade_subscription_statuses: "
         "invalid "
         "string value: data is not UTF-8 encoded"},
        {frame({0x22, 0x03, 0x12, 0x02, 0x01}),
         "TradeSnapshotCompletion.subscription_scopes: ServerMsg.trade_snapshot_completions: "
         "buffer "
         "underflow"},
    };
    for (const auto& [bytes, error] : cases) {
        SCOPED_TRACE(test_frames::hex(bytes));
        const auto decoded = decode_cqg_server_msg(bytes);
        ASSERT_FALSE(decoded);
        // The full text is compared, so a changed path order or wording fails here even when the
        // frame is still rejected.
        EXPECT_EQ(decoded.error().render(), "failed to decode Protobuf message: " + error);
    }
}

// The worker's trade subscription asks for these summary values by number; each must land in the
// member the account feed reads.
TEST(CqgWebapiSubscriptionStatus, TheSummaryValuesTheWorkerAsksForLandInTheirMembers) {
    using Member = std::optional<double> AccountSummaryStatus::*;
    // Pointers to members let one loop fill and check all the doubles. The numbers are those that
    // summary_subscription in requests_test.cpp requests, except 4, the currency, which is text
    // and is handled by itself.
    const std::vector<std::pair<int, Member>> doubles = {
        {6, &AccountSummaryStatus::total_margin},
        {7, &AccountSummaryStatus::position_margin},
        {8, &AccountSummaryStatus::purchasing_power},
        {9, &AccountSummaryStatus::ote},
        {13, &AccountSummaryStatus::cash_excess},
        {15, &AccountSummaryStatus::current_balance},
        {16, &AccountSummaryStatus::profit_loss},
        {17, &AccountSummaryStatus::unrealized_profit_loss},
    };
    Bytes body = frame({0x22, 0x03, "USD"});
    for (const auto& [number, member] : doubles) {
        // A key is the field number shifted by three bits plus the wire type, and 1 means eight
        // fixed bytes: field 6 gives 49, or 0x31.
        const int key = (number << 3) | 1;
        // Keys from 0x80 up need two bytes. Field 15 still fits as 0x79, while field 16 gives 129,
        // split into 81 01. Adding 0.5 to the number gives each field a value of its own that a
        // double holds exactly, so swapped members show up.
        const Bytes field = key < 0x80
                                ? double_field({key}, number + 0.5)
                                : double_field({(key & 0x7F) | 0x80, key >> 7}, number + 0.5);
        body.insert(body.end(), field.begin(), field.end());
    }
    const auto decoded = decode_cqg_server_msg(delimited({0xC2, 0x01}, body));
    ASSERT_TRUE(decoded) << decoded.error().render();
    // Asserted before front() is called, which has no meaning on an empty list.
    ASSERT_EQ(decoded->account_summary_statuses.size(), 1U);
    const AccountSummaryStatus& s = decoded->account_summary_statuses.front();
    EXPECT_EQ(s.currency, "USD");
    for (const auto& [number, member] : doubles) {
        SCOPED_TRACE(number);
        // An optional without a value compares unequal to the number, so a field that never
        // arrived fails here without being dereferenced.
        EXPECT_EQ(s.*member, number + 0.5);
    }
    // A copy is needed because s is a const reference into the decoded message.
    AccountSummaryStatus only_those = s;
    // Clearing what was expected leaves only what was not: any other member that received a value
    // keeps the rest from matching a default status.
    for (const auto& [number, member] : doubles) only_those.*member = std::nullopt;
    only_those.currency = std::nullopt;
    EXPECT_EQ(only_those, AccountSummaryStatus{})
        << "a value landed in a member it was not sent to";
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
