// The monitoring records as they travel inside the snapshot, the rules file and the alert history:
// what a rule writes (its strategy only when it has one, the lists also when empty), and what the
// readers take and refuse.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "dtos/monitoring/monitor_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::domain::monitoring;

constexpr const char* kLeft = R"({"kind":"market_data","contract_id":"X","field":"bid_price"})";
constexpr const char* kFive = R"({"kind":"constant","value":5})";

std::string condition(const std::string& left, const std::string& comparison,
                      const std::string& right) {
    return R"({"left":)" + left + R"(,"comparison":)" + comparison + R"(,"right":)" + right + "}";
}

TEST(MonitorRecords, ConditionsReadStrictNamesAndTypesAndSkipUnknownMembers) {
    const struct {
        const char* name;
        std::string text;
        std::string error;  // empty: reads
    } cases[] = {
        {"a whole number constant", condition(kLeft, R"("gt")", kFive), ""},
        {"the tag after the member",
         condition(kLeft, R"("gt")", R"({"value":1.5,"kind":"constant"})"), ""},
        {"an extra member",
         condition(kLeft, R"("gt")", R"({"kind":"constant","value":1,"note":"x"})"), ""},
        {"the name as an object's only key", condition(kLeft, R"({"gt":null})", kFive), ""},
        {"the array form", "[" + std::string(kLeft) + R"(,"lte",)" + kFive + "]", ""},
        {"a constant given as text",
         condition(kLeft, R"("gt")", R"({"kind":"constant","value":"5"})"),
         "invalid type: string \"5\", expected f64 at line 1 column 127"},
        {"a market-data operand without its field",
         condition(R"({"kind":"market_data","contract_id":"X"})", R"("gt")", kFive),
         "missing field `field` at line 1 column 48"},
        {"a tag in other case",
         condition(R"({"kind":"Market_Data","contract_id":"X","field":"open"})", R"("gt")", kFive),
         "unknown variant `Market_Data`, expected `market_data` or `constant` at line 1 column 63"},
        {"the member name for the field name",
         condition(R"({"kind":"market_data","contract_id":"X","field":"last_vol"})", R"("gt")",
                   kFive),
         "unknown variant `last_vol`, expected one of `last_price`, `bid_price`, `offer_price`, "
         "`open_interest`, `volume`, `last_volume`, `bid_volume`, `offer_volume`, `open`, `high`, "
         "`low`, `settlement`, `prev_settlement` at line 1 column 67"},
        {"a comparison in capitals", condition(kLeft, R"("GT")", kFive),
         "unknown variant `GT`, expected one of `gt`, `gte`, `lt`, `lte`, `eq`, `ne` at line 1 "
         "column 86"},
        {"an array of two", "[" + std::string(kLeft) + R"(,"lte"])",
         "invalid length 2, expected struct MonitorCondition with 3 elements at line 1 column 68"},
        {"a missing comparison", R"({"left":)" + std::string(kLeft) + R"(,"right":)" + kFive + "}",
         "missing field `comparison` at line 1 column 107"},
        {"a comparison given twice",
         R"({"left":)" + std::string(kLeft) + R"(,"comparison":"gt","comparison":"lt","right":)" +
             kFive + "}",
         "duplicate field `comparison` at line 1 column 99"},
        {"an operand member given twice",
         condition(kLeft, R"("gt")", R"({"kind":"constant","value":1,"value":2})"),
         "duplicate field `value` at line 1 column 135"},
        {"an exponent", condition(kLeft, R"("eq")", R"({"kind":"constant","value":-2.5e3})"), ""},
    };
    for (const auto& c : cases) {
        auto read = codec::read_text<MonitorCondition>(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().text();
            auto again = codec::read_text<MonitorCondition>(*codec::write_text(*read));
            ASSERT_TRUE(again) << c.name;
            EXPECT_TRUE(*again == *read) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().text(), c.error) << c.name;
        }
    }
}

TEST(MonitorRecords, ConstantsKeepTheirExactFloat) {
    for (const double value : {0.1, 9007199254740993.0, -0.0, 5200.5, 1e-300}) {
        const MonitorCondition c{MonitorMarketDataOperand{"X", MonitorField::open},
                                 MonitorComparison::ne, MonitorConstantOperand{value}};
        auto back = codec::read_text<MonitorCondition>(*codec::write_text(c));
        ASSERT_TRUE(back) << value;
        const double read = std::get<MonitorConstantOperand>(back->right).value;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(value)) << value;
    }
    // An integer beyond 2^53 takes the nearest float.
    auto big = codec::read_text<MonitorOperand>(R"({"kind":"constant","value":9007199254740993})");
    ASSERT_TRUE(big) << big.error().text();
    EXPECT_EQ(std::get<MonitorConstantOperand>(*big).value, 9007199254740992.0);
}

TEST(MonitorRecords, RulesWriteEveryListAndTheStrategyOnlyWhenLinked) {
    MonitorRule rule;
    rule.id = "r1";
    rule.name = "Spread";
    rule.enabled = true;
    rule.left = MonitorMarketDataOperand{"A", MonitorField::bid_price};
    rule.comparison = MonitorComparison::gt;
    rule.right = MonitorMarketDataOperand{"B", MonitorField::offer_price};
    rule.stale_after_seconds = 5;
    const std::string head =
        R"({"id":"r1","name":"Spread","enabled":true,"left":{"kind":"market_data","contract_id":"A","field":"bid_price"},)"
        R"("comparison":"gt","right":{"kind":"market_data","contract_id":"B","field":"offer_price"},)"
        R"("staleAfterSeconds":5,"additionalConditions":[],)";
    EXPECT_EQ(*codec::write_text(rule), head + R"("matchMode":"all","conditionJoins":[]})");

    rule.match_mode = MonitorMatchMode::any;
    rule.strategy = MonitorStrategy{"STRATEGY\\SPR\\2501", "G1", std::nullopt, 2};
    const auto linked = *codec::write_text(rule);
    EXPECT_EQ(
        linked,
        head + R"("matchMode":"any","conditionJoins":[],"strategy":{"key":"STRATEGY\\SPR\\2501",)"
               R"("stGroup":"G1","activeLegId":null,"passiveLegId":2}})");
    auto back = codec::read_text<MonitorRule>(linked);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(*back == rule);

    // The array form may leave off the last four members; a null strategy is none.
    auto short_form = codec::read_text<MonitorRule>(
        R"(["r2","Value",false,{"kind":"market_data","contract_id":"A","field":"volume"},"lt",)"
        R"({"kind":"constant","value":0.1},3600])");
    ASSERT_TRUE(short_form) << short_form.error().text();
    EXPECT_EQ(short_form->match_mode, MonitorMatchMode::all);
    EXPECT_TRUE(short_form->additional_conditions.empty());
    EXPECT_EQ(std::get<MonitorConstantOperand>(short_form->right).value, 0.1);
    auto null_strategy = codec::read_text<MonitorRule>(
        R"({"id":"r","name":"n","enabled":true,"left":{"kind":"constant","value":1},"comparison":"eq",)"
        R"("right":{"kind":"constant","value":1},"staleAfterSeconds":60,"strategy":null,"x":[1]})");
    ASSERT_TRUE(null_strategy) << null_strategy.error().text();
    EXPECT_EQ(null_strategy->strategy, std::nullopt);
}

TEST(MonitorRecords, AlertsReadMissingValuesAsNull) {
    const std::string rule =
        R"({"id":"r","name":"n","enabled":true,"left":{"kind":"constant","value":1},"comparison":"eq",)"
        R"("right":{"kind":"constant","value":1},"staleAfterSeconds":60})";
    auto alert = codec::read_text<MonitorAlert>(
        R"({"id":"0b6f1d4e-6f4e-4f5a-9a57-2b9e0c1d2e3f","ruleId":"r","ruleName":"n","condition":)" +
        rule + R"(,"triggeredAtMs":1766000000000,"acknowledged":false,"conditionValues":[{}]})");
    ASSERT_TRUE(alert) << alert.error().text();
    EXPECT_EQ(alert->left_value, std::nullopt);
    EXPECT_EQ(alert->triggered_at_ms, 1'766'000'000'000.0);
    ASSERT_EQ(alert->condition_values.size(), 1u);
    EXPECT_EQ(alert->condition_values[0], (MonitorConditionValues{}));
    EXPECT_EQ(*codec::write_text(alert->condition_values[0]),
              R"({"leftValue":null,"rightValue":null})");
}

}  // namespace
