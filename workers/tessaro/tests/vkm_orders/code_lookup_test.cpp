// Canonical values to the back end's codes: the label keys, the table search, the control
// payload's fall-back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "adapters/vkm/infra/metadata/enum_code_lookup.hpp"
#include "vkm_orders_support.hpp"

namespace {

namespace lookup = tessaro::adapters::vkm::infra::metadata::enum_code_lookup;
namespace payload = ozmira_shared::nats::nats_payload;
using vkm_orders_test::sample_mappings;

// Letters are lowered, and a run of separators counts as one underscore that is written only when
// a letter or digit follows. So " Day" keeps its leading underscore, "Day " loses the trailing
// one, and a label of separators alone has an empty key. A capital also starts a word after a
// small letter or digit ("9A" gives "9_a"), or after a capital when a small letter follows: "ABc"
// splits before the B, "FAKOrder" before the O, while "FAK" stays whole.
TEST(VkmCodeKey, LabelsBecomeSnakeCaseKeys) {
    const struct {
        std::string label;
        std::string key;
    } cases[] = {
        {"Limit", "limit"},
        {"LimitOrder", "limit_order"},
        {"FAK", "fak"},
        {"FAKOrder", "fak_order"},
        {"Stop Limit", "stop_limit"},
        {"Stop-Limit", "stop_limit"},
        {"stop_limit", "stop_limit"},
        {"Stop  Limit", "stop_limit"},
        {"Stop2Limit", "stop2_limit"},
        {"GTD(Date)", "gtd_date"},
        {"Day ", "day"},
        {" Day", "_day"},
        {"\xE9\x87\x91\xE9\xA2\x9D", ""},  // only non-ASCII
        {"", ""},
        {"GtcLimit", "gtc_limit"},
        {"GTC LIMIT", "gtc_limit"},
        {"PART_FILLED", "part_filled"},
        {"Part Filled", "part_filled"},
        {"Limit\xC3\xA9Order", "limit_order"},  // a non-ASCII letter is a separator
        {"_Open", "_open"},
        {"a__b--c", "a_b_c"},
        {"ABc", "a_bc"},
        {"aB", "a_b"},
        {"9A", "9_a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup::parse_vkm_code_key(c.label), c.key) << c.label;
        // The table search compares by the same key, built or not: the key itself matches, a key
        // one character longer or shorter does not.
        payload::EnumMappings m;
        // A table of one entry, built afresh for each label, so code 1 can only come from a match
        // with this label.
        m.order_type = {{"1", c.label}};
        // The rows with an empty key go through here too: an empty canonical value matches a label
        // that has no key and gives 1.
        EXPECT_EQ(lookup::map_canonical_to_vkm_code(m, "order_type", c.key), 1) << c.label;
        // A separator at the end of a label must not count as a pending underscore: "Day " matches
        // "day" but not "day_".
        EXPECT_EQ(lookup::map_canonical_to_vkm_code(m, "order_type", c.key + "_"), std::nullopt)
            << c.label;
        EXPECT_EQ(lookup::map_canonical_to_vkm_code(m, "order_type", c.key + "x"), std::nullopt)
            << c.label;
        // An empty key has no shorter form. Its size minus one would wrap to the largest size,
        // substr would return the empty key again, and that matches.
        if (!c.key.empty()) {
            EXPECT_EQ(lookup::map_canonical_to_vkm_code(m, "order_type",
                                                        c.key.substr(0, c.key.size() - 1)),
                      std::nullopt)
                << c.label;
        }
    }
}

// The whole text must be the number: one optional sign, then digits, with leading zeros allowed
// and no blanks trimmed. Values one past either end of the range give no code instead of wrapping.
// The smallest value is written as -2147483647 - 1 because C++ has no negative literals, and
// 2147483648 does not fit a 32-bit int.
TEST(VkmCodeKey, CodeTextsReadAsSignedThirtyTwoBitIntegers) {
    const struct {
        std::string text;
        std::optional<std::int32_t> code;
    } cases[] = {
        {"1", 1},
        {"+7", 7},
        {"-1", -1},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"x", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"+-1", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lookup::parse_vkm_code(c.text), c.code) << c.text;
}

// Only the labels are turned into keys; the kind and the canonical value are compared exactly as
// given.
TEST(VkmCanonicalToCode, SearchesTheTableOfTheKindByLabelKey) {
    const std::optional<payload::EnumMappings> tables = sample_mappings();
    const struct {
        std::string kind;
        std::string canonical;
        // An unknown kind and a label that is not in the table give the same empty result, so a
        // caller cannot tell them apart.
        std::optional<std::int32_t> code;
    } cases[] = {
        {"order_type", "limit", 1},
        {"order_type", "market", 2},
        {"order_type", "Limit", std::nullopt},  // the canonical value is not normalised
        {"order_type", "stop", 3},              // "x" also says Stop, but is no integer
        {"order_type", "gtc_limit", 5},
        {"order_type", "gtd_limit", 6},
        {"order_type", "parked_gtc_stop", 7},
        {"order_type", "fak_algo", 12},
        {"order_type", "float_limit", std::nullopt},
        {"order_side", "sell", 2},
        {"open_close", "close_today", 3},
        {"hedge_flag", "hedge", 2},
        {"hedge_flag", "arbitrage", std::nullopt},  // " Arbitrage" is "_arbitrage"
        {"strategy_control_action", "cancel", 7},
        {"time_in_force", "day", std::nullopt},     // not a kind of this lookup
        {"order_status", "working", std::nullopt},  // an incoming table only
        {"ORDER_TYPE", "limit", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup::map_canonical_to_vkm_code(tables, c.kind, c.canonical), c.code)
            << c.kind << " " << c.canonical;
}

// Absent mappings and mappings whose tables are empty are the same to a caller: no code, and no
// failure.
TEST(VkmCanonicalToCode, NoTableGivesNoCode) {
    EXPECT_EQ(lookup::map_canonical_to_vkm_code(std::nullopt, "order_type", "limit"), std::nullopt);
    EXPECT_EQ(lookup::map_canonical_to_vkm_code(payload::EnumMappings{}, "order_type", "limit"),
              std::nullopt);
}

// Two labels with one key: the smallest code, whatever order the table keeps its texts in ("10"
// sorts before "9" as text).
TEST(VkmCanonicalToCode, SmallestCodeWinsAmongEqualLabels) {
    payload::EnumMappings m;
    // For "buy" the entry "x" is skipped as no integer, and 10, 9 and 12 remain. They are compared
    // as numbers, so 9 wins.
    m.order_side = {{"x", "Buy"}, {"10", "BUY"}, {"9", "Buy"}, {"+12", "buy"}, {"-3", "Sell"}};
    EXPECT_EQ(lookup::map_canonical_to_vkm_code(m, "order_side", "buy"), 9);
    m.order_side["-4"] = "B U Y";  // "b_u_y": another key
    // The trailing blank leaves the key "buy", so -5 joins the candidates and is below 9.
    m.order_side["-5"] = "buy ";
    EXPECT_EQ(lookup::map_canonical_to_vkm_code(m, "order_side", "buy"), -5);
    // The minimum is taken among matching labels only: -5 is smaller than -3 but belongs to "buy".
    EXPECT_EQ(lookup::map_canonical_to_vkm_code(m, "order_side", "sell"), -3);
}

// Without tables the codes are the positions cancel 0, pause 1, resume 2. A code found in the
// table goes first: cancel is then 7, not 0.
TEST(VkmStrategyControl, CodeFromTheTableElseTheActionsPosition) {
    using payload::StrategyControlAction;
    const std::optional<payload::EnumMappings> tables = sample_mappings();
    const struct {
        std::optional<payload::EnumMappings> mappings;
        StrategyControlAction action;
        std::string text;
    } cases[] = {
        {tables, StrategyControlAction::cancel, R"({"action":7,"order_id":"S-1"})"},
        {tables, StrategyControlAction::pause, R"({"action":8,"order_id":"S-1"})"},
        {tables, StrategyControlAction::resume, R"({"action":2,"order_id":"S-1"})"},
        {std::nullopt, StrategyControlAction::cancel, R"({"action":0,"order_id":"S-1"})"},
        {std::nullopt, StrategyControlAction::pause, R"({"action":1,"order_id":"S-1"})"},
        {std::nullopt, StrategyControlAction::resume, R"({"action":2,"order_id":"S-1"})"},
    };
    for (const auto& c : cases) {
        const auto control = lookup::map_strategy_control_action(
            c.mappings, payload::ControlStrategyOrder{c.action, "S-1"});
        // The result may hold no control, so it is checked before it is dereferenced.
        ASSERT_TRUE(control) << c.text;
        // Comparing the written text fixes the member names, their order and the action being a
        // number, not a verb.
        auto text = ozmira_shared::codec::write_text(*control);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
}

// The position stands in for a verb the table does not list only while no entry of the table
// holds that number; otherwise the verb has no code (none below) and nothing may be sent.
TEST(VkmStrategyControl, APositionAnotherEntryHoldsGivesNoCode) {
    using payload::StrategyControlAction;
    using Codes = std::optional<std::int32_t>;
    // Take the row where resume has code 0: cancel is not listed and its position is 0, so sending
    // 0 would resume the order; cancel therefore gets no code. Positions are compared as parsed
    // integers, so "+0" and "00" both occupy 0, while "1 " is no integer and leaves 1 free for
    // pause.
    const struct {
        const char* name;
        payload::EnumMappings::Table table;
        Codes cancel, pause, resume;
    } cases[] = {
        {"complete", {{"10", "Cancel"}, {"11", "Pause"}, {"12", "Resume"}}, 10, 11, 12},
        {"complete at the positions", {{"0", "Cancel"}, {"1", "Pause"}, {"2", "Resume"}}, 0, 1, 2},
        {"resume missing, its position free", {{"5", "Cancel"}, {"6", "Pause"}}, 5, 6, 2},
        {"cancel missing, 0 taken by resume",
         {{"0", "Resume"}, {"1", "Pause"}},
         std::nullopt,
         1,
         0},
        {"resume missing, 2 taken by cancel",
         {{"2", "Cancel"}, {"1", "Pause"}},
         2,
         1,
         std::nullopt},
        {"pause missing, 1 taken by a label of no verb", {{"1", "Suspend"}}, 0, std::nullopt, 2},
        {"0 written as +0 and 00", {{"+0", "Resume"}, {"00", "Resume"}}, std::nullopt, 1, 0},
        {"a code text that is no number holds no position",
         {{"x", "Resume"}, {"1 ", "Pause"}},
         0,
         1,
         2},
        {"empty", {}, 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mappings are present in each row, even the empty one, which falls back to the
        // positions just as absent mappings do.
        payload::EnumMappings tables;
        tables.strategy_control_action = c.table;
        const std::pair<StrategyControlAction, Codes> verbs[] = {
            {StrategyControlAction::cancel, c.cancel},
            {StrategyControlAction::pause, c.pause},
            {StrategyControlAction::resume, c.resume},
        };
        for (const auto& [action, expected] : verbs) {
            const auto control = lookup::map_strategy_control_action(
                tables, payload::ControlStrategyOrder{action, "S-9"});
            // No control is an expected outcome here, so it is folded into an empty optional and
            // compared, instead of ending the test.
            EXPECT_EQ(control ? Codes(control->action) : std::nullopt, expected)
                << payload::wire_name(action);
            // The order id can be read only when a control was made.
            if (control) {
                EXPECT_EQ(control->order_id, "S-9");
            }
        }
    }
}

}  // namespace
