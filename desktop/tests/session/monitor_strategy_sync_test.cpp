// Strategy-linked monitoring rules against real strategy contract lists: renames, changes and
// deletions suspend them, one synchronisation (prepared, resolved, committed) re-points them at
// their legs, drops the rules of deleted contracts and keeps a newly confirmed rule waiting for a
// fresh sample of each leg; a synchronisation that something overtook applies nothing.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dtos/events_dtos/frontend_events_dto.hpp"
#include "monitor_state_peer.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace monitor_strategy_sync_test {
namespace {

using namespace ozmira_halvo::domain::monitoring;
using ozmira_halvo::dtos::events_dtos::StrategyContractRename;
using ozmira_halvo::dtos::monitoring::MonitorDeleteMutation;
using ozmira_halvo::dtos::monitoring::MonitorSaveMutation;
using ozmira_halvo::state::monitoring::MonitorState;
using ozmira_halvo::state::monitoring::MonitorStateTestPeer;
using ozmira_halvo::state::monitoring::MonitorStrategyChange;
using ozmira_halvo::state::monitoring::resolve_strategy_sync;
using ozmira_halvo::state::monitoring::SessionIdentity;
using ozmira_halvo::state::monitoring::StrategySyncRequest;
using ozmira_shared::nats::nats_payload::MarketDataPrice;
using ozmira_shared::nats::nats_payload::StrategyContract;
using ozmira_shared::nats::nats_payload::StrategyContractList;
using ozmira_shared::nats::nats_payload::StrategyLegContract;

// Every route change, sample and staleness check in these tests happens at this one instant, so no
// sample ages and a rule's 60 second limit never decides a result.
constexpr std::uint64_t kNow = 1'766'000'000'000;
// The session every call is made under. A second identity, dana with "d2", is refused in the
// deletion test, so the user name alone does not match.
const SessionIdentity kDana{"dana", "d1"};
const std::string kRoute = "4:2";

// Exchange and contract name are fixed, so legs differ by date: a date of "2612" is expected back
// as the contract id SHFE\ag\2612 once a rule is resolved.
StrategyLegContract leg(std::int32_t id, std::int32_t mode, std::string date) {
    StrategyLegContract l;
    l.leg_id = id;
    l.mode = mode;
    l.exchange_name = "SHFE";
    l.contract_name = "ag";
    l.contract_date = std::move(date);
    return l;
}

// A spread of SHFE\ag\<active> (active leg) over SHFE\ag\<passive> (passive leg).
StrategyContract spread(std::string name, std::string active = "2612",
                        std::string passive = "2702") {
    StrategyContract c;
    c.contract_name = std::move(name);
    // The key of a strategy contract is built from name and date, so "SPR" with date "1" answers
    // to STRATEGY\SPR\1, the key the rules below store.
    c.contract_date = "1";
    // Mode 1 marks the active leg and mode 0 the passive one; with an empty label table the
    // resolver is expected to read them the same way.
    c.leg_contracts = {leg(1, 1, std::move(active)), leg(2, 0, std::move(passive))};
    return c;
}

// The default group equals that of linked(), so a rule made for group "H" finds no match in such a
// list even when its key is the same.
StrategyContractList list_of(std::vector<StrategyContract> contracts, std::uint64_t revision,
                             std::optional<std::string> group = "G") {
    return {std::move(contracts), std::move(group), revision};
}

// Active leg's last price above the passive leg's, on strategy `key` of group `group`; its operands
// point at contracts the synchronisation replaces.
MonitorRule linked(const std::string& id, const std::string& key, bool enabled = true,
                   const std::string& group = "G") {
    MonitorRule r;
    r.id = id;
    r.name = "spread " + id;
    r.enabled = enabled;
    // The old ids appear in no list, so a leg id read back later shows whether the rule was really
    // re-pointed.
    r.left = MonitorMarketDataOperand{"SHFE\\ag\\old-a", MonitorField::last_price};
    r.comparison = MonitorComparison::gt;
    r.right = MonitorMarketDataOperand{"SHFE\\ag\\old-p", MonitorField::last_price};
    r.stale_after_seconds = 60;
    r.strategy = MonitorStrategy{key, group, std::nullopt, std::nullopt};
    return r;
}

// No strategy is set, which makes this the control rule: synchronisations must neither suspend,
// re-point nor drop it.
MonitorRule plain(const std::string& id) {
    MonitorRule r;
    r.id = id;
    r.name = id;
    r.enabled = true;
    r.left = MonitorMarketDataOperand{"SHFE\\cu\\2612", MonitorField::last_price};
    r.right = MonitorConstantOperand{1};
    r.stale_after_seconds = 60;
    return r;
}

// Must stay equal to the key that spread("SPR") produces, or no linked rule would be confirmed.
const std::string kSpr = "STRATEGY\\SPR\\1";

// Monitoring state as it stands after login: a bound session, its rules loaded and a market data
// route set. Linked rules start out unconfirmed, so a test that needs them evaluated has to run
// sync() first.
struct Desk {
    explicit Desk(std::vector<MonitorRule> rules) {
        // Hydration is tied to the generation that binding returns, so the session is bound first.
        // The check on hydration is a non-fatal one because gtest's fatal assertions cannot be
        // used in a constructor.
        generation = state.bind_session(kDana);
        EXPECT_TRUE(state.hydrate_rules(generation, std::move(rules)));
        state.set_market_data_route(kRoute, kNow);
    }
    // One whole synchronisation against `list` (none: no list) with the default leg modes.
    bool sync(const std::optional<StrategyContractList>& list,
              const MonitorLegModeLabels& table = {}) {
        // The revision handed to prepare comes from the same list that is resolved below, so the
        // request and its evidence belong together.
        auto request =
            state.prepare_strategy_sync(list ? std::optional(list->revision) : std::nullopt, table);
        // False covers two cases, nothing due and a refused commit. A test that must tell them
        // apart calls prepare, resolve and commit itself.
        if (!request) return false;
        return state.commit_strategy_sync(resolve_strategy_sync(std::move(*request), list));
    }
    void tick(const std::string& contract, double last) {
        MarketDataPrice p;
        p.contract_id = contract;
        p.last_price = last;
        p.last_price_available = true;
        p.latency.backend_received_ms = kNow;
        // One counter serves all contracts of a desk and starts at 1, so each tick is newer than
        // the one before, whichever leg it is for.
        p.latency.chart_sequence = ++sequence;
        state.apply_market_data_sample(kDana, kRoute, p, kNow);
    }
    // Returns a reference. A test that compares a row across later calls takes a copy first, as
    // `const auto row` does.
    const ozmira_halvo::dtos::monitoring::MonitorRow& row(const std::string& id) {
        for (const auto& r : MonitorStateTestPeer::entries(state))
            if (r.rule.id == id) return r;
        // This failure does not stop the test, so a row must still be returned; the first one
        // stands in, which requires at least one rule in the state.
        ADD_FAILURE() << "no row " << id;
        return MonitorStateTestPeer::entries(state).front();
    }
    MonitorState state;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
};

// The two placeholders keep apart a rule that exists without a strategy, "(none)", and one that is
// no longer in the list, "(gone)".
std::string key_of(const std::vector<MonitorRule>& rules, const std::string& id) {
    for (const auto& r : rules)
        if (r.id == id) return r.strategy ? r.strategy->key : "(none)";
    return "(gone)";
}

TEST(MonitorStrategySync, WithoutLinkedRulesNothingIsDue) {
    Desk d({plain("p")});
    // The state has not seen revision 1, nor the label table asked about next, yet neither counts
    // as work while no rule depends on a strategy.
    EXPECT_FALSE(d.state.strategy_sync_needed(1, std::nullopt));
    EXPECT_FALSE(d.state.strategy_sync_needed(1, MonitorLegModeLabels{{"1", "Active"}}));
    EXPECT_FALSE(d.state.prepare_strategy_sync(1, {}));
    const auto before = d.state.current_snapshot();
    d.state.invalidate_strategy_rules(kDana, MonitorStrategyChange{kSpr, "STRATEGY\\X\\1", "G"});
    d.state.note_strategy_contracts_changed(kDana, std::nullopt, std::nullopt);
    EXPECT_EQ(d.state.current_snapshot(), before) << "not even a revision";
    // A sequence still at 0 shows that the two notifications were not even recorded as changes, so
    // they could not make a running synchronisation obsolete.
    EXPECT_EQ(MonitorStateTestPeer::sync_sequence(d.state), 0u);
}

TEST(MonitorStrategySync, RenamesFollowTheEffectiveKeyWithinTheGroup) {
    const auto renamed_to = [](const std::vector<std::pair<std::string, std::string>>& renames,
                               const std::string& group) {
        // Each case gets a fresh desk, so a pending key from one list of renames cannot leak into
        // the next.
        Desk d({linked("l", kSpr)});
        for (const auto& [from, to] : renames)
            d.state.invalidate_strategy_rules(kDana, MonitorStrategyChange{from, to, group});
        auto request = d.state.prepare_strategy_sync(std::nullopt, {});
        EXPECT_TRUE(request);
        // There is no list to resolve against here, and the pending key must still reach the
        // rules; a rename does not depend on the list to be carried over.
        return key_of(resolve_strategy_sync(std::move(*request), std::nullopt).rules, "l");
    };
    EXPECT_EQ(renamed_to({{kSpr, "STRATEGY\\SPR\\2"}}, "G"), "STRATEGY\\SPR\\2");
    EXPECT_EQ(renamed_to({{kSpr, "STRATEGY\\SPR\\2"}}, "H"), kSpr) << "another group";
    EXPECT_EQ(
        renamed_to({{kSpr, "STRATEGY\\SPR\\2"}, {"STRATEGY\\SPR\\2", "STRATEGY\\SPR\\3"}}, "G"),
        "STRATEGY\\SPR\\3")
        << "a second rename follows the pending key";
    // The first rename leaves SPR\2 pending. The second one starts from SPR\1, which no longer
    // matches the effective key, so the result stays SPR\2 and does not become SPR\3.
    EXPECT_EQ(renamed_to({{kSpr, "STRATEGY\\SPR\\2"}, {kSpr, "STRATEGY\\SPR\\3"}}, "G"),
              "STRATEGY\\SPR\\2")
        << "the stored key no longer names it";
}

TEST(MonitorStrategySync, ARenameThenASynchronisationWritesTheNewKeyAndConfirmsTheLegs) {
    Desk d({plain("p"), linked("l", kSpr), linked("off", "STRATEGY\\OFF\\1", false)});
    ASSERT_TRUE(d.sync(list_of({spread("SPR"), spread("OFF")}, 3)));
    EXPECT_EQ(d.row("l").status, MonitorStatus::waiting);
    // A disabled rule is resolved along with the others but keeps showing disabled, so its status
    // says nothing about its legs.
    EXPECT_EQ(d.row("off").status, MonitorStatus::disabled);

    // The contract is renamed on the back end: the list of revision 4 holds the new key.
    StrategyContractRename rename{kSpr, "STRATEGY\\SPR2\\1"};
    const auto renamed = list_of({spread("SPR2"), spread("OFF")}, 4);
    // List and rename arrive in one call. The rule is suspended at once, because its stored key is
    // not in the new list and its legs are unconfirmed until the synchronisation commits.
    d.state.note_strategy_contracts_changed(kDana, renamed, rename);
    EXPECT_EQ(d.row("l").status, MonitorStatus::needs_attention);
    EXPECT_TRUE(d.state.strategy_sync_needed(4, std::nullopt));

    auto request = d.state.prepare_strategy_sync(4, {});
    ASSERT_TRUE(request);
    auto resolved = resolve_strategy_sync(std::move(*request), renamed);
    EXPECT_TRUE(resolved.apply);
    EXPECT_TRUE(resolved.write) << "the file must hold the new key";
    EXPECT_EQ(key_of(resolved.rules, "l"), "STRATEGY\\SPR2\\1");
    // "off" is verified although it is disabled, while "p" is absent because it has no strategy to
    // confirm.
    EXPECT_EQ(resolved.verified, (std::set<std::string>{"l", "off"}));
    // Resolving keeps the order of the rules, so index 1 is still "l", between "p" and "off".
    const auto legs = std::get<MonitorMarketDataOperand>(resolved.rules[1].left).contract_id;
    EXPECT_EQ(legs, "SHFE\\ag\\2612");
    EXPECT_EQ(std::get<MonitorMarketDataOperand>(resolved.rules[1].right).contract_id,
              "SHFE\\ag\\2702");
    ASSERT_TRUE(d.state.commit_strategy_sync(std::move(resolved)));
    EXPECT_EQ(d.row("l").rule.strategy->key, "STRATEGY\\SPR2\\1");
    EXPECT_FALSE(MonitorStateTestPeer::sync_pending(d.state));
    EXPECT_FALSE(MonitorStateTestPeer::write_pending(d.state));
    EXPECT_FALSE(d.state.strategy_sync_needed(4, MonitorLegModeLabels{}));
    EXPECT_FALSE(d.state.prepare_strategy_sync(4, {}))
        << "nothing left to do, the pending key gone";
    // The same list again (listed or refreshed) changes nothing.
    const auto revision = d.state.current_snapshot().revision;
    // Revision 4 is already the confirmed one and no rename comes with it. Suspending here would
    // throw away the rule's samples on every refresh of the list.
    d.state.note_strategy_contracts_changed(kDana, renamed, std::nullopt);
    EXPECT_EQ(d.state.current_snapshot().revision, revision);
    EXPECT_EQ(d.row("l").status, MonitorStatus::waiting);
}

TEST(MonitorStrategySync, DeletedContractsRulesGoOneByOneOrWithTheNextSynchronisation) {
    const auto scheduled = [] {
        // "l2" is placed before "l1" on purpose: the removal order checked below then has to come
        // from comparing ids, not from the order of the list. "h" has the same key in group H and
        // must survive.
        auto d = std::make_unique<Desk>(std::vector{plain("p"), linked("l2", kSpr),
                                                    linked("l1", kSpr, false),
                                                    linked("h", kSpr, true, "H")});
        d->state.schedule_strategy_rule_removal(kDana, {kSpr}, "G");
        return d;
    };
    const auto ids = [](Desk& d) {
        std::vector<std::string> out;
        for (const auto& r : d.state.current_snapshot().rows) out.push_back(r.rule.id);
        return out;
    };
    {
        SCOPED_TRACE("through delete mutations");
        auto d = scheduled();
        EXPECT_EQ(d->row("l2").status, MonitorStatus::needs_attention);
        // Awaiting removal does not override the disabled status, so a disabled rule cannot be
        // recognised as doomed by its status.
        EXPECT_EQ(d->row("l1").status, MonitorStatus::disabled);
        EXPECT_TRUE(MonitorStateTestPeer::write_pending(d->state));
        auto next = d->state.next_pending_rule_removal(kDana);
        ASSERT_TRUE(next);
        // The id is returned together with the configuration revision it belongs to, so the caller
        // can pass that revision straight on to the mutation and the commit.
        EXPECT_EQ(next->config_revision, d->state.current_snapshot().config_revision);
        EXPECT_EQ(next->next_rule_id, "l1") << "the smallest first";
        EXPECT_EQ(d->state
                      .prepare_rule_mutation(next->config_revision,
                                             MonitorSaveMutation{linked("l2", kSpr)})
                      .error()
                      .error_code,
                  "MN0002")
            << "a save of a rule awaiting removal shows a stale view";
        auto prepared = d->state.prepare_rule_mutation(next->config_revision,
                                                       MonitorDeleteMutation{*next->next_rule_id});
        ASSERT_TRUE(prepared);
        ASSERT_TRUE(d->state.commit_rules(prepared->generation, next->config_revision,
                                          std::move(prepared->rules)));
        // Only "l1" was named in the mutation, yet "l2" has gone too: any committed rule list
        // leaves out every rule awaiting removal.
        EXPECT_EQ(ids(*d), (std::vector<std::string>{"p", "h"}))
            << "a rule list without the rules awaiting removal";
        // With both rules gone the answer is a success without an id, which is how a caller
        // working through removals learns that it is finished. A foreign session gets an error
        // instead.
        next = d->state.next_pending_rule_removal(kDana);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->next_rule_id, std::nullopt);
        EXPECT_EQ(next->config_revision, d->state.current_snapshot().config_revision);
        EXPECT_EQ(d->state.next_pending_rule_removal({"dana", "d2"}).error().error_code, "MN0003");
    }
    {
        SCOPED_TRACE("through the next synchronisation");
        auto d = scheduled();
        auto request = d->state.prepare_strategy_sync(5, {});
        ASSERT_TRUE(request);
        EXPECT_TRUE(request->write) << "the removal is due for saving";
        // The list still contains SPR, and "l1" and "l2" are dropped all the same. A scheduled
        // removal outranks the list, which may not have caught up with the deletion.
        auto resolved = resolve_strategy_sync(std::move(*request), list_of({spread("SPR")}, 5));
        EXPECT_TRUE(resolved.apply);
        EXPECT_EQ(key_of(resolved.rules, "l1"), "(gone)");
        EXPECT_EQ(resolved.verified, (std::set<std::string>{})) << "h is of another group";
        ASSERT_TRUE(d->state.commit_strategy_sync(std::move(resolved)));
        EXPECT_EQ(ids(*d), (std::vector<std::string>{"p", "h"}));
        EXPECT_EQ(d->state.next_pending_rule_removal(kDana).value().next_rule_id, std::nullopt);
        EXPECT_FALSE(MonitorStateTestPeer::write_pending(d->state));
    }
}

TEST(MonitorStrategySync, ACommitOvertakenByAChangeAppliesNothing) {
    const struct {
        const char* name;
        bool removal_first;  // the request has to write
        bool rebound;        // a new binding instead of a change
    } cases[] = {
        {"an invalidation after prepare", false, false},
        {"an invalidation after prepare, the request writing", true, false},
        {"a new binding", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d({linked("l", kSpr), linked("gone", "STRATEGY\\GONE\\1")});
        if (c.removal_first)
            d.state.schedule_strategy_rule_removal(kDana, {"STRATEGY\\GONE\\1"}, "G");
        // The request is a picture of the state at this point. Whatever happens between here and
        // the commit must make that commit fail.
        auto request = d.state.prepare_strategy_sync(3, {});
        ASSERT_TRUE(request);
        EXPECT_EQ(request->write, c.removal_first);
        auto resolved = resolve_strategy_sync(std::move(*request), list_of({spread("SPR")}, 3));
        // Read before `resolved` is moved into the commit, since the write it owes is compared
        // afterwards.
        const bool writes = resolved.write;
        if (c.rebound) {
            // Binding starts a new generation, so the request is refused even though the same
            // identity and an identical "l" rule are back.
            ASSERT_TRUE(d.state.hydrate_rules(d.state.bind_session(kDana), {linked("l", kSpr)}));
        } else {
            // Neither a list nor a rename is given, and that alone has to count as a change that
            // overtakes the request.
            d.state.note_strategy_contracts_changed(kDana, std::nullopt, std::nullopt);
        }
        // Taken after the overtaking change, so the comparison isolates the refused commit, which
        // may not touch even the revision.
        const auto before = d.state.current_snapshot();
        EXPECT_FALSE(d.state.commit_strategy_sync(std::move(resolved)));
        EXPECT_EQ(d.state.current_snapshot(), before);
        EXPECT_TRUE(MonitorStateTestPeer::sync_pending(d.state));
        // A refused commit hands its owed write back so that the next synchronisation still saves
        // it. Under a new binding the debt is dropped, because it belonged to the earlier rules.
        EXPECT_EQ(MonitorStateTestPeer::write_pending(d.state), !c.rebound && writes);
        EXPECT_EQ(d.row("l").status, MonitorStatus::needs_attention);
    }
}

TEST(MonitorStrategySync, ANewlyConfirmedRuleWaitsForAFreshSampleOfEachLeg) {
    Desk d({linked("l", kSpr)});
    ASSERT_TRUE(d.sync(list_of({spread("SPR")}, 3)));
    EXPECT_EQ(d.row("l").status, MonitorStatus::waiting);
    // The ids to watch are those of the list's legs; the old operand ids must no longer be asked
    // for.
    EXPECT_EQ(d.state.monitored_contract_ids(),
              (std::vector<std::string>{"SHFE\\ag\\2612", "SHFE\\ag\\2702"}));
    d.tick("SHFE\\ag\\2612", 10);
    d.state.evaluate_stale(kNow, true);
    EXPECT_EQ(d.row("l").status, MonitorStatus::waiting) << "one leg is not enough";
    EXPECT_EQ(MonitorStateTestPeer::pending_alerts(d.state), 0u);
    // The second leg completes the pair: 10 > 5 holds, so the rule triggers on this tick and
    // leaves one alert pending.
    d.tick("SHFE\\ag\\2702", 5);
    EXPECT_EQ(d.row("l").status, MonitorStatus::triggered);
    EXPECT_EQ(d.row("l").left_value, 10.0);
    ASSERT_EQ(MonitorStateTestPeer::pending_alerts(d.state), 1u);
    // A fired alert is first only pending. It joins the active alerts once it is published, so the
    // later checks on active alerts depend on this step.
    d.state.publish_pending_alert(d.state.copy_pending_alerts().at(0));
    ASSERT_EQ(d.state.current_snapshot().active_alerts.size(), 1u);

    // Confirmed again by a later list: the row, its values and its alert stay.
    const auto row = d.row("l");
    // Revision 4 brings the same legs, so the commit goes through without restarting the rule; a
    // restart would set it back to waiting and clear its values.
    ASSERT_TRUE(d.sync(list_of({spread("SPR")}, 4)));
    EXPECT_EQ(d.row("l"), row);
    EXPECT_EQ(d.state.current_snapshot().active_alerts.size(), 1u);

    // No list at all is no evidence the strategy is gone: suspended, the alert kept.
    ASSERT_TRUE(d.sync(std::nullopt));
    EXPECT_EQ(d.row("l").status, MonitorStatus::needs_attention);
    EXPECT_EQ(d.row("l").condition_values.size(), 0u);
    EXPECT_EQ(d.state.current_snapshot().active_alerts.size(), 1u);
    d.tick("SHFE\\ag\\2612", 11);
    EXPECT_EQ(d.row("l").status, MonitorStatus::needs_attention) << "not evaluated";

    // A list without the contract ends the alert's standing.
    ASSERT_TRUE(d.sync(list_of({spread("OTHER")}, 5)));
    EXPECT_EQ(d.row("l").status, MonitorStatus::needs_attention);
    EXPECT_TRUE(d.state.current_snapshot().active_alerts.empty());
}

TEST(MonitorStrategySync, AChangedLegModeTableSuspendsBeforeResolving) {
    Desk d({linked("l", kSpr), linked("off", "STRATEGY\\OFF\\1", false), plain("p")});
    const auto list = list_of({spread("SPR"), spread("OFF")}, 3);
    ASSERT_TRUE(d.sync(list));
    d.tick("SHFE\\ag\\2612", 10);
    d.tick("SHFE\\ag\\2702", 5);
    ASSERT_EQ(d.row("l").status, MonitorStatus::triggered);
    const auto plain_row = d.row("p");
    EXPECT_FALSE(d.state.prepare_strategy_sync(3, {})) << "nothing changed";

    // Labels for the modes now: "Active" is mode 1, so the legs resolve as before.
    const MonitorLegModeLabels labels{{"1", "Active"}, {"0", "Passive"}};
    // The revision is still 3, so the changed label table is the only reason for a
    // synchronisation.
    EXPECT_TRUE(d.state.strategy_sync_needed(3, labels));
    const auto sequence = MonitorStateTestPeer::sync_sequence(d.state);
    auto request = d.state.prepare_strategy_sync(3, labels);
    ASSERT_TRUE(request);
    EXPECT_EQ(d.row("l").status, MonitorStatus::needs_attention) << "at once";
    EXPECT_EQ(d.row("off").status, MonitorStatus::disabled);
    EXPECT_EQ(d.row("p"), plain_row);
    // Prepare records the changed table as a change of its own and raises the sequence, and the
    // request carries the raised number. With the earlier number it would count as overtaken by
    // its own preparation and never commit.
    EXPECT_EQ(MonitorStateTestPeer::sync_sequence(d.state), sequence + 1);
    EXPECT_EQ(request->sequence, sequence + 1);
    ASSERT_TRUE(d.state.commit_strategy_sync(resolve_strategy_sync(std::move(*request), list)));
    EXPECT_EQ(d.row("l").status, MonitorStatus::waiting) << "confirmed anew: fresh samples first";
    EXPECT_FALSE(d.state.strategy_sync_needed(3, labels));

    // A failed synchronisation suspends and asks again, keeping the file write it owed.
    d.state.schedule_strategy_rule_removal(kDana, {"STRATEGY\\OFF\\1"}, "G");
    request = d.state.prepare_strategy_sync(3, labels);
    ASSERT_TRUE(request);
    auto resolved = resolve_strategy_sync(std::move(*request), list);
    ASSERT_TRUE(resolved.write);
    // Both calls to fail_strategy_sync consume their argument, so the altered generation goes into
    // a copy.
    auto stale = resolved;
    stale.generation += 1;
    const auto before = d.state.current_snapshot();
    d.state.fail_strategy_sync(std::move(stale));
    EXPECT_EQ(d.state.current_snapshot(), before) << "another binding's";
    d.state.fail_strategy_sync(std::move(resolved));
    EXPECT_EQ(d.row("l").status, MonitorStatus::needs_attention);
    EXPECT_TRUE(MonitorStateTestPeer::sync_pending(d.state));
    EXPECT_TRUE(MonitorStateTestPeer::write_pending(d.state));
    // Suspending the rule and noting the retry show up as a single new revision, counted from a
    // snapshot that the ignored failure left unchanged.
    EXPECT_EQ(d.state.current_snapshot().revision, before.revision + 1);
}

}  // namespace
}  // namespace monitor_strategy_sync_test
