// The times of an order update: the three forms read, everything else refused, and the latest of
// the five members that count.
#include "state/orders_state/order_time.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using ozmira_halvo::state::orders_state::order_effective_time_ms;
using ozmira_halvo::state::orders_state::parse_order_timestamp;

// 2026-03-17T01:30:00Z in epoch milliseconds.
constexpr std::int64_t kMarch17 = 1'773'711'000'000;

TEST(OrderTime, TheThreeFormsAndNothingElse) {
    struct Row {
        const char* text;
        // An empty optional means the text must be refused, so a wrong number and a missing
        // refusal both fail the comparison below.
        std::optional<std::int64_t> ms;
    };
    // An offset is subtracted to reach UTC: 09:30 at +08:00 is 01:30Z, and -00:30 adds 1,800,000
    // ms. Text without an offset is read as UTC. Fraction digits past the third are cut, not
    // rounded, so .9999999999 gives 999 ms and does not carry into the next second.
    const std::vector<Row> rows = {
        {"2026-03-17T09:30:00+08:00", kMarch17},
        {"2026-03-17T01:30:00Z", kMarch17},
        {"2026-03-17t01:30:00z", kMarch17},
        {"  2026-03-17 01:30:00Z\t", kMarch17},
        {"2026-03-17T01:30:00-00:30", kMarch17 + 1'800'000},
        {"2026-03-18T01:29:00+23:59", kMarch17},
        {"2026-03-17T01:30:00+23:59:59", std::nullopt},  // no seconds in an offset
        {"2026-03-17T01:30:00+24:00", std::nullopt},
        {"2026-03-17T01:30:00.123456789Z", kMarch17 + 123},
        {"2026-03-17T01:30:00.9999999999Z", kMarch17 + 999},
        {"2026-03-17 01:30:00", kMarch17},
        {"2026-03-17T01:30:00.5", kMarch17 + 500},
        {"2026-03-17 01:30:00.", std::nullopt},
        {"1969-12-31T23:59:59.5Z", -500},
        {"2024-02-29 00:00:00", 1'709'164'800'000},
        {"2026-02-29 00:00:00", std::nullopt},
        {"2026-03-17 24:00:00", std::nullopt},
        {"2026-03-17", std::nullopt},
        {"09:30:00", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-03-17T01:30:00Zjunk", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_order_timestamp(row.text), row.ms) << row.text;
}

TEST(OrderTime, TheLatestOfTheMembersThatCount) {
    ozmira_shared::nats::nats_payload::Order order;
    EXPECT_FALSE(order_effective_time_ms(order));
    order.scheduled_time_utc = "2030-01-01T00:00:00Z";  // not a time of the update
    order.trade_date = "2030-01-01";
    order.exchange_update_time = "garbage";
    // An unreadable value in a member that counts is passed over as if it were absent.
    EXPECT_FALSE(order_effective_time_ms(order));
    order.submit_time = "2026-03-17T01:30:00Z";
    order.insert_time = "2026-03-17 01:30:01";
    order.timestamp = "2026-03-17T01:29:00Z";
    // The latest instant wins, not the last assignment: insert_time is one second after
    // submit_time, while timestamp is a minute earlier. The 2030 values are still set and would
    // win here if they counted.
    EXPECT_EQ(order_effective_time_ms(order), kMarch17 + 1000);
    // This is 01:30:02Z once the offset is taken off, so members in different forms are compared
    // as instants, not as text.
    order.exchange_update_time = "2026-03-17T09:30:02+08:00";
    EXPECT_EQ(order_effective_time_ms(order), kMarch17 + 2000);
}

}  // namespace
