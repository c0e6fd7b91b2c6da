// The monitoring records as they travel inside the snapshot, the rules file and the alert history:
// what a rule writes (its strategy only when it has one, the lists also when empty), and what the
// readers take and refuse.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dtos/monitoring/monitor_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::domain::monitoring;

// 60 characters long, and kFive is 29. The column numbers in the condition cases are sums over
// these lengths, so a change to either text moves them.
constexpr const char* kLeft = R"({"kind":"market_data","contract_id":"X","field":"bid_price"})";
constexpr const char* kFive = R"({"kind":"constant","value":5})";

// Joins ready-made JSON pieces without quoting them, so a comparison must bring its own quotes.
// That is what lets a case pass `{"gt":null}` in place of `"gt"`. The left operand starts at
// column 9, after the 8 characters of `{"left":`.
std::string condition(const std::string& left, const std::string& comparison,
                      const std::string& right) {
    return R"({"left":)" + left + R"(,"comparison":)" + comparison + R"(,"right":)" + right + "}";
}

// A bad operand is reported where reading stands after it, not at the wrong value. A left operand
// of 40 characters without its field gives 8 + 40 = column 48, its closing brace. The right
// operand is the last member, so its errors land on the closing brace of the condition itself, as
// in column 127. A comparison is a plain name and is reported where it ends: 8 + 60 + 14 + 4 =
// column 86.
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
    // Accepted rows carry no expected record. What they prove is that the text reads and that
    // writing the result and reading it again gives an equal condition.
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

// The values are chosen for what a careless writer would lose: the last digits of 0.1, the sign of
// zero, a whole number at the edge of exact doubles and a very small number.
TEST(MonitorRecords, ConstantsKeepTheirExactFloat) {
    for (const double value : {0.1, 9007199254740993.0, -0.0, 5200.5, 1e-300}) {
        const MonitorCondition c{MonitorMarketDataOperand{"X", MonitorField::open},
                                 MonitorComparison::ne, MonitorConstantOperand{value}};
        auto back = codec::read_text<MonitorCondition>(*codec::write_text(c));
        ASSERT_TRUE(back) << value;
        const double read = std::get<MonitorConstantOperand>(back->right).value;
        // Compares bit patterns because `==` holds -0.0 and 0.0 to be equal and would not notice a
        // lost sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(value)) << value;
    }
    // An integer beyond 2^53 takes the nearest float.
    auto big = codec::read_text<MonitorOperand>(R"({"kind":"constant","value":9007199254740993})");
    ASSERT_TRUE(big) << big.error().text();
    // 2^53 + 1 lies exactly halfway between two doubles, 2^53 and 2^53 + 2. The tie goes to the
    // one with the even last bit, which is 9007199254740992.
    EXPECT_EQ(std::get<MonitorConstantOperand>(*big).value, 9007199254740992.0);
}

// `head` holds the part of the text that both rules share. After it only the match mode, the joins
// and the strategy can differ, so each expectation spells out just that tail.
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
    // The match mode and both lists were never set: the mode defaults to all and the lists are
    // written as `[]`. The text ends right after the joins, with no strategy key.
    EXPECT_EQ(*codec::write_text(rule), head + R"("matchMode":"all","conditionJoins":[]})");

    rule.match_mode = MonitorMatchMode::any;
    // The two leg ids sit side by side, and one is none so that a swap would show. Inside a
    // strategy an absent leg is written as null, whereas an absent strategy loses its whole key.
    rule.strategy = MonitorStrategy{"STRATEGY\\SPR\\2501", "G1", std::nullopt, 2};
    const auto linked = *codec::write_text(rule);
    EXPECT_EQ(
        linked,
        head + R"("matchMode":"any","conditionJoins":[],"strategy":{"key":"STRATEGY\\SPR\\2501",)"
               R"("stGroup":"G1","activeLegId":null,"passiveLegId":2}})");
    // Reading the linked text back must restore the missing leg as none and the backslashes of the
    // key as single ones.
    auto back = codec::read_text<MonitorRule>(linked);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(*back == rule);

    // The array form may leave off the last four members; a null strategy is none.
    auto short_form = codec::read_text<MonitorRule>(
        R"(["r2","Value",false,{"kind":"market_data","contract_id":"A","field":"volume"},"lt",)"
        R"({"kind":"constant","value":0.1},3600])");
    // Seven elements are given, ending with 3600 for the stale seconds. The four left off are the
    // additional conditions, the match mode, the joins and the strategy, and they take their
    // defaults.
    ASSERT_TRUE(short_form) << short_form.error().text();
    EXPECT_EQ(short_form->match_mode, MonitorMatchMode::all);
    EXPECT_TRUE(short_form->additional_conditions.empty());
    EXPECT_EQ(std::get<MonitorConstantOperand>(short_form->right).value, 0.1);
    // The object form likewise does without the two lists and the match mode, and the unknown key
    // `x` is skipped together with the array it holds.
    auto null_strategy = codec::read_text<MonitorRule>(
        R"({"id":"r","name":"n","enabled":true,"left":{"kind":"constant","value":1},"comparison":"eq",)"
        R"("right":{"kind":"constant","value":1},"staleAfterSeconds":60,"strategy":null,"x":[1]})");
    ASSERT_TRUE(null_strategy) << null_strategy.error().text();
    EXPECT_EQ(null_strategy->strategy, std::nullopt);
}

// The condition of an alert is a complete rule, not just a pair of operands. Both observed values
// are missing at the top level and again in the one entry of the condition values, and each reads
// as none.
TEST(MonitorRecords, AlertsReadMissingValuesAsNull) {
    const std::string rule =
        R"({"id":"r","name":"n","enabled":true,"left":{"kind":"constant","value":1},"comparison":"eq",)"
        R"("right":{"kind":"constant","value":1},"staleAfterSeconds":60})";
    auto alert = codec::read_text<MonitorAlert>(
        R"({"id":"0b6f1d4e-6f4e-4f5a-9a57-2b9e0c1d2e3f","ruleId":"r","ruleName":"n","condition":)" +
        rule + R"(,"triggeredAtMs":1766000000000,"acknowledged":false,"conditionValues":[{}]})");
    ASSERT_TRUE(alert) << alert.error().text();
    EXPECT_EQ(alert->left_value, std::nullopt);
    // The time is held as a double. 1766000000000 is far below 2^53, so the integer in the text
    // arrives without rounding.
    EXPECT_EQ(alert->triggered_at_ms, 1'766'000'000'000.0);
    ASSERT_EQ(alert->condition_values.size(), 1u);
    EXPECT_EQ(alert->condition_values[0], (MonitorConditionValues{}));
    // Reading treats a missing value and null alike, but writing always gives both keys, so `{}`
    // does not come back as `{}`.
    EXPECT_EQ(*codec::write_text(alert->condition_values[0]),
              R"({"leftValue":null,"rightValue":null})");
}

}  // namespace

namespace {

using ozmira_halvo::dtos::monitoring::MonitorAcknowledgeMutation;
using ozmira_halvo::dtos::monitoring::MonitorDeleteMutation;
using ozmira_halvo::dtos::monitoring::MonitorHistoryPage;
using ozmira_halvo::dtos::monitoring::MonitorHistoryQuery;
using ozmira_halvo::dtos::monitoring::MonitorMutation;
using ozmira_halvo::dtos::monitoring::MonitorRow;
using ozmira_halvo::dtos::monitoring::MonitorSaveMutation;
using ozmira_halvo::dtos::monitoring::MonitorSnapshot;
using ozmira_halvo::dtos::monitoring::MonitorStopAlertsMutation;

// 178 characters long. It is embedded in alert_text and in the array forms below, so its length is
// part of the columns expected there.
constexpr const char* kRule =
    R"({"id":"r","name":"n","enabled":true,"left":{"kind":"market_data","contract_id":"A","field":"open"},)"
    R"("comparison":"eq","right":{"kind":"constant","value":1},"staleAfterSeconds":60})";
constexpr const char* kAlertId = "0b6f1d4e-6f4e-4f5a-9a57-2b9e0c1d2e3f";

// Builds an alert up to its time; `tail` must start with a comma and supply the rest. The fixed
// part is 281 characters long, so the tail starts at column 282. A tail of `,"acknowledged":false`
// takes 21 more, and the missing condition values are reported at the closing brace, 281 + 21 + 1
// = column 303.
std::string alert_text(const std::string& tail) {
    return std::string(R"({"id":")") + kAlertId + R"(","ruleId":"r","ruleName":"n","condition":)" +
           kRule + R"(,"triggeredAtMs":5)" + tail + "}";
}

// A command argument as the command layer reads it: from the parsed value tree.
template <class T>
std::string read_argument(const std::string& text, T* out = nullptr) {
    // Returns an empty text on success and the refusal otherwise. `out` is replaced only after a
    // successful read, so on a refusal it keeps what the caller had put there.
    auto tree = codec::parse_value(text);
    if (!tree) return "parse: " + tree.error().text();
    auto read = codec::read_value<T>(*tree);
    if (!read) return read.error().text();
    if (out) *out = std::move(*read);
    return "";
}

// The two observed values may be missing from an object, but the array form needs all nine
// elements. There null stands for an absent value, as in the sixth place. A key given twice is
// refused at the end of its second name, before its value is looked at: 281 + 21 + 1 + 14 = column
// 317.
TEST(MonitorWire, AlertsFromHistoryText) {
    const struct {
        const char* name;
        std::string text;
        std::string error;  // empty: reads
    } cases[] = {
        {"no value keys", alert_text(R"(,"acknowledged":true,"conditionValues":[{"leftValue":1}])"),
         ""},
        {"an extra key", alert_text(R"(,"acknowledged":false,"conditionValues":[],"x":{"y":[]})"),
         ""},
        {"without acknowledged", alert_text(R"(,"conditionValues":[])"),
         "missing field `acknowledged` at line 1 column 303"},
        {"without condition values", alert_text(R"(,"acknowledged":false)"),
         "missing field `conditionValues` at line 1 column 303"},
        {"a key given twice",
         alert_text(R"(,"acknowledged":false,"acknowledged":true,"conditionValues":[])"),
         "duplicate field `acknowledged` at line 1 column 317"},
        {"a value given as text",
         alert_text(R"(,"leftValue":"1","acknowledged":false,"conditionValues":[])"),
         "invalid type: string \"1\", expected f64 at line 1 column 297"},
        {"the array form of nine",
         std::string(R"([")") + kAlertId + R"(","r","n",)" + kRule +
             R"(,5,null,1.5,false,[[null,1.5]]])",
         ""},
        {"the array form of eight",
         std::string(R"([")") + kAlertId + R"(","r","n",)" + kRule + R"(,5,null,1.5,false])",
         "invalid length 8, expected struct MonitorAlert with 9 elements at line 1 column 244"},
        {"condition values of one element",
         alert_text(R"(,"acknowledged":false,"conditionValues":[[1]])"),
         "invalid length 1, expected struct MonitorConditionValues with 2 elements at line 1 "
         "column 325"},
        {"not an object", "5",
         "invalid type: integer `5`, expected struct MonitorAlert at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto read = codec::read_text<MonitorAlert>(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().text();
            // Holds for every accepted row, because alert_text and the array form both put 5 as
            // the time.
            EXPECT_EQ(read->triggered_at_ms, 5.0) << c.name;
            auto again = codec::read_text<MonitorAlert>(*codec::write_text(*read));
            ASSERT_TRUE(again) << c.name;
            EXPECT_EQ(*again, *read) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().text(), c.error) << c.name;
        }
    }
    auto alert = *codec::read_text<MonitorAlert>(
        alert_text(R"(,"acknowledged":false,"conditionValues":[{}])"));
    const std::string written = *codec::write_text(alert);
    // The time was read from `5` but is written as `5.0`, since the member is a double. The
    // fragment also fixes the place of the two observed values right behind it.
    EXPECT_NE(written.find(R"("triggeredAtMs":5.0,"leftValue":null,"rightValue":null,)"),
              std::string::npos)
        << written;
}

// Lists the seven members an alert must have. The left and right values are not in the table
// because an alert reads without them.
TEST(MonitorWire, AnAlertWithoutARequiredMemberIsRefused) {
    const std::pair<const char*, std::string> members[] = {
        {"id", std::string("\"") + kAlertId + "\""},
        {"ruleId", R"("r")"},
        {"ruleName", R"("n")"},
        {"condition", kRule},
        {"triggeredAtMs", "5"},
        {"acknowledged", "false"},
        {"conditionValues", "[]"},
    };
    for (const auto& [left_out, unused] : members) {
        std::string text = "{";
        for (const auto& [name, value] : members) {
            if (std::string_view(name) == left_out) continue;
            // Anything beyond the opening brace means that a member is already there and a comma
            // is due. Going by the loop index would put a comma straight after the brace when the
            // first member is the one left out.
            if (text.size() > 1) text += ",";
            text += std::string("\"") + name + "\":" + value;
        }
        text += "}";
        auto read = codec::read_text<MonitorAlert>(text);
        ASSERT_FALSE(read) << left_out;
        // Only the start of the message is compared, because the column changes with the length of
        // the member left out.
        EXPECT_TRUE(
            read.error().text().starts_with(std::string("missing field `") + left_out + "`"))
            << left_out << ": " << read.error().text();
    }
}

TEST(MonitorWire, ObservedValuesThatAreNotFiniteAreWrittenAsNull) {
    // Starts from a text that reads and then sets the odd values in memory, since JSON text cannot
    // express them.
    auto alert = *codec::read_text<MonitorAlert>(
        alert_text(R"(,"acknowledged":false,"conditionValues":[{}])"));
    alert.triggered_at_ms = 1'766'000'000'000.0;
    alert.left_value = std::numeric_limits<double>::infinity();
    alert.right_value = std::numeric_limits<double>::quiet_NaN();
    alert.condition_values = {{-std::numeric_limits<double>::infinity(), 0.1},
                              {std::nullopt, std::numeric_limits<double>::quiet_NaN()}};
    const std::string written = *codec::write_text(alert);
    // A finite value next to a non-finite one must survive: the first entry keeps 0.1 while its
    // negative infinity becomes null. The search includes the closing brace, so nothing may follow
    // the condition values.
    EXPECT_NE(
        written.find(
            R"("triggeredAtMs":1766000000000.0,"leftValue":null,"rightValue":null,"acknowledged":false,)"
            R"("conditionValues":[{"leftValue":null,"rightValue":0.1},{"leftValue":null,"rightValue":null}]})"),
        std::string::npos)
        << written;
    auto back = codec::read_text<MonitorAlert>(written);
    ASSERT_TRUE(back) << back.error().text();
    // The infinity does not survive the trip: it was written as null and comes back as none.
    EXPECT_EQ(back->left_value, std::nullopt);
    EXPECT_EQ(back->condition_values[0].right_value, 0.1);
}

TEST(MonitorWire, RowsAndSnapshotsWriteEveryKeyInOneOrderAsTextAndAsValue) {
    MonitorSnapshot snapshot;
    // 2^32 + 7 is 4294967303; cut to 32 bits it would be written as 7. The history revision goes
    // to the top of the 64-bit range for the same reason.
    snapshot.revision = (std::uint64_t{1} << 32) + 7;
    snapshot.config_revision = 3;
    snapshot.history_revision = std::numeric_limits<std::uint64_t>::max();
    snapshot.retention_days = 0;
    MonitorRow row;
    row.rule = *codec::read_text<MonitorRule>(kRule);
    row.status = MonitorStatus::needs_attention;
    snapshot.rows.push_back(row);
    const std::string text = *codec::write_text(snapshot);
    // The cut at 100 is the exact length of the four leading members, 23 + 19 + 39 + 19
    // characters. A retention of 0 days was set, yet 30 is written.
    EXPECT_EQ(
        text.substr(0, 100),
        R"({"revision":4294967303,"configRevision":3,"historyRevision":18446744073709551615,"retentionDays":30,)");
    EXPECT_NE(
        text.find(
            R"("status":"needs_attention","leftValue":null,"rightValue":null,"conditionValues":[]})"),
        std::string::npos)
        << text;
    // The value tree holds the same keys with the same values (its objects sort by name).
    auto tree = codec::to_value(snapshot);
    ASSERT_TRUE(tree);
    // Sorting by name makes this comparison blind to the order of keys, which is why the order is
    // checked on the text above. It does catch a key or a value that only one of the two writers
    // produces.
    EXPECT_EQ(codec::value_text(*tree), codec::value_text(*codec::parse_value(text)));
    EXPECT_EQ(codec::value_text(*codec::to_value(row)),
              codec::value_text(*codec::parse_value(*codec::write_text(row))));
    // A retention of 365 is written as it is, in contrast to the 0 above.
    snapshot.retention_days = 365;
    EXPECT_NE(codec::write_text(snapshot)->find(R"("retentionDays":365,)"), std::string::npos);

    MonitorHistoryPage page;
    // The cursor of a page without more results is written as null and not dropped, so the key can
    // be relied on.
    EXPECT_EQ(*codec::write_text(page), R"({"alerts":[],"nextCursor":null})");
}

// `kind` selects the mutation and may stand anywhere in the object; keys the chosen mutation does
// not use are skipped, such as the rule beside a delete. In the array form the kind comes first
// and the members follow. Stopping alerts with a null contract and without the key give the same
// record.
TEST(MonitorWire, MutationsFromTheCommandArgument) {
    const struct {
        const char* name;
        std::string text;
        MonitorMutation expected;
        std::string error;  // empty: reads as `expected`
    } cases[] = {
        {"a save", std::string(R"({"kind":"save","rule":)") + kRule + "}",
         MonitorSaveMutation{*codec::read_text<MonitorRule>(kRule)}, ""},
        {"a delete with a rule besides",
         std::string(R"({"rule":)") + kRule + R"(,"kind":"delete","id":"r"})",
         MonitorDeleteMutation{"r"}, ""},
        {"an acknowledgement", R"({"kind":"acknowledge","id":"a1"})",
         MonitorAcknowledgeMutation{"a1"}, ""},
        {"stop alerts of one contract", R"({"kind":"stop_alerts","contract_id":"A"})",
         MonitorStopAlertsMutation{"A"}, ""},
        {"stop alerts with null", R"({"kind":"stop_alerts","contract_id":null})",
         MonitorStopAlertsMutation{}, ""},
        {"stop alerts without the key", R"({"kind":"stop_alerts"})", MonitorStopAlertsMutation{},
         ""},
        {"the array form", R"(["delete","r"])", MonitorDeleteMutation{"r"}, ""},
        {"an acknowledgement without id", R"({"kind":"acknowledge"})", {}, "missing field `id`"},
        {"a rename",
         R"({"kind":"rename","id":"r"})",
         {},
         "unknown variant `rename`, expected one of `save`, `delete`, `acknowledge`, "
         "`stop_alerts`"},
        {"no kind", R"({"id":"r"})", {}, "missing field `kind`"},
        {"an id as a number",
         R"({"kind":"delete","id":5})",
         {},
         "invalid type: integer `5`, expected a string"},
        {"a string",
         R"("save")",
         {},
         "invalid type: string \"save\", expected internally tagged enum MonitorMutation"},
    };
    for (const auto& c : cases) {
        MonitorMutation read;
        const std::string error = read_argument(c.text, &read);
        EXPECT_EQ(error, c.error) << c.name;
        // Refused rows hold `{}` as a placeholder, so the result is compared only when the text
        // was meant to read.
        if (c.error.empty()) {
            EXPECT_TRUE(read == c.expected) << c.name;
        }
    }
}

TEST(MonitorWire, HistoryQueriesAndTheExpectedRevision) {
    // Both members are filled beforehand so that reading `{}` has something to clear. It gives a
    // default query because the whole record is replaced, not just the members named in the text.
    MonitorHistoryQuery query{std::string("x"), std::string("y")};
    EXPECT_EQ(read_argument<MonitorHistoryQuery>("{}", &query), "");
    EXPECT_EQ(query, MonitorHistoryQuery{});
    EXPECT_EQ(read_argument<MonitorHistoryQuery>(R"(["c",null])", &query), "");
    EXPECT_EQ(query.before, "c");
    EXPECT_EQ(read_argument<MonitorHistoryQuery>(R"({"before":5})"),
              "invalid type: integer `5`, expected a string");
    // Both members may be missing from an object, but the array form wants both, with null for the
    // one not used. The same text with a null added reads, as shown above.
    EXPECT_EQ(read_argument<MonitorHistoryQuery>(R"(["c"])"),
              "invalid length 1, expected struct MonitorHistoryQuery with 2 elements");

    // Only plain integers from 0 to 2^64 - 1 read. `3.0` and `3e0` are whole in value but are
    // written as floating point and are refused, as is a number inside quotes. The last row is one
    // above the largest value.
    const struct {
        const char* text;
        bool reads;
    } revisions[] = {{"3", true},      {"18446744073709551615", true},
                     {"-1", false},    {"2.5", false},
                     {"3.0", false},   {"3e0", false},
                     {"\"3\"", false}, {"18446744073709551616", false}};
    for (const auto& r : revisions) {
        std::uint64_t value = 0;
        // read_argument gives an empty text exactly when the read succeeded, so the wording of the
        // refusals is left open here.
        EXPECT_EQ(read_argument<std::uint64_t>(r.text, &value).empty(), r.reads) << r.text;
    }
}

}  // namespace
