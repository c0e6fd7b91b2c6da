// Strategy order commands: the add and amend data texts, the order-type labels, and the mapping
// refusals that send nothing.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "adapters/vkm/services/orders/strategy_order_ops_service.hpp"
#include "vkm_orders_support.hpp"

namespace {

namespace strategy_ops = tessaro::adapters::vkm::services::orders::strategy_order_ops_service;
namespace payload = ozmira_shared::nats::nats_payload;
using payload::CanonicalHedgeFlag;
using payload::CanonicalOpenClose;
using payload::OrderType;
using payload::TimeInForce;
using vkm_orders_test::ErrorParts;
using vkm_orders_test::parts_of;
using vkm_orders_test::sample_mappings;
using vkm_orders_test::text_of;

payload::NewStrategyOrder spread_order() {
    payload::NewStrategyOrder o;
    o.contract_name = "SPR";
    o.contract_date = "202503";
    o.order_type = OrderType::limit;
    o.time_in_force = TimeInForce::gtc;
    o.order_side = payload::CanonicalOrderSide::buy;
    o.lots = 2;
    o.client_order_id = "S-1";
    o.trader_accounts = {"T1", "T2"};
    o.scheduled_time_utc = "";
    o.price1 = 10.5;
    o.open_close = {CanonicalOpenClose::open, CanonicalOpenClose::close_today};
    o.hedge_flag = {CanonicalHedgeFlag::speculate, CanonicalHedgeFlag::hedge};
    return o;
}

TEST(VkmOrderTypeLabel, EveryTypeUnderEveryTimeInForce) {
    const struct {
        OrderType type;
        std::string day, gtc, gtd;
    } rows[] = {
        {OrderType::market, "market", "market", "market"},
        {OrderType::limit, "limit", "gtc_limit", "gtd_limit"},
        {OrderType::stop, "stop", "gtc_stop", "gtd_stop"},
        {OrderType::stop_limit, "stop_limit", "gtc_stop_limit", "gtd_stop_limit"},
        {OrderType::float_limit, "float_limit", "float_limit", "float_limit"},
        {OrderType::others, "others", "others", "others"},
        {OrderType::trailing_stop, "trailing_stop", "trailing_stop", "trailing_stop"},
        {OrderType::twap, "twap", "twap", "twap"},
        {OrderType::fak_algo, "fak_algo", "fak_algo", "fak_algo"},
        {OrderType::parked_limit, "parked_limit", "parked_gtc_limit", "parked_limit"},
        {OrderType::parked_stop, "parked_stop", "parked_gtc_stop", "parked_stop"},
        {OrderType::parked_stop_limit, "parked_stop_limit", "parked_gtc_stop_limit",
         "parked_stop_limit"},
        {OrderType::pov, "pov", "pov", "pov"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(strategy_ops::vkm_order_type_label(r.type, TimeInForce::day), r.day);
        EXPECT_EQ(strategy_ops::vkm_order_type_label(r.type, TimeInForce::gtc), r.gtc);
        EXPECT_EQ(strategy_ops::vkm_order_type_label(r.type, TimeInForce::gtd), r.gtd);
    }
}

TEST(VkmStrategyCommand, AddDataTexts) {
    const std::optional<payload::EnumMappings> tables = sample_mappings();
    const struct {
        std::string name;
        std::function<void(payload::NewStrategyOrder&)> change;
        std::string text;
    } cases[] = {
        {"limit gtc, optional members absent", [](auto&) {},
         R"({"c_book":null,"c_strategy":null,"client_order_id":"S-1","contract_date":"202503",)"
         R"("contract_name":"SPR","hedge_flag":[1,2],"is_fixed_price":null,)"
         R"("is_paused_on_order":null,"lots":2,"lots_multiplier":null,"max_vol":null,)"
         R"("min_active_vol":null,"open_close":[0,3],"order_side":1,"order_type":5,)"
         R"("price1":10.5,"price2":null,"remarks":null,"scheduled_time_utc":"",)"
         R"("trader_accounts":["T1","T2"]})"},
        {"every member given, a price not finite",
         [](auto& o) {
             o.time_in_force = TimeInForce::day;
             o.price1 = std::numeric_limits<double>::quiet_NaN();
             o.price2 = -1.25;
             o.is_fixed_price = true;
             o.is_paused_on_order = false;
             o.lots_multiplier = std::vector<double>{1, 0.5};
             o.max_vol = std::vector<std::int32_t>{5, 10};
             o.min_active_vol = 1;
             o.remarks = "r";
             o.c_book = "b";
             o.c_strategy = "s";
             o.scheduled_time_utc = "2025-01-02T01:30:00Z";
         },
         R"({"c_book":"b","c_strategy":"s","client_order_id":"S-1","contract_date":"202503",)"
         R"("contract_name":"SPR","hedge_flag":[1,2],"is_fixed_price":true,)"
         R"("is_paused_on_order":false,"lots":2,"lots_multiplier":[1.0,0.5],"max_vol":[5,10],)"
         R"("min_active_vol":1,"open_close":[0,3],"order_side":1,"order_type":1,)"
         R"("price1":null,"price2":-1.25,"remarks":"r",)"
         R"("scheduled_time_utc":"2025-01-02T01:30:00Z","trader_accounts":["T1","T2"]})"},
        {"market: no prices, never fixed",
         [](auto& o) {
             o.order_type = OrderType::market;
             o.is_fixed_price = true;
             o.price2 = 3;
         },
         R"({"c_book":null,"c_strategy":null,"client_order_id":"S-1","contract_date":"202503",)"
         R"("contract_name":"SPR","hedge_flag":[1,2],"is_fixed_price":false,)"
         R"("is_paused_on_order":null,"lots":2,"lots_multiplier":null,"max_vol":null,)"
         R"("min_active_vol":null,"open_close":[0,3],"order_side":1,"order_type":2,)"
         R"("remarks":null,"scheduled_time_utc":"","trader_accounts":["T1","T2"]})"},
        {"parked stop gtd by its plain label, no legs",
         [](auto& o) {
             o.order_type = OrderType::parked_stop;
             o.time_in_force = TimeInForce::gtd;
             o.open_close.clear();
             o.hedge_flag.clear();
             o.trader_accounts.clear();
         },
         R"({"c_book":null,"c_strategy":null,"client_order_id":"S-1","contract_date":"202503",)"
         R"("contract_name":"SPR","hedge_flag":[],"is_fixed_price":null,)"
         R"("is_paused_on_order":null,"lots":2,"lots_multiplier":null,"max_vol":null,)"
         R"("min_active_vol":null,"open_close":[],"order_side":1,"order_type":3,)"
         R"("price1":10.5,"price2":null,"remarks":null,"scheduled_time_utc":"",)"
         R"("trader_accounts":[]})"},
    };
    // "parked_stop" has no label in the sample; give it one for the fourth case.
    auto with_parked = tables;
    with_parked->order_type["3"] = "ParkedStop";
    for (const auto& c : cases) {
        auto order = spread_order();
        c.change(order);
        auto data = strategy_ops::validate_vkm_strategy_order(
            order, order.order_type == OrderType::parked_stop ? with_parked : tables);
        ASSERT_TRUE(data) << c.name << ": " << data.error().error_msg;
        EXPECT_EQ(text_of(*data), c.text) << c.name;
    }
}

TEST(VkmStrategyCommand, RefusalsNameTheFirstFailingFieldAndLabel) {
    const std::optional<payload::EnumMappings> tables = sample_mappings();
    const auto mapping = [](std::string field, std::string label) {
        return ErrorParts{
            "OR1102", "failed to map canonical " + field + " '" + label + "' to VKM code", "", ""};
    };
    const struct {
        std::string name;
        std::optional<payload::EnumMappings> mappings;
        std::function<void(payload::NewStrategyOrder&)> change;
        ErrorParts error;
    } cases[] = {
        {"no tables yet", std::nullopt, [](auto&) {}, mapping("order_type", "gtc_limit")},
        {"limit gtd without label", tables,
         [](auto& o) {
             o.order_type = OrderType::stop;
             o.time_in_force = TimeInForce::gtd;
         },
         mapping("order_type", "gtd_stop")},
        {"second leg without a code", tables,
         [](auto& o) { o.open_close[1] = CanonicalOpenClose::close_open; },
         mapping("open_close", "close_open")},
        {"open/close before hedge flag", tables,
         [](auto& o) {
             o.open_close[0] = CanonicalOpenClose::none;
             o.hedge_flag[0] = CanonicalHedgeFlag::all;
         },
         mapping("open_close", "none")},
        {"a hedge flag without a code", tables,
         [](auto& o) { o.hedge_flag.push_back(CanonicalHedgeFlag::arbitrage); },
         mapping("hedge_flag", "arbitrage")},
        {"trailing stop good till a date",
         tables,
         [](auto& o) {
             o.order_type = OrderType::trailing_stop;
             o.time_in_force = TimeInForce::gtd;
         },
         {"OR1102", "time in force gtd is not supported for VKM order type trailing_stop",
          "OR1102.timeInForceUnsupported", ""}},
    };
    for (const auto& c : cases) {
        auto order = spread_order();
        c.change(order);
        auto data = strategy_ops::validate_vkm_strategy_order(order, c.mappings);
        ASSERT_FALSE(data) << c.name;
        EXPECT_EQ(parts_of(data.error()), c.error) << c.name;
    }
}

TEST(VkmStrategyCommand, AmendDataWritesEveryMember) {
    payload::AmendStrategyOrder amend;
    amend.order_id = "O-9";
    EXPECT_EQ(text_of(strategy_ops::build_vkm_strategy_command(amend)),
              R"({"c_book":null,"c_strategy":null,"lots":null,"order_id":"O-9","price1":null,)"
              R"("price2":null,"remarks":null})");
    amend.lots = 3;
    amend.price1 = 1.5;
    amend.price2 = 2;
    amend.remarks = "x";
    amend.c_book = "b";
    amend.c_strategy = "s";
    EXPECT_EQ(text_of(strategy_ops::build_vkm_strategy_command(amend)),
              R"({"c_book":"b","c_strategy":"s","lots":3,"order_id":"O-9","price1":1.5,)"
              R"("price2":2.0,"remarks":"x"})");
}

}  // namespace
