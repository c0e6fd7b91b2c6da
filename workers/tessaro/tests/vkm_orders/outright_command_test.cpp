// Outright order commands: canonical requests to the exact event and data texts the back end
// receives, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "adapters/vkm/services/orders/outright_order_ops_service.hpp"
#include "vkm_orders_support.hpp"

namespace {

namespace ops = tessaro::adapters::vkm::services::orders::outright_order_ops_service;
namespace payload = ozmira_shared::nats::nats_payload;
using payload::OrderType;
using payload::TimeInForce;
using vkm_orders_test::ErrorParts;
using vkm_orders_test::parts_of;
using vkm_orders_test::sample_mappings;
using vkm_orders_test::text_of;

// Base order for the tests of new orders: a day limit that sells 3 lots, closing today, as a
// hedge. price2, remarks, order_reference, c_book and c_strategy stay unset, which is why most
// expected texts show them as null. Changing a value here changes nearly all the expected texts
// below.
payload::NewOutrightOrder limit_order() {
    payload::NewOutrightOrder o;
    o.trader_account = "T1";
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.order_type = OrderType::limit;
    o.time_in_force = TimeInForce::day;
    o.order_side = payload::CanonicalOrderSide::sell;
    o.lots = 3;
    o.price1 = 6.93;
    o.open_close = payload::CanonicalOpenClose::close_today;
    o.hedge_flag = payload::CanonicalHedgeFlag::hedge;
    o.client_order_id = "C-1";
    o.is_fixed_price = true;
    return o;
}

// Each row alters a fresh base order and compares the whole data text, so a missing key, an extra
// key or a different number format fails the row. The expected keys stand in alphabetical order.
TEST(VkmOutrightCommand, NewOrdersAsTheBackEndReadsThem) {
    const std::optional<payload::EnumMappings> tables = sample_mappings();
    // The part of the text shared by rows that leave the first seven keys alone. It works as a
    // prefix only because the keys are sorted; a row that changes c_book, c_strategy or
    // client_order_id has to spell out its whole text.
    const std::string head =
        R"({"c_book":null,"c_strategy":null,"client_order_id":"C-1","contract_date":"202501",)"
        R"("contract_name":"ag","exchange_name":"SHFE","hedge_flag":2,)";
    const struct {
        std::string name;
        std::function<void(payload::NewOutrightOrder&)> change;
        std::string text;
    } cases[] = {
        {"limit day", [](auto&) {},
         head + R"("is_fixed_price":true,"lots":3,"open_close":3,"order_reference":null,)"
                R"("order_side":2,"order_type":1,"price1":6.93,"price2":null,"remarks":null,)"
                R"("trader_account":"T1"})"},
        {"limit gtc by its GtcLimit label", [](auto& o) { o.time_in_force = TimeInForce::gtc; },
         head + R"("is_fixed_price":true,"lots":3,"open_close":3,"order_reference":null,)"
                R"("order_side":2,"order_type":5,"price1":6.93,"price2":null,"remarks":null,)"
                R"("trader_account":"T1"})"},
        {"stop-limit gtc with both prices and every text",
         [](auto& o) {
             // The code depends on type and time in force together: the base limit gives 1 as a
             // day order and 5 as gtc, and this stop-limit gtc must give 13.
             o.order_type = OrderType::stop_limit;
             o.time_in_force = TimeInForce::gtc;
             o.price2 = 7.0;
             // The quote inside the remark has to come out escaped, or the data would no longer be
             // valid JSON.
             o.remarks = "r\"1";
             o.order_reference = "ref";
             o.c_book = "B";
             o.c_strategy = "S";
         },
         R"({"c_book":"B","c_strategy":"S","client_order_id":"C-1","contract_date":"202501",)"
         R"("contract_name":"ag","exchange_name":"SHFE","hedge_flag":2,"is_fixed_price":true,)"
         R"("lots":3,"open_close":3,"order_reference":"ref","order_side":2,"order_type":13,)"
         R"("price1":6.93,"price2":7.0,"remarks":"r\"1","trader_account":"T1"})"},
        {"parked limit gtd keeps its plain label",
         [](auto& o) {
             // Here the time in force does not select a separate label: gtd still yields the
             // parked limit code 11, whereas gtc moves a plain limit from 1 to 5.
             o.order_type = OrderType::parked_limit;
             o.time_in_force = TimeInForce::gtd;
         },
         head + R"("is_fixed_price":true,"lots":3,"open_close":3,"order_reference":null,)"
                R"("order_side":2,"order_type":11,"price1":6.93,"price2":null,"remarks":null,)"
                R"("trader_account":"T1"})"},
        {"market: no prices, never fixed",
         [](auto& o) {
             // The order still carries price1 6.93 from the base and gets price2 9.5, yet the
             // expected text has neither key. For a market order the prices are left out, not sent
             // as null, and is_fixed_price turns from true to false.
             o.order_type = OrderType::market;
             o.time_in_force = TimeInForce::gtc;
             o.price2 = 9.5;
         },
         head + R"("is_fixed_price":false,"lots":3,"open_close":3,"order_reference":null,)"
                R"("order_side":2,"order_type":2,"remarks":null,"trader_account":"T1"})"},
        {"a price that is not finite is null",
         [](auto& o) { o.price1 = std::numeric_limits<double>::infinity(); },
         head + R"("is_fixed_price":true,"lots":3,"open_close":3,"order_reference":null,)"
                R"("order_side":2,"order_type":1,"price1":null,"price2":null,"remarks":null,)"
                R"("trader_account":"T1"})"},
        {"quantities and texts pass as received",
         [](auto& o) {
             // Building the command does not check ranges: minus 5 lots go through unchanged. An
             // empty client_order_id stays an empty text, distinct from the null that an unset
             // optional gives.
             o.lots = -5;
             o.client_order_id = "";
             o.order_type = OrderType::fak_algo;
         },
         R"({"c_book":null,"c_strategy":null,"client_order_id":"","contract_date":"202501",)"
         R"("contract_name":"ag","exchange_name":"SHFE","hedge_flag":2,"is_fixed_price":true,)"
         R"("lots":-5,"open_close":3,"order_reference":null,"order_side":2,"order_type":12,)"
         R"("price1":6.93,"price2":null,"remarks":null,"trader_account":"T1"})"},
    };
    for (const auto& c : cases) {
        auto order = limit_order();
        c.change(order);
        auto command = ops::build_vkm_order_command(order, tables);
        // Reading the command below needs a value, so a refusal must stop here. ASSERT leaves the
        // whole test, which means that later rows do not run after such a failure.
        ASSERT_TRUE(command) << c.name << ": " << command.error().error_msg;
        // Every row expects this one event, including the fak_algo order. Cancelling differs,
        // since there the order type selects the event.
        EXPECT_EQ(command->event, "user:trade_order:outright:add") << c.name;
        EXPECT_EQ(text_of(command->data), c.text) << c.name;
    }
}

TEST(VkmOutrightCommand, RefusalsNameTheFieldAndLabel) {
    const std::optional<payload::EnumMappings> tables = sample_mappings();
    // Builds the error for a label that has no code. For example, mapping("order_type",
    // "gtc_limit") expects the message "failed to map canonical order_type 'gtc_limit' to VKM
    // code", with the third and fourth parts empty.
    const auto mapping = [](std::string field, std::string label) {
        return ErrorParts{
            "OR1002", "failed to map canonical " + field + " '" + label + "' to VKM code", "", ""};
    };
    const struct {
        std::string name;
        // Without tables even the plain base order is refused, with the same error as a label
        // absent from the tables. The first field reported is order_type, although the other enum
        // fields have no code either.
        std::optional<payload::EnumMappings> mappings;
        std::function<void(payload::NewOutrightOrder&)> change;
        ErrorParts error;
    } cases[] = {
        {"no tables yet", std::nullopt, [](auto&) {}, mapping("order_type", "limit")},
        {"no tables yet, gtc", std::nullopt, [](auto& o) { o.time_in_force = TimeInForce::gtc; },
         mapping("order_type", "gtc_limit")},
        {"a type without label", tables, [](auto& o) { o.order_type = OrderType::float_limit; },
         mapping("order_type", "float_limit")},
        {"stop gtd without label", tables,
         [](auto& o) {
             // The label in the error puts the time in force before the type: gtd and stop are
             // looked up as gtd_stop.
             o.order_type = OrderType::stop;
             o.time_in_force = TimeInForce::gtd;
         },
         mapping("order_type", "gtd_stop")},
        {"open/close without label", tables,
         [](auto& o) { o.open_close = payload::CanonicalOpenClose::close_open; },
         mapping("open_close", "close_open")},
        {"hedge flag without label", tables,
         [](auto& o) { o.hedge_flag = payload::CanonicalHedgeFlag::arbitrage; },
         mapping("hedge_flag", "arbitrage")},
        {"trailing stop gtc",
         tables,
         [](auto& o) {
             o.order_type = OrderType::trailing_stop;
             o.time_in_force = TimeInForce::gtc;
         },
         {"OR1002", "time in force gtc is not supported for VKM order type trailing_stop",
          "OR1002.timeInForceUnsupported", ""}},
        {"trailing stop gtd, even without tables",
         std::nullopt,
         [](auto& o) {
             // The tables are absent here, yet the error is about the time in force and not about
             // a mapping. This pins the order of the checks: an unsupported combination is refused
             // before any label is looked up.
             o.order_type = OrderType::trailing_stop;
             o.time_in_force = TimeInForce::gtd;
         },
         {"OR1002", "time in force gtd is not supported for VKM order type trailing_stop",
          "OR1002.timeInForceUnsupported", ""}},
    };
    for (const auto& c : cases) {
        auto order = limit_order();
        c.change(order);
        auto command = ops::build_vkm_order_command(order, c.mappings);
        ASSERT_FALSE(command) << c.name;
        EXPECT_EQ(parts_of(command.error()), c.error) << c.name;
    }
    // The day trailing stop and a market order good till cancelled keep their labels.
    auto trailing = limit_order();
    // With the base order's day time in force a trailing stop is accepted and gets code 8, so the
    // two refusals above come from gtc and gtd and not from the type itself.
    trailing.order_type = OrderType::trailing_stop;
    auto command = ops::build_vkm_order_command(trailing, tables);
    ASSERT_TRUE(command);
    EXPECT_EQ(text_of(*command->data.find("order_type")), "8");
}

// An amend is turned straight into its data, with no tables and no refusal. The first text proves
// that unset values are sent as null, the second that the same nine keys carry the values once
// they are set.
TEST(VkmOutrightCommand, AmendAndCancel) {
    payload::AmendOutrightOrder amend;
    amend.client_order_id = "C-1";
    amend.trader_account = "T1";
    // The whole number becomes a floating-point price, so the text reads 100.0. Lots, set to 4
    // further down, stay an integer.
    amend.price1 = 100;
    EXPECT_EQ(text_of(ops::build_vkm_amend_command(amend)),
              R"({"c_book":null,"c_strategy":null,"client_order_id":"C-1","lots":null,)"
              R"("order_reference":null,"price1":100.0,"price2":null,"remarks":null,)"
              R"("trader_account":"T1"})");
    amend.lots = 4;
    amend.price2 = 0.25;
    amend.remarks = "x";
    amend.order_reference = "o";
    amend.c_book = "b";
    amend.c_strategy = "s";
    EXPECT_EQ(text_of(ops::build_vkm_amend_command(amend)),
              R"({"c_book":"b","c_strategy":"s","client_order_id":"C-1","lots":4,)"
              R"("order_reference":"o","price1":100.0,"price2":0.25,"remarks":"x",)"
              R"("trader_account":"T1"})");

    // The order type decides only the event of a cancel; the data is the client order id alone in
    // each row. An unknown type falls back to the outright event, while fak_algo shares the event
    // of twap.
    const struct {
        std::optional<OrderType> type;
        std::string event;
    } cancels[] = {
        {std::nullopt, "user:trade_order:outright:cancel"},
        {OrderType::limit, "user:trade_order:outright:cancel"},
        {OrderType::parked_stop, "user:trade_order:outright:cancel"},
        {OrderType::twap, "user:trade_order:twap:cancel"},
        {OrderType::fak_algo, "user:trade_order:twap:cancel"},
        {OrderType::pov, "user:trade_order:pov:cancel"},
    };
    for (const auto& c : cancels) {
        const auto command =
            ops::build_vkm_cancel_command(payload::CancelOutrightOrder{"C-9", c.type});
        EXPECT_EQ(command.event, c.event);
        EXPECT_EQ(text_of(command.data), R"({"client_order_id":"C-9"})");
    }
}

}  // namespace
