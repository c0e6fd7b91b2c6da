// The monitoring state over hand-made price samples and a hand-driven clock: which samples it
// takes, how a route change and the periodic pass re-evaluate, when a rule fires, the pending queue
// and its limit, the alert window and the active alerts, acknowledgements, stops, pruning, rule
// edits prepared and committed, snapshots, and which operation raises which revision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "monitor_state_peer.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace monitor_state_alerts_test {
namespace {

using namespace ozmira_halvo::domain::monitoring;
using ozmira_halvo::dtos::monitoring::MonitorAcknowledgeMutation;
using ozmira_halvo::dtos::monitoring::MonitorDeleteMutation;
using ozmira_halvo::dtos::monitoring::MonitorMutation;
using ozmira_halvo::dtos::monitoring::MonitorSaveMutation;
using ozmira_halvo::dtos::monitoring::MonitorSnapshot;
using ozmira_halvo::dtos::monitoring::MonitorStopAlertsMutation;
using ozmira_halvo::state::monitoring::AlertHistoryWindow;
using ozmira_halvo::state::monitoring::kMonitorPendingAlertLimit;
using ozmira_halvo::state::monitoring::MonitorState;
using ozmira_halvo::state::monitoring::MonitorStateTestPeer;
using ozmira_halvo::state::monitoring::PendingMonitorAlert;
using ozmira_halvo::state::monitoring::SessionIdentity;
using ozmira_shared::nats::nats_payload::MarketDataPrice;

// Start of the hand-driven clock, in milliseconds. It is far below 2^53, so turning it into a
// double for an alert's time loses nothing and can be compared exactly.
constexpr std::uint64_t kT0 = 1'766'000'000'000;
// 24 * 60 * 60 * 1000.
constexpr std::uint64_t kDayMs = 86'400'000;
// The first two identities share the user name and differ in the second value, which lets the
// tests tell rules about one sign-in from rules about one user.
const SessionIdentity kBob{"bob", "s1"};
const SessionIdentity kBobAgain{"bob", "s2"};
const SessionIdentity kCarol{"carol", "c1"};
const std::string kRoute = "7:3";

// The basic rule: the last price of `contract` greater than `threshold`, with data allowed to be
// 60 seconds old. Tests that step the clock rely on that 60.
MonitorRule above(const std::string& id, const std::string& contract, double threshold,
                  bool enabled = true) {
    MonitorRule r;
    r.id = id;
    r.name = "rule " + id;
    r.enabled = enabled;
    r.left = MonitorMarketDataOperand{contract, MonitorField::last_price};
    r.comparison = MonitorComparison::gt;
    r.right = MonitorConstantOperand{threshold};
    r.stale_after_seconds = 60;
    return r;
}

// Compares the last prices of two contracts. The threshold of 0 passed to `above` is a filler, as
// the constant on the right is replaced.
MonitorRule spread(const std::string& id, const std::string& left, const std::string& right) {
    auto r = above(id, left, 0);
    r.right = MonitorMarketDataOperand{right, MonitorField::last_price};
    return r;
}

// A spread tied to a strategy. It starts out unverified, so it is left out of the evaluable rules
// until the test peer verifies it. The path and "G" are what a scheduled removal is matched
// against.
MonitorRule linked(const std::string& id, const std::string& left, const std::string& right) {
    auto r = spread(id, left, right);
    r.strategy = MonitorStrategy{"STRATEGY\\S\\1", "G", std::nullopt, std::nullopt};
    return r;
}

// Bob's state with `rules`, hydrated and on route `kRoute` unless asked otherwise.
struct Desk {
    // Binding comes first because hydration needs the generation it returns. The check is an
    // EXPECT since a fatal assertion returns from the function, which a constructor does not
    // allow.
    explicit Desk(std::vector<MonitorRule> rules, bool hydrate = true, bool route = true) {
        generation = state.bind_session(kBob);
        if (hydrate) {
            EXPECT_TRUE(state.hydrate_rules(generation, std::move(rules)));
        }
        if (route) state.set_market_data_route(kRoute, now);
    }

    // A tick of `contract` received now, its chart sequence one above the last.
    void tick(const std::string& contract, std::optional<double> last) {
        // The counter starts at 100, so the first tick carries 101. Tests that send a low number
        // such as 1 by hand can count on it being older than these.
        tick_at(contract, last, ++chart_sequence);
    }
    // Without `last` the sample is still delivered, marked as having no price; that is how a test
    // makes a rule undecided. The defaults stand for the bound session on its own route.
    void tick_at(const std::string& contract, std::optional<double> last,
                 std::optional<std::uint64_t> sequence, const SessionIdentity& who = kBob,
                 const std::string& route = kRoute) {
        MarketDataPrice p;
        p.contract_id = contract;
        if (last) {
            p.last_price = *last;
            p.last_price_available = true;
        }
        // Received and applied at the same instant, so a sample has age 0 on arrival and grows
        // older only when a test moves `now`.
        p.latency.backend_received_ms = now;
        p.latency.chart_sequence = sequence;
        state.apply_market_data_sample(who, route, p, now);
    }

    // Empty means no sample is held for the contract. Whether the held price is available is not
    // looked at.
    std::optional<double> latest(const std::string& contract) const {
        const auto sample = state.latest_market_data_sample(contract);
        if (!sample) return std::nullopt;
        return sample->last_price;
    }

    // Hands out a reference into the state's own entries, so read it before the next operation
    // that may replace the rows. An unknown id is recorded as a failure and the first row stands
    // in.
    const ozmira_halvo::dtos::monitoring::MonitorRow& row(const std::string& id) {
        for (const auto& r : MonitorStateTestPeer::entries(state))
            if (r.rule.id == id) return r;
        ADD_FAILURE() << "no row " << id;
        return MonitorStateTestPeer::entries(state).front();
    }

    // Fires and writes one alert of the rule above 100 on `contract`; answers it.
    MonitorAlert fire_and_publish(const std::string& contract) {
        // The 0 makes the rule false and so arms it again, and 101 makes it true. That is why the
        // helper can be called repeatedly. It suits rules whose threshold lies from 0 up to below
        // 101.
        tick(contract, 0);
        tick(contract, 101);
        // Copying leaves the alerts queued; publishing each copy is what takes it off the queue.
        // Alerts that were already waiting in the same batch are published too, and the answer is
        // the last of them.
        auto copies = state.copy_pending_alerts();
        EXPECT_FALSE(copies.empty());
        for (const auto& copy : copies) state.publish_pending_alert(copy);
        return copies.back().alert;
    }

    MonitorState state;
    // Time stands still unless a test adds to it.
    std::uint64_t now = kT0;
    std::uint64_t chart_sequence = 100;
    std::uint64_t generation = 0;
};

// An alert as the history would hand it back, under the fixed rule id "h". The time is a double so
// that pruning can also be given NaN and infinity.
MonitorAlert stored_alert(const std::string& id, double at_ms, const std::string& contract = "A") {
    MonitorAlert a;
    a.id = id;
    a.condition = above("h", contract, 1);
    a.rule_id = a.condition.id;
    a.rule_name = a.condition.name;
    a.triggered_at_ms = at_ms;
    return a;
}

// Each case gets a fresh desk, runs its ticks and compares the price left in the state. An empty
// expectation means that every tick of the case was dropped.
TEST(MonitorStateSamples, ASampleIsTakenOnlyWhenEveryCheckHolds) {
    const struct {
        const char* name;
        std::vector<MonitorRule> rules;
        bool hydrate;
        bool route;
        // A function instead of a list of prices, because some cases change the route or run the
        // periodic pass between two ticks.
        std::function<void(Desk&)> ticks;
        const char* contract;
        std::optional<double> stored;
    } cases[] = {
        {"a monitored contract",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) { d.tick("A", 7); },
         "A",
         7.0},
        {"a contract no rule reads",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) { d.tick("Z", 7); },
         "Z",
         std::nullopt},
        {"a contract only a disabled rule reads",
         {above("r", "B", 100, false)},
         true,
         true,
         [](Desk& d) { d.tick("B", 7); },
         "B",
         std::nullopt},
        {"an unverified strategy rule still takes samples",
         {linked("s", "L1", "L2")},
         true,
         true,
         [](Desk& d) { d.tick("L1", 7); },
         "L1",
         7.0},
        {"the same chart sequence twice",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) {
             // The sequence has to rise. The second sample repeats 5, so its price 2 is dropped
             // and 1 stays.
             d.tick_at("A", 1, 5);
             d.tick_at("A", 2, 5);
         },
         "A",
         1.0},
        {"a greater chart sequence",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) {
             // 6 is above 5, so the second price replaces the first.
             d.tick_at("A", 1, 5);
             d.tick_at("A", 2, 6);
         },
         "A",
         2.0},
        {"a smaller chart sequence",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) {
             // 4 is below 5: a late sample must not overwrite a newer one.
             d.tick_at("A", 1, 5);
             d.tick_at("A", 2, 4);
         },
         "A",
         1.0},
        {"two samples without a chart sequence",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) {
             // Without a sequence nothing shows that the second sample is newer, so the first is
             // kept until the samples are cleared.
             d.tick_at("A", 1, std::nullopt);
             d.tick_at("A", 2, std::nullopt);
         },
         "A",
         1.0},
        {"without a sequence after a route change",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) {
             // Changing the route clears what was held, so a sample without a sequence is a first
             // one again. It has to carry the new key, or the route check would drop it.
             d.tick_at("A", 1, std::nullopt);
             d.state.set_market_data_route("8:3", d.now);
             d.tick_at("A", 2, std::nullopt, kBob, "8:3");
         },
         "A",
         2.0},
        {"without a sequence after a pass with no route",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) {
             // A pass told that there is no route clears the samples but not the route key: the
             // second tick still uses the old key and is taken without the route being set again.
             d.tick_at("A", 1, std::nullopt);
             d.state.evaluate_stale(d.now, false);
             d.tick_at("A", 2, std::nullopt);
         },
         "A",
         2.0},
        {"another route key",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) { d.tick_at("A", 7, 1, kBob, "7:4"); },
         "A",
         std::nullopt},
        {"another sign-in of the same user",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) { d.tick_at("A", 7, 1, kBobAgain); },
         "A",
         std::nullopt},
        {"another user",
         {above("r", "A", 100)},
         true,
         true,
         [](Desk& d) { d.tick_at("A", 7, 1, kCarol); },
         "A",
         std::nullopt},
        {"before hydration",
         {above("r", "A", 100)},
         false,
         true,
         [](Desk& d) { d.tick("A", 7); },
         "A",
         std::nullopt},
        {"no route yet",
         {above("r", "A", 100)},
         true,
         false,
         [](Desk& d) { d.tick("A", 7); },
         "A",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d(c.rules, c.hydrate, c.route);
        c.ticks(d);
        EXPECT_EQ(d.latest(c.contract), c.stored);
        // A fence left behind by a dropped sample could hold back the first valid one, so the
        // refusals must leave no trace in that record either.
        if (!c.stored) {
            EXPECT_FALSE(MonitorStateTestPeer::has_fence(d.state, c.contract))
                << "a dropped sample leaves no fence";
        }
    }
}

// Follows one rule through its states: triggered, waiting after a route change, watching on a new
// price, stale by age, and waiting again once the route is gone.
TEST(MonitorStateSamples, ARouteChangeStartsOverAndThePeriodicPassAgesTheRows) {
    Desk d({above("r", "A", 100)});
    d.tick("A", 101);
    EXPECT_EQ(d.row("r").status, MonitorStatus::triggered);
    EXPECT_EQ(d.row("r").left_value, 101.0);

    const auto before = d.state.current_snapshot();
    // The later time is deliberate: with the same key not even a new clock value may cause an
    // evaluation or raise a revision.
    d.state.set_market_data_route(kRoute, d.now + 1000);
    EXPECT_EQ(d.state.current_snapshot(), before) << "the same key does nothing at all";

    // Clearing and re-evaluating happen within this call, with no tick needed. The left side loses
    // its value, while the constant 100 on the right is still shown, and the revision goes up by
    // one.
    d.state.set_market_data_route("7:4", d.now);
    EXPECT_EQ(d.latest("A"), std::nullopt);
    EXPECT_EQ(d.row("r").status, MonitorStatus::waiting) << "re-evaluated at once";
    EXPECT_EQ(d.row("r").left_value, std::nullopt);
    EXPECT_EQ(d.row("r").right_value, 100.0);
    EXPECT_EQ(d.state.current_snapshot().revision, before.revision + 1);

    // Sequence 1 is far below the 101 sent on the old route. It is accepted because the route
    // change dropped the old fence as well.
    d.tick_at("A", 50, 1, kBob, "7:4");
    EXPECT_EQ(d.row("r").status, MonitorStatus::watching);
    // 60 seconds are 60,000 ms. At exactly that age the sample still counts as fresh; one
    // millisecond more makes the row stale.
    d.now += 60'000;
    d.state.evaluate_stale(d.now, true);
    EXPECT_EQ(d.row("r").status, MonitorStatus::watching) << "exactly the data age is fresh";
    d.now += 1;
    d.state.evaluate_stale(d.now, true);
    EXPECT_EQ(d.row("r").status, MonitorStatus::stale);
    // Without a route the row goes to waiting, not stale, since there is no sample left whose age
    // could be judged.
    d.state.evaluate_stale(d.now, false);
    EXPECT_EQ(d.row("r").status, MonitorStatus::waiting) << "no route: the samples are gone";
    EXPECT_EQ(d.latest("A"), std::nullopt);
}

TEST(MonitorStateSamples, MonitoredContractsAreTheEvaluableRulesMainContracts) {
    // Contract "B" is read by two rules, "C" by a disabled one, and L1 and L2 by a strategy rule
    // that is not verified yet. The list below has to treat each of these differently.
    Desk d({spread("r1", "a", "B"), above("r2", "C", 100, false), linked("s", "L2", "L1"),
            above("r3", "B", 5)});
    // Order is by byte value, so the capital "B" comes before the small "a". "B" appears once
    // although r1 and r3 both read it.
    EXPECT_EQ(d.state.monitored_contract_ids(), (std::vector<std::string>{"B", "a"}))
        << "byte order, once each, no constants, no disabled or unverified strategy rule";
    // Verifying the strategy rule makes it evaluable, which adds both of its legs; "L" still sorts
    // before "a".
    MonitorStateTestPeer::verify(d.state, "s");
    EXPECT_EQ(d.state.monitored_contract_ids(), (std::vector<std::string>{"B", "L1", "L2", "a"}));

    EXPECT_TRUE(d.state.is_contract_monitored("a"));
    EXPECT_TRUE(d.state.is_contract_monitored("L1")) << "the strategy state is not considered";
    EXPECT_FALSE(d.state.is_contract_monitored("C"));
    EXPECT_FALSE(d.state.is_contract_monitored("A")) << "byte for byte";

    // Bound but never hydrated: there are no rules yet, so nothing is monitored.
    MonitorState unhydrated;
    (void)unhydrated.bind_session(kBob);
    EXPECT_FALSE(unhydrated.is_contract_monitored("a"));
}

// The per-tick check is one look-up in a set the rule replacements keep; it answers as a scan of
// the rules would.
TEST(MonitorStateSamples, TheMonitoredCheckAnswersAsAScanOfTheRules) {
    // A fixed seed, so that a failing round can be run again and found by the round number in the
    // message.
    std::mt19937 random(20261230);
    const std::vector<std::string> contracts = {"A", "B", "C", "D", "E", "F"};
    const auto pick = [&] { return contracts[random() % contracts.size()]; };
    for (int round = 0; round < 50; ++round) {
        std::vector<MonitorRule> rules;
        // From 0 to 5 rules, so the empty list is covered as well.
        const int count = static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            auto r = random() % 2 ? spread("r" + std::to_string(i), pick(), pick())
                                  : above("r" + std::to_string(i), pick(), 1);
            // About one rule in three is disabled and, independently, one in four has a strategy.
            // Only the first may change the answer.
            r.enabled = random() % 3 != 0;
            if (random() % 4 == 0) r.strategy = MonitorStrategy{"STRATEGY\\S\\1", "G", {}, {}};
            rules.push_back(r);
        }
        // The rules enter here by hydration, the first of the two ways that fill the set.
        Desk d(rules);
        // Then replaced through an edit, to cover the other place the set is rebuilt.
        auto edited = rules;
        // Switching the first rule on or off can add contracts to the set or take them away, so a
        // set left over from hydration would give wrong answers in some rounds.
        if (!edited.empty()) edited.front().enabled = !edited.front().enabled;
        // A commit is accepted only with the current config revision, so it is read right before
        // the call.
        ASSERT_TRUE(
            d.state.commit_rules(d.generation, d.state.current_snapshot().config_revision, edited));
        for (const auto& contract : contracts) {
            bool scanned = false;
            // The expected answer, worked out from the edited rules alone: an enabled rule with
            // this contract on either side. Constants give no pointer and are skipped, and the
            // strategy is not looked at.
            for (const auto& r : edited)
                for (const auto* operand : {&r.left, &r.right})
                    if (const auto* md = std::get_if<MonitorMarketDataOperand>(operand))
                        scanned = scanned || (r.enabled && md->contract_id == contract);
            EXPECT_EQ(d.state.is_contract_monitored(contract), scanned) << round << contract;
        }
    }
}

// An alert marks the change to true, not the state of being true. Nothing is published here, so
// the pending count is the number of times the rule has fired so far.
TEST(MonitorStateAlerts, ARuleFiresWhenItBecomesTrue) {
    Desk d({above("r", "A", 100)});
    // The very first tick is already true and fires, as no earlier outcome is needed. The last
    // steps show that an undecided tick keeps a false outcome too: 98 is false, the next has no
    // price, and 106 fires.
    const struct {
        std::optional<double> last;  // none: the price is not available (undecided)
        std::size_t pending;
    } steps[] = {
        {101, 1},          {102, 1}, {103, 1},  // true over many ticks: once
        {std::nullopt, 1}, {104, 1},            // undecided does not re-arm
        {99, 1},           {105, 2},            // false does
        {std::nullopt, 2}, {98, 2},  {std::nullopt, 2}, {106, 3},
    };
    int step = 0;
    for (const auto& s : steps) {
        d.tick("A", s.last);
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(d.state), s.pending) << "step " << step++;
    }

    const auto pending = d.state.copy_pending_alerts();
    ASSERT_EQ(pending.size(), 3u);
    const auto& first = pending.front();
    // The form of a random version 4 UUID in lower case: the third group starts with 4, the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        first.alert.id,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first.alert.id;
    EXPECT_NE(pending[0].alert.id, pending[1].alert.id);
    EXPECT_EQ(first.alert.rule_id, "r");
    EXPECT_EQ(first.alert.rule_name, "rule r");
    // The alert carries the whole rule and not just its id, so it can still be read after the rule
    // has been edited or deleted.
    EXPECT_EQ(first.alert.condition, above("r", "A", 100));
    EXPECT_EQ(first.alert.triggered_at_ms, static_cast<double>(kT0));
    EXPECT_EQ(first.alert.left_value, 101.0);
    EXPECT_EQ(first.alert.right_value, 100.0);
    EXPECT_EQ(first.alert.condition_values, (std::vector<MonitorConditionValues>{{101.0, 100.0}}));
    EXPECT_FALSE(first.alert.acknowledged);
    // The owner is the user name without the sign-in, while the generation names the one binding
    // it fired under. Publishing needs both to decide where the alert belongs.
    EXPECT_EQ(first.owner, "bob");
    EXPECT_EQ(first.generation, d.generation);
    EXPECT_TRUE(first.activates);
    // Whatever fires has to pass the check for stored records.
    EXPECT_TRUE(validate_alert_record(first.alert)) << "a storable record";
}

TEST(MonitorStateAlerts, AnAlertOfThreeConditionsKeepsEachConditionsValues) {
    auto rule = above("r", "A", 100);
    rule.additional_conditions = {{MonitorMarketDataOperand{"A", MonitorField::last_price},
                                   MonitorComparison::gt, MonitorConstantOperand{50}},
                                  {MonitorMarketDataOperand{"A", MonitorField::last_price},
                                   MonitorComparison::lt, MonitorConstantOperand{1000}}};
    Desk d({rule});
    // At 0 the third condition alone holds and nothing fires. At 101 all three hold, which gives
    // the single alert.
    d.tick("A", 0);
    d.tick("A", 101);
    const auto pending = d.state.copy_pending_alerts();
    ASSERT_EQ(pending.size(), 1u);
    const auto& alert = pending.front().alert;
    // The rule's own condition comes first, then the additional ones in their order. The alert's
    // left and right values repeat the first pair.
    EXPECT_EQ(alert.condition_values, (std::vector<MonitorConditionValues>{
                                          {101.0, 100.0}, {101.0, 50.0}, {101.0, 1000.0}}));
    EXPECT_EQ(alert.left_value, 101.0);
    EXPECT_EQ(alert.right_value, 100.0);
    EXPECT_EQ(alert.condition, rule);
}

TEST(MonitorStateAlerts, AFullQueueStopsThePassAndTheState) {
    // Both rules fire on every rise above 100, so 512 rises fill the queue.
    Desk d({above("first", "A", 100), above("second", "A", 50)});
    // Two alerts for each rise make 1024 in all, which the assertion after the loop compares with
    // the limit.
    for (int i = 0; i < 512; ++i) {
        d.tick("A", 0);
        d.tick("A", 101);
    }
    ASSERT_EQ(MonitorStateTestPeer::pending_alerts(d.state), kMonitorPendingAlertLimit);
    // Makes both rules false so that the next rise would fire again. The state is still ready
    // here: a full queue does no harm until another alert needs a place.
    d.tick("A", 0);
    const auto before = d.state.current_snapshot();
    ASSERT_TRUE(before.ready);

    // The first rule fires, finds no place and ends the pass, so the second rule is not evaluated.
    // The state is no longer ready, which raises the revision once.
    d.tick("A", 101);
    const auto after = d.state.current_snapshot();
    EXPECT_FALSE(after.ready);
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_EQ(after.rows, before.rows)
        << "the firing rule and the rules after it stay as they were";
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(d.state), kMonitorPendingAlertLimit);
    // The outcome stays false, so the alert that found no place is not recorded as fired.
    EXPECT_EQ(MonitorStateTestPeer::last_outcome(d.state, "first"), false);

    // Not ready: no samples, no edits; the queue still drains.
    EXPECT_FALSE(d.state.is_contract_monitored("A"));
    d.tick("A", 7);
    // The 101 was stored before the evaluation stopped, and the 7 is refused because the state is
    // not ready.
    EXPECT_EQ(d.latest("A"), 101.0);
    // The revision passed is the current one, so this refusal comes from readiness alone.
    EXPECT_EQ(d.state.prepare_rule_mutation(after.config_revision, MonitorDeleteMutation{"first"})
                  .error()
                  .error_code,
              "MN0003");
    // One call copies at most 32 alerts, so 1024 go down to 992. Publishing has to work while the
    // state is not ready, or the queue could never empty.
    for (const auto& copy : d.state.copy_pending_alerts()) d.state.publish_pending_alert(copy);
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(d.state), kMonitorPendingAlertLimit - 32);
    // A new hydration makes it ready again.
    EXPECT_TRUE(d.state.hydrate_rules(d.generation, {above("first", "A", 100)}));
    EXPECT_TRUE(d.state.is_contract_monitored("A"));
}

TEST(MonitorStateAlerts, WrittenAlertsJoinTheWindowAndBecomeActive) {
    {
        Desk d({above("r", "A", 100)});
        // The helper returns the copy that was handed out for writing, so the comparisons below
        // show that the same record reaches both the window and the active alerts.
        const auto alert = d.fire_and_publish("A");
        const auto snapshot = d.state.current_snapshot();
        ASSERT_EQ(snapshot.alerts.size(), 1u);
        EXPECT_EQ(snapshot.alerts[0], alert);
        EXPECT_EQ(snapshot.active_alerts, (std::vector<MonitorAlert>{alert}));
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(d.state), 0u);
        // A newer alert of the same rule replaces it as the active one.
        const auto newer = d.fire_and_publish("A");
        // A rule has one active alert at most, while the window keeps both.
        EXPECT_EQ(d.state.current_snapshot().active_alerts, (std::vector<MonitorAlert>{newer}));
        EXPECT_EQ(d.state.current_snapshot().alerts.size(), 2u);
        // Publishing what is no longer queued does nothing.
        const auto revision = d.state.current_snapshot().revision;
        // The alert is looked up in the queue first. It left the queue when it was written, so a
        // second publish adds no duplicate and raises no revision.
        d.state.publish_pending_alert(PendingMonitorAlert{alert, "bob", d.generation, true});
        EXPECT_EQ(d.state.current_snapshot().revision, revision);
    }
    {
        Desk d({above("r", "A", 100)});  // acknowledged while being written
        d.tick("A", 101);
        // The copy is taken before the acknowledgement and still says it is not acknowledged.
        // Publishing must go by the queued entry, otherwise an alert the user has already dealt
        // with would become active.
        const auto copy = d.state.copy_pending_alerts().at(0);
        d.state.acknowledge_alert(copy.alert.id);
        d.state.publish_pending_alert(copy);
        const auto snapshot = d.state.current_snapshot();
        ASSERT_EQ(snapshot.alerts.size(), 1u);
        EXPECT_TRUE(snapshot.alerts[0].acknowledged);
        EXPECT_TRUE(snapshot.active_alerts.empty());
    }
    {
        Desk d({above("r", "A", 100)});  // the batch is the first 32, front first
        // 40 rises against a batch of 32 leave 8 for the second call.
        for (int i = 0; i < 40; ++i) {
            d.tick("A", 0);
            d.tick("A", 101);
        }
        const auto all = MonitorStateTestPeer::pending_alerts(d.state);
        const auto batch = d.state.copy_pending_alerts();
        ASSERT_EQ(all, 40u);
        ASSERT_EQ(batch.size(), 32u);
        for (const auto& copy : batch) d.state.publish_pending_alert(copy);
        const auto rest = d.state.copy_pending_alerts();
        ASSERT_EQ(rest.size(), 8u);
        EXPECT_GT(rest.front().alert.id.size(), 0u);
        // The window runs from oldest to newest, so the last one published stands at the end.
        EXPECT_EQ(d.state.current_snapshot().alerts.back(), batch.back().alert);
    }
}

// The alert is copied for writing, then the session ends, and the write is reported under a new
// binding. Both cases differ only in who signs in next.
TEST(MonitorStateAlerts, AnAlertWrittenAfterASignOutStaysInItsOwnersHistory) {
    const struct {
        const char* name;
        SessionIdentity next;
        bool raised;
    } cases[] = {
        {"the same user back", kBobAgain, true},
        {"another user", kCarol, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d({above("r", "A", 100)});
        d.tick("A", 101);
        const auto copy = d.state.copy_pending_alerts().at(0);
        d.state.reset();
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(d.state), 1u) << "a reset keeps it";
        const auto generation = d.state.bind_session(c.next);
        // The new session gets the same rule, so a missing active alert below comes from the old
        // binding and not from a missing rule.
        ASSERT_TRUE(d.state.hydrate_rules(generation, {above("r", "A", 100)}));
        const auto before = d.state.current_snapshot();
        d.state.publish_pending_alert(copy);
        const auto after = d.state.current_snapshot();
        EXPECT_TRUE(after.alerts.empty());
        EXPECT_TRUE(after.active_alerts.empty());
        // The alert enters neither list in both cases. If its owner is the one signed in again,
        // both revisions still rise, which tells readers that the stored history has changed;
        // another user sees no change at all.
        EXPECT_EQ(after.revision, before.revision + (c.raised ? 1 : 0));
        EXPECT_EQ(after.history_revision, before.history_revision + (c.raised ? 1 : 0));
        EXPECT_EQ(MonitorStateTestPeer::pending_alerts(d.state), 0u);
    }
}

TEST(MonitorStateAlerts, AcknowledgementsAndStops) {
    // Alerts of rules on A and on B, one of each written and active, one more of each pending.
    const auto prepared = [] {
        // Held by pointer, so a desk can be returned from the lambda without having to be movable.
        auto d = std::make_unique<Desk>(std::vector{above("a", "A", 100), above("b", "B", 100)});
        d->fire_and_publish("A");
        d->fire_and_publish("B");
        // The rules have just fired, so they must fall to 0 before they can fire again. These
        // alerts are not published and stay pending.
        d->tick("A", 0);
        d->tick("A", 101);
        d->tick("B", 0);
        d->tick("B", 101);
        return d;
    };
    // Rule ids are enough here, because the window holds one alert of each rule.
    const auto acknowledged = [](const std::vector<MonitorAlert>& alerts) {
        std::set<std::string> rules;
        for (const auto& a : alerts)
            if (a.acknowledged) rules.insert(a.rule_id);
        return rules;
    };
    const struct {
        const char* name;
        std::optional<std::string> contract;
        std::set<std::string> stopped;
    } stops[] = {
        {"every alert", std::nullopt, {"a", "b"}},
        {"the alerts of one contract", "A", {"a"}},
        {"a contract nothing concerns", "Z", {}},
    };
    for (const auto& c : stops) {
        SCOPED_TRACE(c.name);
        auto d = prepared();
        const auto before = d->state.current_snapshot();
        ASSERT_TRUE(d->state.stop_alerts(c.contract));
        const auto after = d->state.current_snapshot();
        EXPECT_EQ(acknowledged(after.alerts), c.stopped);
        std::set<std::string> active;
        for (const auto& a : after.active_alerts) active.insert(a.rule_id);
        for (const auto& id : c.stopped) EXPECT_FALSE(active.contains(id));
        // Both rules start with an active alert, so whatever was not stopped must still be there:
        // 2 - 1 = 1 for contract "A".
        EXPECT_EQ(active.size(), 2 - c.stopped.size());
        std::set<std::string> queued;
        // A stop also reaches alerts still waiting to be written: they are marked acknowledged and
        // no longer activate, so publishing them later does not bring the alert back.
        for (const auto& p : d->state.copy_pending_alerts())
            if (p.alert.acknowledged && !p.activates) queued.insert(p.alert.rule_id);
        EXPECT_EQ(queued, c.stopped);
        // Both revisions rise by one for each accepted stop, even for "Z", where no alert changed.
        EXPECT_EQ(after.revision, before.revision + 1);
        EXPECT_EQ(after.history_revision, before.history_revision + 1);
    }
    // One character over the limit of 256, a blank at either end, and an empty name. A refusal
    // leaves the whole snapshot equal, revisions included.
    for (const std::string& refused :
         {std::string(257, 'A'), std::string(" A"), std::string("A "), std::string("")}) {
        auto d = prepared();
        const auto before = d->state.current_snapshot();
        EXPECT_EQ(d->state.stop_alerts(refused).error().error_code, "MN0001") << refused.size();
        EXPECT_EQ(d->state.current_snapshot(), before);
    }
    EXPECT_TRUE(prepared()->state.stop_alerts(std::string(256, 'A'))) << "at the limit";

    auto d = prepared();
    const auto active = d->state.current_snapshot().active_alerts;
    const auto before = d->state.current_snapshot();
    // An id that matches nothing is no error. It still raises both revisions but leaves the active
    // alerts alone.
    d->state.acknowledge_alert("no-such-alert");
    EXPECT_EQ(d->state.current_snapshot().revision, before.revision + 1);
    EXPECT_EQ(d->state.current_snapshot().history_revision, before.history_revision + 1);
    EXPECT_EQ(d->state.current_snapshot().active_alerts, active);
    // Refers to the list copied above, not to the state, so the id stays readable after the
    // acknowledgement has taken the alert off the active list.
    const auto& one = active.front();
    d->state.acknowledge_alert(one.id);
    const auto after = d->state.current_snapshot();
    EXPECT_EQ(after.active_alerts.size(), 1u);
    EXPECT_NE(after.active_alerts.front().id, one.id);
    for (const auto& a : after.alerts) EXPECT_EQ(a.acknowledged, a.id == one.id);
}

TEST(MonitorStateAlerts, TheWindowKeepsTheNewestAndPrunesByRetention) {
    Desk d({above("r", "A", 100)});
    std::vector<MonitorAlert> newest_first;
    // Runs from a250 down to a1, the newest first, which is the order in which loading expects the
    // history.
    for (int i = 250; i > 0; --i)
        newest_first.push_back(stored_alert("a" + std::to_string(i), static_cast<double>(i)));
    ASSERT_TRUE(d.state.load_history(d.generation, newest_first, 7));
    auto snapshot = d.state.current_snapshot();
    // Of 250 alerts the newest 200 stay, a51 to a250. The window turns the order round, so the
    // oldest kept one is at the front.
    ASSERT_EQ(snapshot.alerts.size(), 200u);
    EXPECT_EQ(snapshot.alerts.front().id, "a51");
    EXPECT_EQ(snapshot.alerts.back().id, "a250");
    EXPECT_EQ(snapshot.retention_days, 7);
    EXPECT_FALSE(d.state.load_history(d.generation + 1, {}, 9)) << "another binding's";

    const std::uint64_t now = kT0;
    // The edge alert is exactly 30 days old, and "old" is one day past that. The two times that
    // are not finite numbers cannot be placed against a cutoff.
    ASSERT_TRUE(d.state.load_history(d.generation,
                                     {stored_alert("fresh", static_cast<double>(now)),
                                      stored_alert("edge", static_cast<double>(now - 30 * kDayMs)),
                                      stored_alert("nan", std::nan("")),
                                      stored_alert("old", static_cast<double>(now - 31 * kDayMs)),
                                      stored_alert("inf", std::numeric_limits<double>::infinity())},
                                     30));
    auto before = d.state.current_snapshot();
    d.state.prune_history(now, 30);
    snapshot = d.state.current_snapshot();
    std::vector<std::string> kept;
    for (const auto& a : snapshot.alerts) kept.push_back(a.id);
    // The cutoff itself is still inside the retention, so "edge" stays. The NaN and infinite times
    // go, together with the alert that is too old.
    EXPECT_EQ(kept, (std::vector<std::string>{"edge", "fresh"}));
    EXPECT_EQ(snapshot.revision, before.revision + 1);
    EXPECT_EQ(snapshot.history_revision, before.history_revision + 1);

    before = snapshot;
    d.state.prune_history(now, 30);
    EXPECT_EQ(d.state.current_snapshot(), before) << "nothing to do";
    // No alert is removed, yet the new retention is part of the snapshot and so counts as a
    // change.
    d.state.prune_history(now, 365);
    EXPECT_EQ(d.state.current_snapshot().retention_days, 365);
    EXPECT_EQ(d.state.current_snapshot().revision, before.revision + 1);
    // 365 days are 31,536,000,000 ms, far more than 10. In unsigned arithmetic the plain
    // difference would wrap to a huge cutoff and remove everything.
    d.state.prune_history(10, 365);  // the cutoff floors at 0
    EXPECT_EQ(d.state.current_snapshot().alerts.size(), 2u);

    // A window of two places that turns new alerts away when full: the third push hands its alert
    // back to the caller and is counted as refused.
    AlertHistoryWindow refusing{{}, 2, 0, 0, true};
    EXPECT_FALSE(refusing.push(stored_alert("1", 1)));
    EXPECT_FALSE(refusing.push(stored_alert("2", 2)));
    const auto back = refusing.push(stored_alert("3", 3));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, "3");
    EXPECT_EQ(refusing.refused, 1u);
    // The same size with the other setting: the third push succeeds by dropping the oldest, so "2"
    // is now at the front.
    AlertHistoryWindow dropping{{}, 2, 0, 0, false};
    for (const auto* id : {"1", "2", "3"}) (void)dropping.push(stored_alert(id, 1));
    EXPECT_EQ(dropping.evicted, 1u);
    EXPECT_EQ(dropping.alerts.front().id, "2");
}

// Preparing works out the new rule list without applying it. Each case checks that the snapshot is
// unchanged, whether the edit is accepted or refused.
TEST(MonitorStateRules, PreparedEditsLeaveTheStateAsItWas) {
    auto pending_removal = linked("gone", "L1", "L2");
    const auto saved = [](MonitorRule r) { return MonitorMutation{MonitorSaveMutation{r}}; };
    auto invalid = above("bad", "A", 1);
    // One second is an age the validation does not accept; the rest of the rule is valid.
    invalid.stale_after_seconds = 1;
    const struct {
        const char* name;
        bool hydrate;
        int revision_offset;
        MonitorMutation mutation;
        std::optional<std::string> error;
        std::vector<std::string> ids;
    } cases[] = {
        {"not ready", false, 0, MonitorDeleteMutation{"r1"}, "MN0003", {}},
        {"a stale revision", true, -1, MonitorDeleteMutation{"r1"}, "MN0002", {}},
        {"an acknowledgement", true, 0, MonitorAcknowledgeMutation{"x"}, "MN0001", {}},
        {"a stop", true, 0, MonitorStopAlertsMutation{}, "MN0001", {}},
        {"a delete", true, 0, MonitorDeleteMutation{"r1"}, std::nullopt, {"r2"}},
        {"a delete of an unknown id",
         true,
         0,
         MonitorDeleteMutation{"zz"},
         std::nullopt,
         {"r1", "r2"}},
        {"a save of a rule awaiting removal", true, 0, saved(pending_removal), "MN0002", {}},
        {"a save the validation refuses", true, 0, saved(invalid), "MN0001", {}},
        {"a save of an edited rule",
         true,
         0,
         saved(above("r2", "B", 3)),
         std::nullopt,
         {"r1", "r2"}},
        {"a save of a new rule",
         true,
         0,
         saved(above("r3", "C", 3)),
         std::nullopt,
         {"r1", "r2", "r3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d({above("r1", "A", 1), above("r2", "B", 2), pending_removal}, c.hydrate);
        // Marks the rule "gone" for removal by its strategy path and "G". This comes before the
        // snapshot is taken, so its own effect is not mistaken for an effect of the edit.
        d.state.schedule_strategy_rule_removal(kBob, {"STRATEGY\\S\\1"}, "G");
        const auto before = d.state.current_snapshot();
        // Added as signed numbers so that an offset of -1 gives the revision before the current
        // one.
        const auto revision = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(before.config_revision) + c.revision_offset);
        auto prepared = d.state.prepare_rule_mutation(revision, c.mutation);
        EXPECT_EQ(d.state.current_snapshot(), before);
        if (c.error) {
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error().error_code, *c.error);
            continue;
        }
        ASSERT_TRUE(prepared) << prepared.error().error_code;
        // The generation travels with the list, so that a later commit can be refused if someone
        // else has signed in meanwhile.
        EXPECT_EQ(prepared->generation, d.generation);
        std::vector<std::string> ids;
        for (const auto& r : prepared->rules) ids.push_back(r.id);
        // An edited rule keeps its place and a new one goes to the end. Deleting an unknown id
        // succeeds and changes nothing.
        EXPECT_EQ(ids, c.ids) << "rules awaiting removal are left out";
    }
}

TEST(MonitorStateRules, CommitsApplyOnlyToTheBindingAndRevisionTheyWerePreparedUnder) {
    Desk d({above("r1", "A", 1)});
    const auto revision = d.state.current_snapshot().config_revision;
    auto prepared = d.state.prepare_rule_mutation(revision, MonitorDeleteMutation{"r1"});
    ASSERT_TRUE(prepared);
    // A commit for another binding is turned down without a trace, as the pending flag stays
    // unset.
    EXPECT_FALSE(d.state.commit_rules(d.generation + 1, revision, prepared->rules));
    EXPECT_FALSE(MonitorStateTestPeer::write_pending(d.state));
    // Right binding, wrong revision: the rules are not applied, but both pending flags are set,
    // because what was saved for this edit no longer matches the state.
    EXPECT_FALSE(d.state.commit_rules(d.generation, revision + 1, prepared->rules));
    EXPECT_TRUE(MonitorStateTestPeer::sync_pending(d.state));
    EXPECT_TRUE(MonitorStateTestPeer::write_pending(d.state)) << "the file is written again";
    EXPECT_EQ(d.state.current_snapshot().rows.size(), 1u);
    // The refused attempts did not move the config revision, so the same prepared edit still fits.
    EXPECT_TRUE(d.state.commit_rules(d.generation, revision, prepared->rules));
    EXPECT_TRUE(d.state.current_snapshot().rows.empty());
    EXPECT_EQ(d.state.current_snapshot().config_revision, revision + 1);
}

TEST(MonitorStateRules, ReplacingKeepsUnchangedRulesAndStartsChangedOnesOver) {
    Desk d({above("a", "A", 100), above("b", "B", 100)});
    const auto alert_a = d.fire_and_publish("A");
    d.fire_and_publish("B");
    d.tick("A", 0);
    d.tick("A", 101);  // one more of "a", still pending
    const auto before = d.state.current_snapshot();
    ASSERT_EQ(before.active_alerts.size(), 2u);
    (void)alert_a;

    // Rules are compared by content. Equal ones keep row and active alert, though the commit
    // itself still raises the config revision.
    ASSERT_TRUE(d.state.commit_rules(d.generation, before.config_revision,
                                     {above("a", "A", 100), above("b", "B", 100)}));
    auto after = d.state.current_snapshot();
    EXPECT_EQ(after.rows, before.rows) << "identical rules keep their rows";
    EXPECT_EQ(after.active_alerts.size(), 2u);
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_EQ(after.config_revision, before.config_revision + 1);
    EXPECT_TRUE(MonitorStateTestPeer::sync_pending(d.state));

    // Only the threshold of "a" changes, from 100 to 90. That is enough to give it a new row,
    // forget its last outcome and drop its active alert, while "b" keeps everything.
    ASSERT_TRUE(d.state.commit_rules(d.generation, after.config_revision,
                                     {above("a", "A", 90), above("b", "B", 100)}));
    after = d.state.current_snapshot();
    EXPECT_EQ(after.rows[0].status, MonitorStatus::waiting) << "a fresh row";
    EXPECT_EQ(after.rows[0].condition_values.size(), 0u);
    EXPECT_EQ(after.rows[1], before.rows[1]);
    ASSERT_EQ(after.active_alerts.size(), 1u);
    EXPECT_EQ(after.active_alerts[0].rule_id, "b");
    EXPECT_EQ(MonitorStateTestPeer::last_outcome(d.state, "a"), std::nullopt);
    // The alert of "a" that is still queued was raised by the old threshold, so it may be written
    // to the history but not become active.
    for (const auto& p : d.state.copy_pending_alerts()) EXPECT_FALSE(p.activates);
    // Its pending alert, once written, does not become active: its rule changed.
    for (const auto& p : d.state.copy_pending_alerts()) d.state.publish_pending_alert(p);
    EXPECT_EQ(d.state.current_snapshot().active_alerts.size(), 1u);
    // The edited rule fires again on its own terms: no last outcome remembered.
    d.tick("A", 95);
    // 95 is above the new 90 but not above the old 100. The queue was emptied just before, so this
    // one alert comes from the edited rule.
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(d.state), 1u);
}

TEST(MonitorStateSnapshots, AnotherIdentitySeesTheCountersOnly) {
    MonitorState fresh;
    EXPECT_EQ(fresh.current_snapshot().retention_days, 30) << "before any retention";

    Desk d({above("a", "A", 100)});
    d.fire_and_publish("A");
    const auto own = d.state.snapshot(kBob);
    EXPECT_EQ(own, d.state.current_snapshot());
    EXPECT_TRUE(own.ready);
    // The first is the same user under another sign-in. It gets no more than a stranger does: the
    // whole identity has to match, not the name.
    for (const auto& other : {kBobAgain, kCarol}) {
        const auto seen = d.state.snapshot(other);
        EXPECT_FALSE(seen.ready);
        EXPECT_TRUE(seen.rows.empty());
        EXPECT_TRUE(seen.alerts.empty());
        EXPECT_TRUE(seen.active_alerts.empty());
        EXPECT_EQ(seen.revision, own.revision);
        EXPECT_EQ(seen.config_revision, own.config_revision);
        EXPECT_EQ(seen.history_revision, own.history_revision);
        EXPECT_EQ(seen.retention_days, own.retention_days);
    }

    d.state.reset();
    const auto reset = d.state.current_snapshot();
    // The config revision starts again from 0, while the other two keep rising across the reset. A
    // reader that compares them with its last values therefore notices that the content is gone.
    EXPECT_EQ(reset.config_revision, 0u);
    EXPECT_GT(reset.revision, own.revision);
    EXPECT_GT(reset.history_revision, own.history_revision);
    EXPECT_EQ(reset.retention_days, 30);
    EXPECT_TRUE(reset.rows.empty() && reset.alerts.empty() && reset.active_alerts.empty());
    EXPECT_FALSE(d.state.is_bound_to(kBob));
    // After the reset even the former owner is no longer bound and gets an empty view.
    EXPECT_EQ(d.state.snapshot(kBob).rows.size(), 0u);
}

TEST(MonitorStateRevisions, EachOperationRaisesItsOwn) {
    // On bob's state with rule "r" on A, one alert written and active, one pending.
    const struct {
        const char* name;
        std::function<void(Desk&)> operation;
        // How far each counter must rise. A tick of 50 turns the rule false and changes its row, a
        // second 101 leaves the row equal, and sequence 1 is too old to be taken.
        int revision, config, history;
    } cases[] = {
        {"a tick that changes a row", [](Desk& d) { d.tick("A", 50); }, 1, 0, 0},
        {"a tick that changes nothing", [](Desk& d) { d.tick("A", 101); }, 0, 0, 0},
        {"a dropped tick", [](Desk& d) { d.tick_at("A", 50, 1); }, 0, 0, 0},
        {"the same route", [](Desk& d) { d.state.set_market_data_route(kRoute, d.now); }, 0, 0, 0},
        {"a fresh pass", [](Desk& d) { d.state.evaluate_stale(d.now, true); }, 0, 0, 0},
        {"hydration", [](Desk& d) { (void)d.state.hydrate_rules(d.generation, {}); }, 1, 1, 0},
        {"a stale hydration", [](Desk& d) { (void)d.state.hydrate_rules(d.generation - 1, {}); }, 0,
         0, 0},
        {"loading the history", [](Desk& d) { (void)d.state.load_history(d.generation, {}, 30); },
         1, 0, 1},
        {"a rule commit",
         [](Desk& d) {
             (void)d.state.commit_rules(d.generation, d.state.current_snapshot().config_revision,
                                        {above("r", "A", 100)});
         },
         1, 1, 0},
        {"a prepared edit",
         [](Desk& d) {
             (void)d.state.prepare_rule_mutation(d.state.current_snapshot().config_revision,
                                                 MonitorDeleteMutation{"r"});
         },
         0, 0, 0},
        {"publishing",
         [](Desk& d) { d.state.publish_pending_alert(d.state.copy_pending_alerts().at(0)); }, 1, 0,
         1},
        {"an acknowledgement", [](Desk& d) { d.state.acknowledge_alert("x"); }, 1, 0, 1},
        {"a stop", [](Desk& d) { (void)d.state.stop_alerts(std::nullopt); }, 1, 0, 1},
        {"a refused stop", [](Desk& d) { (void)d.state.stop_alerts(" "); }, 0, 0, 0},
        {"a prune that changes something", [](Desk& d) { d.state.prune_history(d.now, 365); }, 1, 0,
         1},
        {"a prune that changes nothing", [](Desk& d) { d.state.prune_history(d.now, 30); }, 0, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d({above("r", "A", 100)});
        // Sets the retention to 30 days up front. Without it the later prune with 30 would be the
        // first to set a retention and could count as a change.
        d.state.prune_history(d.now, 30);
        d.fire_and_publish("A");
        // Arms and fires the rule once more without publishing, so that the publishing case has an
        // alert to take from the queue.
        d.tick("A", 0);
        d.tick("A", 101);
        const auto before = d.state.current_snapshot();
        c.operation(d);
        const auto after = d.state.current_snapshot();
        // The difference is unsigned, so a counter that went down would wrap to a huge number and
        // fail here as well.
        EXPECT_EQ(after.revision - before.revision, static_cast<std::uint64_t>(c.revision));
        EXPECT_EQ(after.config_revision - before.config_revision,
                  static_cast<std::uint64_t>(c.config));
        EXPECT_EQ(after.history_revision - before.history_revision,
                  static_cast<std::uint64_t>(c.history));
    }
}

}  // namespace
}  // namespace monitor_state_alerts_test
