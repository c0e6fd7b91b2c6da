// A position row as the desktop program reads it from a worker's packet: the object form with
// its optional and required keys, and the array form of 32 values in declared order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "reading.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

// The 32 values of one row in declared order, each as JSON text.
std::vector<std::string> position_row_values() {
    return {R"("U")",
            R"("c1")",
            R"("SHFE")",
            R"("ag")",
            R"("2501")",
            "3",
            "-2",
            "5",
            "6",
            "1",
            "2",
            "2147483647",
            "-2147483648",
            "1.5",
            "0",
            R"("6.93")",
            "12",
            "0",
            "0",
            "0",
            R"("ACC")",
            R"("hedge")",
            R"("2024-01-05")",
            "0",
            "0",
            "0",
            "0",
            "0",
            "0",
            "0",
            "0.25",
            "-0.5"};
}

std::string position_row_array(std::size_t count) {
    const auto values = position_row_values();
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ",";
        out += i < values.size() ? values[i] : "0";
    }
    return out + "]";
}

TEST(PositionRowReading, ArrayFormAndItsDefaults) {
    const auto full =
        ozmira_shared::testing::read_ok<TraderAccountPosition>(position_row_array(32));
    EXPECT_EQ(full.investment_unit, "U");
    EXPECT_EQ(full.buys, 3);
    EXPECT_EQ(full.sells, -2);
    EXPECT_EQ(full.buy_previous_day_quantity, 2147483647);
    EXPECT_EQ(full.sell_previous_day_quantity, -2147483648);
    EXPECT_EQ(full.last_price, "6.93");
    EXPECT_EQ(full.un_pl, 12.0);
    EXPECT_EQ(full.hedge_flag, CanonicalHedgeFlag::hedge);
    EXPECT_EQ(full.sell_unpl_ratio, -0.5);
    // The object form of the same row reads the same, whatever the order of its keys.
    const auto object =
        ozmira_shared::testing::read_ok<TraderAccountPosition>(*codec::write_text(full));
    EXPECT_EQ(object, full);
    auto tree_text = codec::value_text(*codec::to_value(full));
    EXPECT_EQ(ozmira_shared::testing::read_ok<TraderAccountPosition>(tree_text), full);

    const struct {
        std::size_t values;
        std::string error;
    } short_or_long[] = {
        {31, "invalid length 31, expected struct TraderAccountPosition with 32 elements"},
        {21, "invalid length 22, expected struct TraderAccountPosition with 32 elements"},
        {10, "invalid length 13, expected struct TraderAccountPosition with 32 elements"},
        {0, "invalid length 2, expected struct TraderAccountPosition with 32 elements"},
        {33, "trailing characters"},
    };
    for (const auto& c : short_or_long)
        EXPECT_EQ(
            ozmira_shared::testing::read_error<TraderAccountPosition>(position_row_array(c.values)),
            c.error)
            << c.values;
}

TEST(PositionRowReading, ObjectFormKeysAndValues) {
    const std::string required =
        R"("exchange_name":"SHFE","contract_name":"ag","contract_date":"2501","buys":3,"sells":0,)"
        R"("buy_avg_price":1,"sell_avg_price":0,"un_pl":12,"closed_pl":0,"commission":0,)"
        R"("used_margin":0,"trader_account":"ACC","trade_day":"d","total_closed_pl":0,)"
        R"("settle_used_margin":0,"buy_avg_price_settle":0,"sell_avg_price_settle":0,)"
        R"("position_profit":0,"settle_unpl":0,"defer_fee":0,"buy_unpl_ratio":0,"sell_unpl_ratio":0)";
    // Only the required keys: every optional field empty.
    const auto bare = ozmira_shared::testing::read_ok<TraderAccountPosition>("{" + required + "}");
    EXPECT_EQ(bare.investment_unit, std::nullopt);
    EXPECT_EQ(bare.connection_id, std::nullopt);
    EXPECT_EQ(bare.open_buys, std::nullopt);
    EXPECT_EQ(bare.buy_today_quantity, std::nullopt);
    EXPECT_EQ(bare.last_price, std::nullopt);
    EXPECT_EQ(bare.hedge_flag, std::nullopt);
    EXPECT_EQ(bare.un_pl, 12.0);

    const struct {
        std::string extra;  // put in front of the required keys
        std::string error;  // empty: reads
    } cases[] = {
        {R"("unknown":{"nested":[1,{"deep":null}]},)", ""},
        {R"("buy_today_quantity":2147483647,)", ""},
        {R"("buy_today_quantity":2147483648,)",
         "invalid value: integer `2147483648`, expected i32"},
        {R"("open_buys":3.0,)", "invalid type: floating point `3.0`, expected i64"},
        {R"("hedge_flag":"HEDGE",)",
         "unknown variant `HEDGE`, expected one of `speculate`, `hedge`, `arbitrage`, `all`"},
        {R"("trader_account":"ACC",)", "duplicate field `trader_account`"},
    };
    for (const auto& c : cases) {
        const std::string text = "{" + c.extra + required + "}";
        if (c.error.empty())
            ozmira_shared::testing::read_ok<TraderAccountPosition>(text);
        else
            EXPECT_EQ(ozmira_shared::testing::read_error<TraderAccountPosition>(text), c.error)
                << text;
    }

    // "Buys" is not `buys`: skipped, and then `buys` is missing.
    std::string renamed = "{" + required + "}";
    renamed.replace(renamed.find("\"buys\""), 6, "\"Buys\"");
    EXPECT_EQ(ozmira_shared::testing::read_error<TraderAccountPosition>(renamed),
              "missing field `buys`");
    EXPECT_EQ(ozmira_shared::testing::read_error<TraderAccountPosition>("{}"),
              "missing field `exchange_name`");
    EXPECT_EQ(ozmira_shared::testing::read_error<TraderAccountPosition>(R"("row")"),
              "invalid type: string \"row\", expected struct TraderAccountPosition");
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
