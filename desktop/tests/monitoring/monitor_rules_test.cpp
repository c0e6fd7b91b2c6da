// What a monitoring rule must be to enter the program: every shape and limit rule of one rule, a
// whole rules file, a save applied to the working list, one rule per strategy, the re-pointing of
// a strategy rule at its legs, and the checks of history queries and stored alerts.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "domain/monitoring/monitor.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace {

using namespace ozmira_halvo::domain::monitoring;
namespace payload = ozmira_shared::nats::nats_payload;

// The field defaults to the last price; the strategy rules name bid or offer explicitly.
MonitorMarketDataOperand md(std::string contract, MonitorField field = MonitorField::last_price) {
    return {std::move(contract), field};
}

// A value rule on contract A: last price above 100.
MonitorRule value_rule(std::string id = "r1") {
    MonitorRule r;
    r.id = std::move(id);
    r.name = "Above 100";
    r.enabled = true;
    r.left = md("A");
    r.comparison = MonitorComparison::gt;
    r.right = MonitorConstantOperand{100};
    r.stale_after_seconds = 60;
    return r;
}

// A comparison rule linked to a strategy: the active leg's bid above the passive leg's offer.
MonitorRule strategy_rule(std::string id, std::string key = "STRATEGY\\SPR\\2501",
                          std::string group = "G1") {
    MonitorRule r = value_rule(std::move(id));
    r.left = md("SHFE\\ag\\2501", MonitorField::bid_price);
    r.right = md("SHFE\\ag\\2502", MonitorField::offer_price);
    // Both leg ids start empty, which leaves the choice of a leg to its role alone.
    r.strategy = MonitorStrategy{std::move(key), std::move(group), std::nullopt, std::nullopt};
    return r;
}

// The finite constant and the market-data left side are acceptable by themselves, so a refusal
// comes from the contract, the value or the number of conditions a test chooses.
MonitorCondition extra(std::string contract, double value) {
    return {md(std::move(contract), MonitorField::volume), MonitorComparison::gte,
            MonitorConstantOperand{value}};
}

// Turns success into an empty string, so that one comparison covers both the accepted cases and
// the expected error code.
std::string code_of(const ozmira_shared::Result<void>& result) {
    return result ? "" : result.error().error_code;
}

std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(MonitorRuleValidation, EveryShapeAndLimitRule) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Each case builds its own rule from an accepted one and changes only what its name states, so
    // a wrong verdict points at that rule of validation. The limits appear as pairs, the last
    // accepted value beside the first refused one.
    const struct {
        const char* name;
        std::function<MonitorRule()> make;
        bool valid;
    } cases[] = {
        {"a value rule", [] { return value_rule(); }, true},
        {"a strategy comparison rule", [] { return strategy_rule("s"); }, true},
        {"120 characters of three bytes each",
         [] {
             auto r = value_rule();
             // The name is 360 bytes long but 120 characters. A limit counted in bytes would
             // refuse it.
             r.name = repeat("\xE4\xB8\xAD", 120);  // 中
             return r;
         },
         true},
        {"121 characters",
         [] {
             auto r = value_rule();
             r.name = repeat("\xE4\xB8\xAD", 121);
             return r;
         },
         false},
        {"a name of white space only",
         [] {
             auto r = value_rule();
             // Blankness has to include white space outside ASCII. A check for spaces and tabs
             // alone would see the last three bytes as a real name.
             r.name = " \t\xE3\x80\x80";  // ideographic space
             return r;
         },
         false},
        {"an id of 64 bytes",
         [] {
             // Unlike the name, the id is limited in bytes: 64 pass and 65 do not.
             auto r = value_rule(std::string(64, 'x'));
             return r;
         },
         true},
        {"an id of 65 bytes", [] { return value_rule(std::string(65, 'x')); }, false},
        {"an empty id (a new rule)", [] { return value_rule(""); }, true},
        {"4 seconds",
         [] {
             auto r = value_rule();
             // The data age may run from 5 to 3600 seconds, both ends included; this is the first
             // value below.
             r.stale_after_seconds = 4;
             return r;
         },
         false},
        {"5 seconds",
         [] {
             auto r = value_rule();
             r.stale_after_seconds = 5;
             return r;
         },
         true},
        {"3600 seconds",
         [] {
             auto r = value_rule();
             r.stale_after_seconds = 3600;
             return r;
         },
         true},
        {"3601 seconds",
         [] {
             auto r = value_rule();
             r.stale_after_seconds = 3601;
             return r;
         },
         false},
        {"15 further conditions",
         [] {
             auto r = value_rule();
             // With the main condition this makes 16 in all. The copies are identical, so repeated
             // conditions are no reason for a refusal.
             r.additional_conditions.assign(15, extra("A", 1));
             return r;
         },
         true},
        {"16 further conditions",
         [] {
             auto r = value_rule();
             r.additional_conditions.assign(16, extra("A", 1));
             return r;
         },
         false},
        {"a constant main left operand",
         [] {
             auto r = value_rule();
             // The main left side must be market data, even though a constant is allowed on the
             // right.
             r.left = MonitorConstantOperand{1};
             return r;
         },
         false},
        {"a comparison rule with a further condition",
         [] {
             auto r = value_rule();
             // The further condition is acceptable by itself. It is refused because the main
             // condition now compares two contracts, and such a rule may have no others.
             r.right = md("B");
             r.additional_conditions.push_back(extra("A", 1));
             return r;
         },
         false},
        {"a further condition on another contract",
         [] {
             auto r = value_rule();
             // The main condition watches A, and further conditions must stay on that same
             // contract.
             r.additional_conditions.push_back(extra("B", 1));
             return r;
         },
         false},
        {"a further condition against market data",
         [] {
             auto r = value_rule();
             // Same contract on both sides, so the refusal comes from the right side not being a
             // constant.
             r.additional_conditions.push_back({md("A"), MonitorComparison::lt, md("A")});
             return r;
         },
         false},
        {"a further condition with a constant NaN",
         [] {
             auto r = value_rule();
             // The check for finite numbers has to go through the list as well, not just the main
             // right side.
             r.additional_conditions.push_back(
                 extra("A", std::numeric_limits<double>::quiet_NaN()));
             return r;
         },
         false},
        {"an infinite constant",
         [inf] {
             auto r = value_rule();
             r.right = MonitorConstantOperand{inf};
             return r;
         },
         false},
        {"a NaN constant",
         [nan] {
             auto r = value_rule();
             r.right = MonitorConstantOperand{nan};
             return r;
         },
         false},
        {"a contract id with a leading space",
         [] {
             auto r = value_rule();
             // Outer white space makes a contract id invalid; it is not silently trimmed, as a
             // rule's name is when it is saved.
             r.left = md(" A");
             return r;
         },
         false},
        {"a right contract id with a trailing no-break space",
         [] {
             auto r = value_rule();
             // These two bytes are the no-break space in UTF-8. The case also shows that the right
             // operand's contract is checked, not just the left one's.
             r.right = md("B\xC2\xA0");
             return r;
         },
         false},
        {"a contract id of 256 bytes",
         [] {
             auto r = value_rule();
             // Contract ids have their own limit of 256 bytes, four times that of rule ids.
             r.left = md(std::string(256, 'c'));
             return r;
         },
         true},
        {"a contract id of 257 bytes",
         [] {
             auto r = value_rule();
             r.left = md(std::string(257, 'c'));
             return r;
         },
         false},
        {"a strategy key in lower case", [] { return strategy_rule("s", "strategy\\SPR\\2501"); },
         false},
        {"a strategy key of two parts", [] { return strategy_rule("s", "STRATEGY\\SPR"); }, false},
        {"a strategy key of four parts",
         [] { return strategy_rule("s", "STRATEGY\\SPR\\2501\\x"); }, false},
        {"an empty middle part", [] { return strategy_rule("s", "STRATEGY\\\\2501"); }, false},
        {"an empty last part", [] { return strategy_rule("s", "STRATEGY\\SPR\\"); }, false},
        {"a blank strategy group", [] { return strategy_rule("s", "STRATEGY\\SPR\\2501", " "); },
         false},
        {"a strategy rule with a constant",
         [] {
             // A strategy rule compares one leg with the other, so its right side must be market
             // data.
             auto r = strategy_rule("s");
             r.right = MonitorConstantOperand{1};
             return r;
         },
         false},
        {"equal leg ids",
         [] {
             auto r = strategy_rule("s");
             // One leg cannot be both the active and the passive one, so equal ids are refused
             // when both are given.
             r.strategy->active_leg_id = 2;
             r.strategy->passive_leg_id = 2;
             return r;
         },
         false},
        {"one leg id",
         [] {
             auto r = strategy_rule("s");
             // Each id is optional by itself: the other leg is then looked up by its role.
             r.strategy->passive_leg_id = 2;
             return r;
         },
         true},
        {"a disabled rule is still checked",
         [] {
             auto r = value_rule();
             // The data age of 0 is the fault here. Switching a rule off does not excuse it from
             // the limits.
             r.enabled = false;
             r.stale_after_seconds = 0;
             return r;
         },
         false},
    };
    for (const auto& c : cases) {
        const auto result = validate_monitor_rule(c.make());
        // All refusals of a rule share one code, so the case name is what tells them apart when
        // this fails.
        EXPECT_EQ(code_of(result), c.valid ? "" : "MN0001") << c.name;
        if (!result) {
            EXPECT_TRUE(result.error().error_fields.empty()) << c.name;
        }
    }
}

TEST(MonitorRuleValidation, JoinsAreNoneOrOnePerFurtherCondition) {
    // Three further conditions make four with the main one and so three gaps between neighbours.
    // Three joins fill them and none leaves the choice to the match mode; one or two would be
    // ambiguous and four has one too many.
    for (const std::size_t joins : {0, 1, 2, 3, 4}) {
        auto r = value_rule();
        r.additional_conditions.assign(3, extra("A", 1));
        r.condition_joins.assign(joins, MonitorMatchMode::any);
        EXPECT_EQ(code_of(validate_monitor_rule(r)), joins == 0 || joins == 3 ? "" : "MN0001")
            << joins << " joins";
    }
}

TEST(MonitorRuleValidation, RulesFileHoldsAtMost128RulesWithDistinctIds) {
    std::vector<MonitorRule> rules;
    // Exactly 128 rules, the largest file that is accepted.
    for (int i = 0; i < 128; ++i) rules.push_back(value_rule("r" + std::to_string(i)));
    EXPECT_EQ(code_of(validate_rules_file(rules)), "");
    auto more = rules;
    // The new id is not yet in the list, so only the count can cause the refusal.
    more.push_back(value_rule("r128"));
    EXPECT_EQ(code_of(validate_rules_file(more)), "MN0001");
    auto repeated = rules;
    // The rule at index 7 takes the id of the one at index 3. The count stays 128, which leaves
    // the repeated id as the only fault.
    repeated[7].id = "r3";
    EXPECT_EQ(code_of(validate_rules_file(repeated)), "MN0001");
    auto unnamed = rules;
    // An empty id is accepted for a single new rule but not in a file, where each rule must
    // already have one.
    unnamed[0].id.clear();
    EXPECT_EQ(code_of(validate_rules_file(unnamed)), "MN0001");
    EXPECT_EQ(code_of(validate_rules_file({})), "");
}

TEST(MonitorRuleSave, EditsInPlaceAppendsNewIdsAndLeavesTheListOnFailure) {
    std::vector<MonitorRule> rules;
    // The list starts full, so the edit that follows shows that the limit concerns added rules and
    // not changed ones.
    for (int i = 0; i < 128; ++i) rules.push_back(value_rule("r" + std::to_string(i)));

    auto edited = value_rule("r5");
    // Spaces in front and an ideographic space behind: the trimming covers the same kinds of white
    // space as the check for blank names.
    edited.name = "  Edited\xE3\x80\x80";
    ASSERT_TRUE(upsert_monitor_rule(rules, edited));
    ASSERT_EQ(rules.size(), 128u);
    EXPECT_EQ(rules[5].name, "Edited");  // stored trimmed

    // A copy taken before the failing saves; the comparison after them shows that a refused save
    // leaves nothing half done.
    const auto at_limit = rules;
    // Both an empty id and an unknown one mean adding a rule, and a 129th does not fit.
    EXPECT_EQ(code_of(upsert_monitor_rule(rules, value_rule(""))), "MN0001");
    EXPECT_EQ(code_of(upsert_monitor_rule(rules, value_rule("unknown"))), "MN0001");
    // The id r6 exists, so this is an edit and the limit plays no part. The data age of 1 second
    // is refused, and the stored r6 must keep its old value.
    auto broken = value_rule("r6");
    broken.stale_after_seconds = 1;
    EXPECT_EQ(code_of(upsert_monitor_rule(rules, broken)), "MN0001");
    EXPECT_EQ(rules, at_limit);

    std::vector<MonitorRule> few = {value_rule("a")};
    // An empty id is replaced by a generated one, while an unknown id that the caller chose is
    // kept as it is.
    ASSERT_TRUE(upsert_monitor_rule(few, value_rule("")));
    ASSERT_TRUE(upsert_monitor_rule(few, value_rule("chosen-by-page")));
    ASSERT_EQ(few.size(), 3u);
    // The generated id is a UUID in text form: 32 lower-case hexadecimal digits and four hyphens.
    // The third group begins at index 14, and its first digit is the version.
    EXPECT_EQ(few[1].id.size(), 36u);
    EXPECT_EQ(few[1].id[14], '4');  // version 4
    EXPECT_EQ(few[1].id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(few[2].id, "chosen-by-page");
}

TEST(MonitorRuleSave, OneRulePerStrategy) {
    // The link is held by key and group together. Here s1 holds SPR and s2 holds OTHER, both in
    // group G1, while v1 holds none and so never stands in the way.
    const std::vector<MonitorRule> entries = {strategy_rule("s1"), value_rule("v1"),
                                              strategy_rule("s2", "STRATEGY\\OTHER\\2501")};
    const MonitorPendingStrategyKeys none;
    EXPECT_EQ(code_of(validate_monitor_mutation(strategy_rule("new"), entries, none)), "MN0001");
    EXPECT_EQ(code_of(validate_monitor_mutation(strategy_rule("s1"), entries, none)), "")
        << "the rule holding the link saves again";
    EXPECT_EQ(code_of(validate_monitor_mutation(strategy_rule("new", "STRATEGY\\SPR\\2501", "G2"),
                                                entries, none)),
              "")
        << "another group";
    EXPECT_EQ(code_of(validate_monitor_mutation(value_rule("new"), entries, none)), "");

    // After a rename s2 follows the saved key: it holds that strategy now.
    const MonitorPendingStrategyKeys renamed = {{"s2", "STRATEGY\\NEW\\2501"}};
    EXPECT_EQ(code_of(validate_monitor_mutation(strategy_rule("new", "STRATEGY\\NEW\\2501"),
                                                entries, renamed)),
              "MN0001");
    EXPECT_EQ(code_of(validate_monitor_mutation(strategy_rule("new", "STRATEGY\\OTHER\\2501"),
                                                entries, renamed)),
              "")
        << "the old key is free once its rule follows the new one";

    // Entries reached through a projection, as the monitor state's rows hold their rules.
    struct Row {
        MonitorRule rule;
    };
    const std::vector<Row> rows = {{strategy_rule("s1")}};
    EXPECT_EQ(code_of(validate_monitor_mutation(strategy_rule("new"), rows, none, &Row::rule)),
              "MN0001");
}

// The contract name is fixed to ag, so a leg's contract id is its exchange, ag and its date joined
// by backslashes, such as INE\ag\2503.
payload::StrategyLegContract leg(std::int32_t id, std::int32_t mode, std::string exchange,
                                 std::string date) {
    payload::StrategyLegContract l;
    l.leg_id = id;
    l.mode = mode;
    l.exchange_name = std::move(exchange);
    l.contract_name = "ag";
    l.contract_date = std::move(date);
    return l;
}

// The defaults give the key STRATEGY\SPR\2501, the one strategy_rule links to. Another name makes
// a contract that the rule must not match.
payload::StrategyContract spread(std::vector<payload::StrategyLegContract> legs,
                                 std::string name = "SPR") {
    payload::StrategyContract c;
    c.contract_name = std::move(name);
    c.contract_date = "2501";
    c.leg_contracts = std::move(legs);
    return c;
}

TEST(MonitorRuleStrategy, RebindsToTheSingleActiveAndPassiveLegs) {
    // These legs are on INE, while strategy_rule begins on SHFE, so a successful re-pointing
    // changes both sides visibly.
    const auto good = spread({leg(1, 1, "INE", "2503"), leg(2, 0, "INE", "2504")});
    const MonitorLegModeLabels no_labels;
    // The keys are mode numbers written as text. Giving 1 the label "other" takes away the active
    // role that this number has without a table.
    const MonitorLegModeLabels labels = {{"7", "  Active "}, {"8", "PASSIVE"}, {"1", "other"}};
    // The rule is re-pointed only if exactly one contract of its group and key gives one leg for
    // each role. With two active legs, modes 1 and 1, the choice is open until active leg id 3
    // picks the one dated 2505. A backslash in the exchange would add a part to the id, and two
    // legs of one contract would compare it with itself. In the last case mode 0 is not in the
    // table, so no passive leg is found.
    const struct {
        const char* name;
        std::vector<payload::StrategyContract> contracts;
        std::optional<std::string> group;
        MonitorLegModeLabels labels;
        std::optional<std::int32_t> active_leg_id;
        const char* left;  // nullptr: unchanged
        const char* right;
    } cases[] = {
        {"modes 1 and 0 without labels",
         {good},
         "G1",
         no_labels,
         std::nullopt,
         "INE\\ag\\2503",
         "INE\\ag\\2504"},
        {"another group", {good}, "G2", no_labels, std::nullopt, nullptr, nullptr},
        {"a list without a group", {good}, std::nullopt, no_labels, std::nullopt, nullptr, nullptr},
        {"no contract of that key",
         {spread(good.leg_contracts, "OTHER")},
         "G1",
         no_labels,
         std::nullopt,
         nullptr,
         nullptr},
        {"two contracts with the same key",
         {good, good},
         "G1",
         no_labels,
         std::nullopt,
         nullptr,
         nullptr},
        {"two active legs without an active leg id",
         {spread({leg(1, 1, "INE", "2503"), leg(3, 1, "INE", "2505"), leg(2, 0, "INE", "2504")})},
         "G1",
         no_labels,
         std::nullopt,
         nullptr,
         nullptr},
        {"two active legs, one chosen",
         {spread({leg(1, 1, "INE", "2503"), leg(3, 1, "INE", "2505"), leg(2, 0, "INE", "2504")})},
         "G1",
         no_labels,
         3,
         "INE\\ag\\2505",
         "INE\\ag\\2504"},
        {"a backslash in an exchange name",
         {spread({leg(1, 1, "IN\\E", "2503"), leg(2, 0, "INE", "2504")})},
         "G1",
         no_labels,
         std::nullopt,
         nullptr,
         nullptr},
        {"a leg date with a space around it",
         {spread({leg(1, 1, "INE", "2503 "), leg(2, 0, "INE", "2504")})},
         "G1",
         no_labels,
         std::nullopt,
         nullptr,
         nullptr},
        {"two legs of one contract",
         {spread({leg(1, 1, "INE", "2503"), leg(2, 0, "INE", "2503")})},
         "G1",
         no_labels,
         std::nullopt,
         nullptr,
         nullptr},
        {"labels with spaces and capitals",
         {spread({leg(1, 7, "INE", "2503"), leg(2, 8, "INE", "2504")})},
         "G1",
         labels,
         std::nullopt,
         "INE\\ag\\2503",
         "INE\\ag\\2504"},
        {"a mode the table does not label plays no role",
         {spread({leg(1, 7, "INE", "2503"), leg(2, 0, "INE", "2504")})},
         "G1",
         labels,
         std::nullopt,
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        payload::StrategyContractList list;
        list.contracts = c.contracts;
        list.st_group = c.group;
        auto rule = strategy_rule("s");
        // Set before the copy below is taken, so that the later comparison covers it too.
        rule.strategy->active_leg_id = c.active_leg_id;
        // Kept to compare the whole rule, because a refused re-pointing must not change one side
        // and leave the other.
        const auto before = rule;
        const bool changed = rule.rebind_strategy_legs(list, c.labels);
        // The return value tells the caller whether the rule changed, so it has to agree with what
        // the operands show.
        EXPECT_EQ(changed, c.left != nullptr) << c.name;
        if (!c.left) {
            EXPECT_EQ(rule, before) << c.name;
            continue;
        }
        // Only the contract ids may move. The left side keeps reading the bid and the right side
        // the offer, or the rule would mean something else after a roll to new legs.
        EXPECT_EQ(std::get<MonitorMarketDataOperand>(rule.left),
                  md(c.left, MonitorField::bid_price))
            << c.name;
        EXPECT_EQ(std::get<MonitorMarketDataOperand>(rule.right),
                  md(c.right, MonitorField::offer_price))
            << c.name;
        EXPECT_EQ(rule.comparison, before.comparison) << c.name;
    }
}

TEST(MonitorRuleStrategy, LegRolesWithAndWithoutLabels) {
    // The third argument is the mode that stands for the role when the label table is empty: 1 for
    // active and 0 for passive. Mode 2 has no role then.
    EXPECT_TRUE(strategy_leg_has_role(1, "active", 1, {}));
    EXPECT_TRUE(strategy_leg_has_role(0, "passive", 0, {}));
    EXPECT_FALSE(strategy_leg_has_role(2, "active", 1, {}));
    // Modes may be negative, so the key needs the sign. Labels match after trimming, here a tab,
    // and without regard to capitals.
    const MonitorLegModeLabels labels = {{"-1", "active"}, {"0", "Passive\t"}};
    EXPECT_TRUE(strategy_leg_has_role(-1, "active", 1, labels));
    EXPECT_TRUE(strategy_leg_has_role(0, "passive", 0, labels));
    // Once a table is given, the default number no longer counts: mode 1 would be active with an
    // empty table.
    EXPECT_FALSE(strategy_leg_has_role(1, "active", 1, labels)) << "not in the table";
}

TEST(MonitorRuleValidation, HistoryQueryInputs) {
    const std::optional<std::string> none;
    // Both inputs are optional, and leaving them out means no filter.
    EXPECT_EQ(code_of(validate_history_contract_filter(none, none)), "");
    EXPECT_EQ(code_of(validate_history_contract_filter(std::string(64, 'c'), none)), "");
    // The first input has the 64-byte limit of rule ids, while the second follows the 256-byte
    // limit of contract ids.
    EXPECT_EQ(code_of(validate_history_contract_filter(std::string(65, 'c'), none)), "MN0001");
    EXPECT_EQ(code_of(validate_history_contract_filter(none, std::string("  "))), "MN0001");
    EXPECT_EQ(code_of(validate_history_contract_filter(none, std::string(" A"))), "MN0001");
    // An empty string is not the same as an absent one: it is a contract id that was given and is
    // invalid.
    EXPECT_EQ(code_of(validate_history_contract_filter(none, std::string())), "MN0001");
    EXPECT_EQ(code_of(validate_history_contract_filter(none, std::string(257, 'c'))), "MN0001");
    EXPECT_EQ(code_of(validate_monitor_contract_id("SHFE\\ag\\2501")), "");
}

TEST(MonitorRuleValidation, StoredAlerts) {
    // Builds a consistent alert: its rule id and name are taken from the rule copy inside it, so a
    // case that changes one side breaks the match.
    const auto alert = [] {
        MonitorAlert a;
        a.id = "0b6f1d4e-6f4e-4f5a-9a57-2b9e0c1d2e3f";
        a.condition = value_rule();
        a.rule_id = a.condition.id;
        a.rule_name = a.condition.name;
        // The half millisecond is deliberate input: times are stored as doubles and a fraction is
        // accepted.
        a.triggered_at_ms = 1'766'000'000'000.5;
        // One entry for the rule's single condition.
        a.condition_values.resize(1);
        return a;
    };
    // Faults of the alert itself give MN0003, and faults of the rule copy give MN0001. The upper
    // time limit includes 2^64; the next double is 4096 higher, 18446744073709555712, and is the
    // first one refused. In the case without a name both names are cleared, so they still match
    // and only the check of the rule copy can object.
    const struct {
        const char* name;
        std::function<void(MonitorAlert&)> change;
        const char* code;
    } cases[] = {
        {"as written", [](MonitorAlert&) {}, ""},
        {"an id of 32 digits", [](MonitorAlert& a) { a.id = "0b6f1d4e6f4e4f5a9a572b9e0c1d2e3f"; },
         ""},
        {"an id in braces",
         [](MonitorAlert& a) { a.id = "{0B6F1D4E-6F4E-4F5A-9A57-2B9E0C1D2E3F}"; }, ""},
        {"an URN id",
         [](MonitorAlert& a) { a.id = "urn:uuid:0b6f1d4e-6f4e-4f5a-9a57-2b9e0c1d2e3f"; }, ""},
        {"an id that is no UUID", [](MonitorAlert& a) { a.id = "alert-1"; }, "MN0003"},
        {"a negative time", [](MonitorAlert& a) { a.triggered_at_ms = -1; }, "MN0003"},
        {"2^64", [](MonitorAlert& a) { a.triggered_at_ms = 18446744073709551616.0; }, ""},
        {"above 2^64", [](MonitorAlert& a) { a.triggered_at_ms = 18446744073709555712.0; },
         "MN0003"},
        {"an infinite time",
         [](MonitorAlert& a) { a.triggered_at_ms = std::numeric_limits<double>::infinity(); },
         "MN0003"},
        {"another rule id", [](MonitorAlert& a) { a.rule_id = "r2"; }, "MN0003"},
        {"another rule name", [](MonitorAlert& a) { a.rule_name = "Renamed"; }, "MN0003"},
        {"a rule copy without a name", [](MonitorAlert& a) { a.condition.name = a.rule_name = ""; },
         "MN0001"},
        {"a bad rule copy and a bad id: the rule copy is checked first",
         [](MonitorAlert& a) {
             // Both parts are broken, and each has its own code, so the code returned shows which
             // check ran first.
             a.condition.stale_after_seconds = 1;
             a.id = "x";
         },
         "MN0001"},
    };
    for (const auto& c : cases) {
        // A new alert for each case, so that one change cannot carry over into the next.
        auto a = alert();
        c.change(a);
        EXPECT_EQ(code_of(validate_alert_record(a)), c.code) << c.name;
    }
}

}  // namespace
