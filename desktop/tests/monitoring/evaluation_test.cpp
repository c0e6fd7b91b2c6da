// The three-valued evaluation of one rule over the latest samples: what each field reads, when a
// sample is missing or stale, exact comparisons, AND before OR, the status and the firing.
#include "domain/monitoring/evaluation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ozmira_halvo::domain::monitoring;
using ozmira_shared::nats::nats_payload::MarketDataPrice;

// The fixed present instant, in milliseconds. Ages in these tests are made by subtracting from it,
// so kNow - 60'000 is one minute old and no test reads the real clock.
constexpr std::uint64_t kNow = 1'766'000'000'000;

// Gives a sample of age zero by default and sets no price in it. Passing std::nullopt leaves the
// receive time absent, which is a different case from an old one.
MarketDataPrice sample(std::optional<std::uint64_t> received = kNow) {
    MarketDataPrice p;
    p.latency.backend_received_ms = received;
    return p;
}

// Sets the value together with its availability flag, because the evaluation reads the price as
// missing once the flag is false, whatever number is stored.
MarketDataPrice last_price(double value, std::optional<std::uint64_t> received = kNow) {
    auto p = sample(received);
    p.last_price = value;
    p.last_price_available = true;
    return p;
}

// Builds a rule whose main condition is its only one, with no joins. The rule goes straight to the
// evaluation without validation, so tests can also pass shapes that validation would refuse.
MonitorRule rule_on(std::string contract, MonitorField field, MonitorComparison comparison,
                    MonitorOperand right) {
    MonitorRule r;
    r.id = "r";
    r.name = "r";
    r.enabled = true;
    r.left = MonitorMarketDataOperand{std::move(contract), field};
    r.comparison = comparison;
    r.right = std::move(right);
    // One minute, or 60'000 ms. The age cases depend on this number: a sample 60'001 ms old is the
    // first stale one.
    r.stale_after_seconds = 60;
    return r;
}

// The comparison is strict, so 101 makes the rule true while exactly 100 would not.
MonitorRule above_100() {
    return rule_on("A", MonitorField::last_price, MonitorComparison::gt,
                   MonitorConstantOperand{100});
}

TEST(MonitorEvaluation, TheWorkedExampleAndMissingValues) {
    const MonitorSamples samples = {{"A", last_price(101)}};
    auto e = evaluate_monitor_conditions(above_100(), samples, kNow, false);
    EXPECT_EQ(e.outcome, true);
    EXPECT_EQ(e.status, MonitorStatus::triggered);
    EXPECT_TRUE(e.fires);
    ASSERT_EQ(e.condition_values.size(), 1u);
    EXPECT_EQ(e.condition_values[0], (MonitorConditionValues{101.0, 100.0}));
    // The last argument says whether the rule was already true. With the same 101 against 100 the
    // outcome stays true, but nothing fires, because firing marks the change to true and not the
    // state.
    EXPECT_FALSE(evaluate_monitor_conditions(above_100(), samples, kNow, true).fires);

    // The stored 0 is a usable number, so reading it in spite of the flag would give 0 > 100, a
    // definite false and the status watching. Waiting proves that the flag was respected.
    auto unavailable = last_price(0);
    unavailable.last_price_available = false;
    e = evaluate_monitor_conditions(above_100(), {{"A", unavailable}}, kNow, false);
    EXPECT_EQ(e.outcome, std::nullopt);
    EXPECT_EQ(e.status, MonitorStatus::waiting);
    // The side that can be read is still reported: the constant 100 appears although the condition
    // is undecided.
    EXPECT_EQ(e.condition_values[0], (MonitorConditionValues{std::nullopt, 100.0}));

    e = evaluate_monitor_conditions(above_100(), {}, kNow, false);
    EXPECT_EQ(e.status, MonitorStatus::waiting) << "no sample";
    e = evaluate_monitor_conditions(above_100(), {{"a", last_price(101)}}, kNow, false);
    EXPECT_EQ(e.status, MonitorStatus::waiting) << "contract ids are case-sensitive";
    // Without a receive time no age can be computed. The price 101 is then not used, and the
    // status is waiting rather than stale.
    e = evaluate_monitor_conditions(above_100(), {{"A", last_price(101, std::nullopt)}}, kNow,
                                    false);
    EXPECT_EQ(e.status, MonitorStatus::waiting) << "no receive time";
}

TEST(MonitorEvaluation, AgeAgainstTheDataAge) {
    // The limit is inclusive: an age of 60'000 ms passes and 60'001 ms does not. A receive time
    // ahead of now counts as fresh; a plain unsigned subtraction would wrap 5'000 ms ahead to
    // almost 2^64 and call it stale. An old sample that also lacks the field reports stale, so age
    // is the reason that wins.
    const struct {
        const char* name;
        MarketDataPrice sample;
        MonitorStatus status;
    } cases[] = {
        {"exactly 60,000 ms old", last_price(101, kNow - 60'000), MonitorStatus::triggered},
        {"60,001 ms old", last_price(101, kNow - 60'001), MonitorStatus::stale},
        {"received 5,000 ms after now", last_price(101, kNow + 5'000), MonitorStatus::triggered},
        {"stale beats missing", sample(kNow - 60'001), MonitorStatus::stale},
        {"fresh without the field", sample(kNow), MonitorStatus::waiting},
    };
    for (const auto& c : cases) {
        const auto e = evaluate_monitor_conditions(above_100(), {{"A", c.sample}}, kNow, false);
        EXPECT_EQ(e.status, c.status) << c.name;
        // A stale sample's number is withheld from the reported values, although the sample still
        // holds 101 in one of these cases.
        if (c.status == MonitorStatus::stale) {
            EXPECT_EQ(e.condition_values[0].left_value, std::nullopt) << c.name;
        }
    }
    // The whole 3600 s limit in milliseconds, at the far end of the clock.
    auto r = above_100();
    r.stale_after_seconds = 3600;
    // The age is exactly the limit, so the sample is still fresh. The arithmetic has to stay in
    // integers: near 2^64 doubles lie 2048 apart, so the two instants would round to a difference
    // of 3'600'384 ms and look stale.
    const std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(evaluate_monitor_conditions(r, {{"A", last_price(101, end - 3'600'000)}}, end, false)
                  .status,
              MonitorStatus::triggered);
}

TEST(MonitorEvaluation, FieldsReadTheirMemberWhenUsable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The largest value up to which a double holds every whole number. From two53 + 1 on, a count
    // could be rounded and an exact comparison would then lie.
    const std::uint64_t two53 = std::uint64_t{1} << 53;
    // Each member gets a different number, so a field that reads its neighbour's member fails by
    // value.
    auto full = sample();
    full.last_price = 1;
    full.last_price_available = true;
    full.bid_price = 2;
    full.offer_price = 3;
    full.open_interest = 4;
    full.volume = 5;
    full.last_vol = 6;
    full.bid_volume = 7;
    full.offer_volume = 8;
    full.open = 9;
    full.high = 10;
    // The negative low and the zero settlement are ordinary values. A test for "greater than zero"
    // in place of one for presence would wrongly drop both.
    full.low = -11;
    full.settlement = 0;
    full.prev_settlement = 13;
    // These two have no field in the table below. Their numbers occur nowhere else, so a field
    // that took its value from them would show.
    full.close = 99;
    full.change = 98;
    const std::pair<MonitorField, double> fields[] = {
        {MonitorField::last_price, 1},
        {MonitorField::bid_price, 2},
        {MonitorField::offer_price, 3},
        {MonitorField::open_interest, 4},
        {MonitorField::volume, 5},
        {MonitorField::last_volume, 6},
        {MonitorField::bid_volume, 7},
        {MonitorField::offer_volume, 8},
        {MonitorField::open, 9},
        {MonitorField::high, 10},
        {MonitorField::low, -11},
        {MonitorField::settlement, 0},
        {MonitorField::prev_settlement, 13},
    };
    for (const auto& [field, value] : fields)
        EXPECT_EQ(monitor_field_value(field, full), value) << static_cast<int>(field);

    auto edge = sample();
    // 2^53 itself is exact and is returned. One more is refused as missing instead of being
    // rounded back to 9007199254740992.
    edge.volume = two53;
    EXPECT_EQ(monitor_field_value(MonitorField::volume, edge), 9007199254740992.0);
    edge.volume = two53 + 1;
    EXPECT_EQ(monitor_field_value(MonitorField::volume, edge), std::nullopt);
    // Back to a small volume that would be readable, so that only the cleared flag can explain the
    // missing value.
    edge.volume = 5;
    edge.volume_available = false;
    EXPECT_EQ(monitor_field_value(MonitorField::volume, edge), std::nullopt);
    edge.open_interest = two53 + 1;
    EXPECT_EQ(monitor_field_value(MonitorField::open_interest, edge), std::nullopt);
    // Infinity and NaN in a sample count as missing, which leaves a condition undecided instead of
    // comparing with them.
    edge.high = inf;
    edge.low = nan;
    EXPECT_EQ(monitor_field_value(MonitorField::high, edge), std::nullopt);
    EXPECT_EQ(monitor_field_value(MonitorField::low, edge), std::nullopt);
    // The bid price was never set on this sample, so absence reads as no value and not as zero.
    EXPECT_EQ(monitor_field_value(MonitorField::bid_price, edge), std::nullopt);
}

TEST(MonitorEvaluation, ComparisonsAreExact) {
    const double sum = 0.1 + 0.2;
    // In doubles 0.1 + 0.2 is 0.30000000000000004, so eq against 0.3 fails and ne holds; a
    // tolerance would turn both around. The pair 2 and 2 separates gt from gte. Zero and minus
    // zero are equal.
    const struct {
        MonitorComparison comparison;
        double left;
        double right;
        bool holds;
    } cases[] = {
        {MonitorComparison::eq, sum, 0.3, false}, {MonitorComparison::ne, sum, 0.3, true},
        {MonitorComparison::gt, 2, 2, false},     {MonitorComparison::gte, 2, 2, true},
        {MonitorComparison::lt, -1, 0, true},     {MonitorComparison::lte, 0, -0.0, true},
        {MonitorComparison::eq, 0, -0.0, true},
    };
    for (const auto& c : cases) {
        const auto r =
            rule_on("A", MonitorField::last_price, c.comparison, MonitorConstantOperand{c.right});
        EXPECT_EQ(evaluate_monitor_conditions(r, {{"A", last_price(c.left)}}, kNow, false).outcome,
                  c.holds)
            << c.left << " vs " << c.right;
    }
    // A non-finite constant (which validation refuses) is false, not undecided.
    const auto r = rule_on("A", MonitorField::last_price, MonitorComparison::ne,
                           MonitorConstantOperand{std::numeric_limits<double>::quiet_NaN()});
    // Plain floating-point rules make 1 != NaN true. The expected false shows that the constant is
    // checked for being finite before the operator is applied.
    EXPECT_EQ(evaluate_monitor_conditions(r, {{"A", last_price(1)}}, kNow, false).outcome, false);
}

// Conditions scripted by outcome: condition i reads the last price of contract "c<i>", which
// holds 1 (true against ">= 0"), -1 (false), nothing (undecided) or an old 1 (stale).
enum class C { t, f, u, s };

// The two belong together: the rule's contract ids are the keys under which the samples are
// stored.
struct Scripted {
    MonitorRule rule;
    MonitorSamples samples;
};

// Needs at least one outcome, since the first becomes the main condition and the rest are copied
// from begin() + 1. Validation would refuse the longer rules made here, because their further
// conditions watch other contracts than the main one.
Scripted scripted(const std::vector<C>& outcomes, std::vector<MonitorMatchMode> joins,
                  MonitorMatchMode mode = MonitorMatchMode::all) {
    Scripted s;
    std::vector<MonitorCondition> conditions;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // A contract per condition lets each one have its own value and its own age.
        const std::string contract = "c" + std::to_string(i);
        conditions.push_back({MonitorMarketDataOperand{contract, MonitorField::last_price},
                              MonitorComparison::gte, MonitorConstantOperand{0}});
        switch (outcomes[i]) {
            case C::t:
                s.samples.emplace(contract, last_price(1));
                break;
            case C::f:
                s.samples.emplace(contract, last_price(-1));
                break;
            // Nothing is stored for this contract, so the lookup finds no sample.
            case C::u:
                break;
            case C::s:
                // The value 1 would make the condition true if its age were ignored, so a missed
                // age check changes the outcome.
                s.samples.emplace(contract, last_price(1, kNow - 60'001));
                break;
        }
    }
    s.rule =
        rule_on("c0", MonitorField::last_price, MonitorComparison::gte, MonitorConstantOperand{0});
    // Condition 0 is left out here because the rule's own left, comparison and right already state
    // it.
    s.rule.additional_conditions.assign(conditions.begin() + 1, conditions.end());
    // Join i stands between conditions i and i + 1. An empty list makes match_mode link all
    // neighbours.
    s.rule.condition_joins = std::move(joins);
    s.rule.match_mode = mode;
    return s;
}

TEST(MonitorEvaluation, JoinsAndBeforeOr) {
    using M = MonitorMatchMode;
    const auto all = M::all;
    const auto any = M::any;
    // In the four-condition case AND first gives (false and undecided) or (true and true), which
    // is true; OR first would give false and (undecided or true) and true, which is false. In the
    // last case the first group is already false, so only the undecided one keeps the outcome
    // open, yet the stale operand still names the status.
    const struct {
        const char* name;
        std::vector<C> outcomes;
        std::vector<M> joins;
        M mode;
        std::optional<bool> outcome;
        MonitorStatus status;
    } cases[] = {
        {"true and undecided", {C::t, C::u}, {all}, all, std::nullopt, MonitorStatus::waiting},
        {"true and stale", {C::t, C::s}, {all}, all, std::nullopt, MonitorStatus::stale},
        {"true or undecided", {C::t, C::u}, {any}, all, true, MonitorStatus::triggered},
        {"false and stale", {C::f, C::s}, {all}, all, false, MonitorStatus::watching},
        {"false or undecided", {C::f, C::u}, {any}, all, std::nullopt, MonitorStatus::waiting},
        {"(false and undecided) or (true and true)",
         {C::f, C::u, C::t, C::t},
         {all, any, all},
         all,
         true,
         MonitorStatus::triggered},
        {"(true and false) or true, not true and (false or true)",
         {C::t, C::f, C::t},
         {all, any},
         all,
         true,
         MonitorStatus::triggered},
        {"no joins, mode any", {C::f, C::f, C::t}, {}, any, true, MonitorStatus::triggered},
        {"no joins, mode all", {C::t, C::t, C::f}, {}, all, false, MonitorStatus::watching},
        {"the joins win over the mode", {C::t, C::f}, {any}, all, true, MonitorStatus::triggered},
        {"a stale operand whose condition does not matter",
         {C::f, C::s, C::u},
         {all, any},
         all,
         std::nullopt,
         MonitorStatus::stale},
    };
    for (const auto& c : cases) {
        const auto s = scripted(c.outcomes, c.joins, c.mode);
        const auto e = evaluate_monitor_conditions(s.rule, s.samples, kNow, false);
        EXPECT_EQ(e.outcome, c.outcome) << c.name;
        EXPECT_EQ(e.status, c.status) << c.name;
        // Each condition reports its values, even one that could not change the outcome.
        EXPECT_EQ(e.condition_values.size(), c.outcomes.size()) << c.name;
    }
}

TEST(MonitorEvaluation, TwoContractsEachWithItsOwnAge) {
    auto r = rule_on("A", MonitorField::bid_price, MonitorComparison::gt,
                     MonitorMarketDataOperand{"B", MonitorField::offer_price});
    auto a = sample();
    a.bid_price = 5;
    // Only B is past its age. A's bid is therefore still reported, while the missing right side
    // keeps the condition from being decided.
    auto b = sample(kNow - 60'001);
    b.offer_price = 4;
    auto e = evaluate_monitor_conditions(r, {{"A", a}, {"B", b}}, kNow, false);
    EXPECT_EQ(e.status, MonitorStatus::stale);
    EXPECT_EQ(e.condition_values[0], (MonitorConditionValues{5.0, std::nullopt}));
    // Refreshing B alone is enough: the comparison becomes 5 > 4.
    b.latency.backend_received_ms = kNow;
    e = evaluate_monitor_conditions(r, {{"A", a}, {"B", b}}, kNow, false);
    EXPECT_EQ(e.outcome, true);
}

TEST(MonitorEvaluation, FiresOnlyWhenTrueAfterNotTrue) {
    // The caller's record of the last definite outcome, as the monitor state keeps it.
    const std::vector<C> sequence = {C::f, C::t, C::t, C::u, C::t, C::f, C::t};
    std::vector<std::size_t> fired;
    bool was_true = false;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const auto s = scripted({sequence[i]}, {});
        const auto e = evaluate_monitor_conditions(s.rule, s.samples, kNow, was_true);
        if (e.fires) fired.push_back(i);
        // An undecided outcome leaves the record alone. Resetting it to false would make index 4
        // fire after a mere gap in the data.
        if (e.outcome) was_true = *e.outcome;
    }
    EXPECT_EQ(fired, (std::vector<std::size_t>{1, 6}));
}

// The outcome by the rule's definition: groups of "all" neighbours, joined by "any", each
// undecided only where the other values cannot decide it.
std::optional<bool> brute_force(const std::vector<C>& outcomes,
                                const std::vector<MonitorMatchMode>& joins, MonitorMatchMode mode) {
    // Starts with one group so that back() is valid for the first outcome.
    std::vector<std::vector<C>> groups(1);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (i > 0) {
            // Uses the mode where no join is given, as the evaluation does for a rule without
            // joins.
            const auto join = i - 1 < joins.size() ? joins[i - 1] : mode;
            if (join == MonitorMatchMode::any) groups.emplace_back();
        }
        groups.back().push_back(outcomes[i]);
    }
    bool any_undecided_group = false;
    for (const auto& g : groups) {
        bool has_false = false;
        bool has_undecided = false;
        for (const C c : g) {
            has_false = has_false || c == C::f;
            // For the outcome stale is the same as undecided; the two differ only in the status.
            has_undecided = has_undecided || c == C::u || c == C::s;
        }
        // One group that is wholly true settles the rule, whatever the groups after it hold.
        if (!has_false && !has_undecided) return true;
        // A group with a false in it is false even beside an undecided value, so it cannot keep
        // the rule open.
        any_undecided_group = any_undecided_group || (!has_false && has_undecided);
    }
    if (any_undecided_group) return std::nullopt;
    return false;
}

TEST(MonitorEvaluation, AgreesWithTheDefinitionOnRandomRules) {
    // The fixed seed repeats the same rules on each run, so a reported round number can be found
    // again. Adding or reordering draws changes all the later rounds.
    std::mt19937 random(20261230);
    for (int round = 0; round < 2000; ++round) {
        // One to 16 conditions, the main one and up to 15 further ones, which is as many as
        // validation allows.
        const std::size_t n = 1 + random() % 16;
        std::vector<C> outcomes;
        for (std::size_t i = 0; i < n; ++i) outcomes.push_back(static_cast<C>(random() % 4));
        std::vector<MonitorMatchMode> joins;
        // About half of the rounds keep the joins empty, so both the joins and the fallback to the
        // mode are tried.
        if (random() % 2)
            for (std::size_t i = 1; i < n; ++i)
                joins.push_back(static_cast<MonitorMatchMode>(random() % 2));
        const auto mode = static_cast<MonitorMatchMode>(random() % 2);
        const auto s = scripted(outcomes, joins, mode);
        const auto e = evaluate_monitor_conditions(s.rule, s.samples, kNow, false);
        const auto expected = brute_force(outcomes, joins, mode);
        ASSERT_EQ(e.outcome, expected) << "round " << round;
        bool stale = false;
        for (const C c : outcomes) stale = stale || c == C::s;
        // An empty optional equals neither true nor false, so undecided outcomes reach the last
        // two choices, where one stale operand anywhere is enough for stale.
        const MonitorStatus status = expected == true    ? MonitorStatus::triggered
                                     : expected == false ? MonitorStatus::watching
                                     : stale             ? MonitorStatus::stale
                                                         : MonitorStatus::waiting;
        ASSERT_EQ(e.status, status) << "round " << round;
    }
}

}  // namespace
