// Prices with their envelope and rounding to a tick, and depth updates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RoundValueToTick, DecimalResults) {
    struct Case {
        double value, tick;
        std::optional<double> want;
    };
    const Case cases[] = {
        {1.005, 0.01, 1.01},  // the float nearest 1.005 is below it; the decimal is not
        {2.675, 0.01, 2.68},
        {-1.005, 0.01, -1.01},
        {7.3, 0.2, 7.4},  // 36.5 ticks: away from zero
        {7.1, 0.2, 7.2},
        {0.125, 0.25, 0.25},
        {-0.125, 0.25, -0.25},
        {0.30000000000000004, 0.1, 0.3},
        {3.14159, 0.0001, 3.1416},
        {101.37, 0.5, 101.5},
        {100.12, 0.5, 100.0},
        {5, 1, 5},
        {0, 0.01, 0},
        {1e30, 0.01, std::nullopt},  // beyond the decimal range
        {1e25, 1e-5, std::nullopt},  // the quotient does not fit
        {1, kInf, std::nullopt},
        {1, 0, std::nullopt},
        {1, -0.5, std::nullopt},
        {1, 1e-30, std::nullopt},  // converts to a zero tick
        {std::nan(""), 0.01, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = round_value_to_tick(c.value, c.tick);
        EXPECT_EQ(got, c.want) << c.value << " to " << c.tick;
    }
}

MarketDataPrice price_record() {
    MarketDataPrice p;
    p.contract_id = "SHFE\\ag\\202501";
    p.last_price = 101.37;
    p.last_price_available = true;
    p.change = 9.99;
    p.volume = 10;
    p.prev_settlement = 100.12;
    p.bid_price = 101.26;
    p.high = 1e30;
    return p;
}

TEST(MarketDataPriceRounding, PricesAndChange) {
    MarketDataPrice p = price_record();
    p.round_to_tick(0.5);
    EXPECT_EQ(p.last_price, 101.5);
    EXPECT_EQ(p.prev_settlement, 100.0);
    EXPECT_EQ(p.bid_price, 101.5);
    EXPECT_EQ(p.change, 1.5);  // recomputed from the rounded prices, whatever the record carried
    EXPECT_EQ(p.high, std::nullopt);  // could not be rounded
    EXPECT_EQ(p.volume, 10U);

    MarketDataPrice no_trade = price_record();
    no_trade.last_price = 0;
    no_trade.last_price_available = false;
    no_trade.round_to_tick(0.5);
    EXPECT_EQ(no_trade.change, 10.0);  // only rounded

    MarketDataPrice unchanged = price_record();
    unchanged.round_to_tick(0);
    EXPECT_EQ(unchanged, price_record());
    unchanged.round_to_tick(-1);
    EXPECT_EQ(unchanged, price_record());

    MarketDataPrice infinite_tick = price_record();
    infinite_tick.round_to_tick(kInf);
    EXPECT_EQ(infinite_tick.last_price, 101.37);
    EXPECT_EQ(infinite_tick.change, 9.99);
    EXPECT_EQ(infinite_tick.bid_price, std::nullopt);
    EXPECT_EQ(infinite_tick.prev_settlement, std::nullopt);

    MarketDataPrice huge_last = price_record();
    huge_last.last_price = 1e30;
    huge_last.round_to_tick(0.01);
    EXPECT_EQ(huge_last.last_price, 1e30);
}

TEST(MarketDataPriceRecord, EveryMemberIsWrittenAndDefaultsApplyOnReading) {
    MarketDataPrice p;
    p.contract_id = "c";
    EXPECT_EQ(
        *codec::write_text(p),
        R"({"contract_id":"c","latency":{},"last_price":0.0,"last_price_available":false,"change":0.0,"volume":0,)"
        R"("volume_available":true,"last_vol":null,"bid_price":null,"offer_price":null,"bid_volume":null,)"
        R"("offer_volume":null,"open":null,"close":null,"high":null,"low":null,"limit_up":null,"limit_down":null,)"
        R"("prev_settlement":null,"settlement":null,"open_interest":null,"trading_day":null,"timestamp":null,)"
        R"("instrument_status_value":null,"instrument_status":null})");
    auto minimal = codec::read_text<MarketDataPrice>(
        R"({"contract_id":"c","last_price":1,"change":0,"volume":5})");
    ASSERT_TRUE(minimal) << minimal.error().text();
    EXPECT_TRUE(minimal->volume_available);
    EXPECT_FALSE(minimal->last_price_available);
    EXPECT_EQ(minimal->latency, PipelineTimestamps{});

    for (
        const auto& [text, message] : std::initializer_list<std::pair<const char*, const char*>>{
            {R"({"contract_id":"c","last_price":1,"change":0})", "missing field `volume`"},
            {R"({"contract_id":"c","last_price":1,"change":0,"volume":5,"latency":null})",
             "invalid type: null, expected struct PipelineTimestamps"},
            {R"({"contract_id":"c","last_price":1,"change":0,"volume":5,"volume_available":null})",
             "invalid type: null, expected a boolean"},
            {R"({"contract_id":"c","last_price":1,"change":0,"volume":-5})",
             "invalid value: integer `-5`, expected u64"},
            {R"({"contract_id":"c","last_price":"1","change":0,"volume":5})",
             "invalid type: string \"1\", expected f64"},
            {R"({"contract_id":"c","last_price":1,"change":0,"volume":5,"instrument_status_value":2147483648})",
             "invalid value: integer `2147483648`, expected i32"},
        }) {
        auto r = codec::read_text<MarketDataPrice>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

TEST(DecodePriceMessage, EnvelopeOrBarePrice) {
    const std::string price =
        R"({"contract_id":"c","last_price":1.5,"change":0,"volume":5,"last_vol":null})";
    auto bare = decode_price_message(price);
    ASSERT_TRUE(bare) << bare.error().text();
    EXPECT_EQ(bare->price_decimals, std::nullopt);
    EXPECT_EQ(bare->price.last_price, 1.5);
    EXPECT_NE(codec::write_text(bare->price)->find(R"("last_vol":null)"), std::string::npos);

    auto env =
        decode_price_message(R"({"price":)" + price + R"(,"price_decimals":2,"extra":true})");
    ASSERT_TRUE(env) << env.error().text();
    EXPECT_EQ(env->price_decimals, 2);
    EXPECT_EQ(codec::write_text(*env)->substr(0, 9), R"({"price":)");
    const std::string written = *codec::write_text(*env);
    EXPECT_EQ(written.substr(written.size() - 21), R"(},"price_decimals":2})");

    auto no_scale = decode_price_message(R"({"price":)" + price + "}");
    ASSERT_TRUE(no_scale);
    EXPECT_EQ(no_scale->price_decimals, std::nullopt);
    EXPECT_EQ(
        decode_price_message(R"({"price":)" + price + R"(,"price_decimals":null})")->price_decimals,
        std::nullopt);

    // A repeated member counts with its last value: the message is read as a whole first.
    auto repeated = decode_price_message(
        R"({"contract_id":"c","last_price":1,"last_price":2,"change":0,"volume":5})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->price.last_price, 2.0);

    for (const auto& [text, message] : std::initializer_list<std::pair<std::string, const char*>>{
             {R"({"price":{"contract_id":"c","last_price":1,"change":0}})",
              "missing field `volume`"},
             {R"({"price":)" + price + R"(,"price_decimals":256})",
              "invalid value: integer `256`, expected u8"},
             {R"({"price":)" + price + R"(,"price_decimals":-1})",
              "invalid value: integer `-1`, expected u8"},
             {price + " 1", "trailing characters"},
             {R"(["c"])", "invalid length 2, expected struct MarketDataPrice with 25 elements"},
         }) {
        auto r = decode_price_message(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
    EXPECT_TRUE(decode_price_message(price + "\n"));
}

TEST(MarketDepthRecord, FormsAndRules) {
    const MarketDataDomPrice dom{"c", {}, {{5, 101.5}}, {}, 7, 8};
    const std::string text = *codec::write_text(dom);
    EXPECT_EQ(
        text,
        R"({"contract_id":"c","latency":{},"bid_dom":[{"v":5,"p":101.5}],"offer_dom":[],"last_incremental_price_id":7,"incremental_price_id":8})");
    auto back = codec::read_text<MarketDataDomPrice>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, dom);
    auto positional = codec::read_text<MarketDataDomPrice>(
        R"({"contract_id":"c","bid_dom":[[5,101.5]],"offer_dom":[],"incremental_price_id":8,"last_incremental_price_id":7})");
    ASSERT_TRUE(positional) << positional.error().text();
    EXPECT_EQ(*positional, dom);
    for (
        const auto& [in, message] : std::initializer_list<std::pair<const char*, const char*>>{
            {R"({"contract_id":"c","bid_dom":[{"p":1}],"offer_dom":[],"last_incremental_price_id":0,"incremental_price_id":0})",
             "missing field `v`"},
            {R"({"contract_id":"c","bid_dom":[],"offer_dom":[],"last_incremental_price_id":0})",
             "missing field `incremental_price_id`"},
            {R"({"contract_id":"c","latency":null,"bid_dom":[],"offer_dom":[],"last_incremental_price_id":0,"incremental_price_id":0})",
             "invalid type: null, expected struct PipelineTimestamps"},
            {R"({"contract_id":"c","bid_dom":[{"v":-1,"p":1}],"offer_dom":[],"last_incremental_price_id":0,"incremental_price_id":0})",
             "invalid value: integer `-1`, expected u64"},
            {R"({"contract_id":"c","contract_id":"c"})", "duplicate field `contract_id`"},
        }) {
        auto r = codec::read_text<MarketDataDomPrice>(in);
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error().message, message) << in;
    }
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
