// The monitoring state's session-scoped strategy operations, alone and through the session's
// "only while current" runs: what an unbound state, a state bound to another sign-in, a change with
// and without a rename, a deletion and a reset do to the rows, the counters and the clean-up
// status.
#include "state/monitoring/monitor_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitor_state_peer.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/auth_state/session_monitoring.hpp"
#include "state/auth_state/session_state.hpp"

namespace {

using namespace ozmira_halvo::domain::monitoring;
using ozmira_halvo::dtos::monitoring::MonitorRow;
using ozmira_halvo::state::monitoring::MonitorState;
using ozmira_halvo::state::monitoring::MonitorStateTestPeer;
using ozmira_halvo::state::monitoring::MonitorStrategyChange;
using ozmira_halvo::state::monitoring::MonitorStrategyContext;
using ozmira_halvo::state::monitoring::SessionIdentity;

const SessionIdentity kAlice{"alice", "t1"};
const SessionIdentity kAliceAgain{"alice", "t2"};

MonitorRule rule(const std::string& id, bool enabled, std::optional<std::string> strategy_key,
                 const std::string& group = "G") {
    MonitorRule r;
    r.id = id;
    r.name = id;
    r.enabled = enabled;
    r.left = MonitorConstantOperand{1};
    r.right = MonitorConstantOperand{2};
    if (strategy_key)
        r.strategy = MonitorStrategy{*strategy_key, group, std::nullopt, std::nullopt};
    return r;
}

// Bound to alice and hydrated with: "plain" (no strategy), "on" (enabled, STRATEGY\A\1),
// "off" (disabled, STRATEGY\A\1), "other" (enabled, STRATEGY\B\1) and "elsewhere" (enabled,
// STRATEGY\A\1 of group H); every row carries values from an earlier evaluation.
std::unique_ptr<MonitorState> hydrated(const SessionIdentity& identity = kAlice) {
    auto state = std::make_unique<MonitorState>();
    const auto generation = state->bind_session(identity);
    EXPECT_TRUE(state->hydrate_rules(
        generation, {rule("plain", true, std::nullopt), rule("on", true, "STRATEGY\\A\\1"),
                     rule("off", false, "STRATEGY\\A\\1"), rule("other", true, "STRATEGY\\B\\1"),
                     rule("elsewhere", true, "STRATEGY\\A\\1", "H")}));
    for (auto& row : MonitorStateTestPeer::entries(*state)) {
        row.status = MonitorStatus::watching;
        row.left_value = 1;
        row.right_value = 2;
        row.condition_values = {{1, 2}};
    }
    return state;
}

// The statuses of the rows, in rule order; "*" marks a row whose values were cleared.
std::vector<std::string> statuses(const MonitorState& state) {
    std::vector<std::string> out;
    for (const auto& row : state.current_snapshot().rows) {
        std::string s = row.status == MonitorStatus::watching          ? "watching"
                        : row.status == MonitorStatus::needs_attention ? "needs_attention"
                        : row.status == MonitorStatus::disabled        ? "disabled"
                                                                       : "other";
        if (!row.left_value && !row.right_value && row.condition_values.empty()) s += "*";
        out.push_back(row.rule.id + ":" + s);
    }
    return out;
}

const std::vector<std::string> kUntouched{"plain:watching", "on:watching", "off:watching",
                                          "other:watching", "elsewhere:watching"};
const std::vector<std::string> kSuspended{"plain:watching", "on:needs_attention*", "off:disabled*",
                                          "other:needs_attention*", "elsewhere:needs_attention*"};

TEST(MonitorState, StrategyChangesApplyOnlyToTheBoundSession) {
    const struct {
        const char* name;
        SessionIdentity caller;
        std::optional<MonitorStrategyChange> change;
        std::vector<std::string> rows;
        bool counted;
        // After the change: the rules a deletion of STRATEGY\A\2 in group G would select.
        std::optional<std::string> first_following_renamed;
    } cases[] = {
        {"another sign-in of the same user", kAliceAgain, std::nullopt, kUntouched, false, {}},
        {"another sign-in with a rename",
         kAliceAgain,
         MonitorStrategyChange{"STRATEGY\\A\\1", "STRATEGY\\A\\2", "G"},
         kUntouched,
         false,
         {}},
        {"no change record", kAlice, std::nullopt, kSuspended, true, {}},
        {"a rename within the group", kAlice,
         MonitorStrategyChange{"STRATEGY\\A\\1", "STRATEGY\\A\\2", "G"}, kSuspended, true, "off"},
        {"a rename of another group's contract",
         kAlice,
         MonitorStrategyChange{"STRATEGY\\A\\1", "STRATEGY\\A\\2", "X"},
         kSuspended,
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = hydrated();
        const auto before = state->current_snapshot();
        state->invalidate_strategy_rules(c.caller, c.change);
        const auto after = state->current_snapshot();
        EXPECT_EQ(statuses(*state), c.rows);
        EXPECT_EQ(after.revision, before.revision + (c.counted ? 1 : 0));
        EXPECT_EQ(after.config_revision, before.config_revision + (c.counted ? 1 : 0));
        EXPECT_EQ(MonitorStateTestPeer::sync_sequence(*state), c.counted ? 1u : 0u);
        EXPECT_TRUE(MonitorStateTestPeer::sync_pending(*state)) << "hydration asks for one";
        // Renamed rules follow their new key when that contract is deleted in turn.
        state->schedule_strategy_rule_removal(kAlice, {"STRATEGY\\A\\2"}, "G");
        EXPECT_EQ(state->next_pending_rule_removal(kAlice).value().next_rule_id,
                  c.first_following_renamed);
    }

    // An unbound state, and one without strategy-linked rules, take nothing.
    MonitorState unbound;
    unbound.invalidate_strategy_rules(kAlice, std::nullopt);
    EXPECT_EQ(unbound.current_snapshot().revision, 0u);
    MonitorState plain;
    ASSERT_TRUE(plain.hydrate_rules(plain.bind_session(kAlice), {rule("p", true, std::nullopt)}));
    const auto revision = plain.current_snapshot().revision;
    plain.invalidate_strategy_rules(kAlice, std::nullopt);
    EXPECT_EQ(plain.current_snapshot().revision, revision);
}

TEST(MonitorState, DeletedStrategiesScheduleTheirRulesForRemoval) {
    const struct {
        const char* name;
        SessionIdentity caller;
        std::set<std::string> keys;
        std::string group;
        std::vector<std::string> rows;
        std::optional<std::string> first;
    } cases[] = {
        {"the group's rules of the deleted key",
         kAlice,
         {"STRATEGY\\A\\1"},
         "G",
         {"plain:watching", "on:needs_attention*", "off:disabled*", "other:watching",
          "elsewhere:watching"},
         "off"},
        {"two keys",
         kAlice,
         {"STRATEGY\\B\\1", "STRATEGY\\A\\1"},
         "G",
         {"plain:watching", "on:needs_attention*", "off:disabled*", "other:needs_attention*",
          "elsewhere:watching"},
         "off"},
        {"another group",
         kAlice,
         {"STRATEGY\\A\\1"},
         "H",
         {"plain:watching", "on:watching", "off:watching", "other:watching",
          "elsewhere:needs_attention*"},
         "elsewhere"},
        {"no rule of that key", kAlice, {"STRATEGY\\C\\1"}, "G", kUntouched, {}},
        {"another sign-in", kAliceAgain, {"STRATEGY\\A\\1"}, "G", kUntouched, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = hydrated();
        const auto before = state->current_snapshot();
        state->schedule_strategy_rule_removal(c.caller, c.keys, c.group);
        EXPECT_EQ(statuses(*state), c.rows);
        const bool counted = c.first.has_value();
        EXPECT_EQ(state->current_snapshot().config_revision,
                  before.config_revision + (counted ? 1 : 0));
        EXPECT_EQ(MonitorStateTestPeer::write_pending(*state), counted);
        const auto status = state->next_pending_rule_removal(kAlice);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->config_revision, state->current_snapshot().config_revision);
        EXPECT_EQ(status->next_rule_id, c.first);
    }
}

TEST(MonitorState, CleanUpStatusNeedsAReadyStateOfTheSameSession) {
    MonitorState state;
    EXPECT_EQ(state.next_pending_rule_removal(kAlice).error().error_code, "MN0003") << "unbound";
    const auto generation = state.bind_session(kAlice);
    EXPECT_EQ(state.next_pending_rule_removal(kAlice).error().error_code, "MN0003")
        << "not hydrated";
    EXPECT_FALSE(state.hydrate_rules(generation + 1, {})) << "a binding that is gone";
    ASSERT_TRUE(state.hydrate_rules(generation, {rule("r", true, "STRATEGY\\A\\1")}));
    EXPECT_EQ(state.next_pending_rule_removal(kAliceAgain).error().error_code, "MN0003");
    EXPECT_EQ(state.next_pending_rule_removal(kAlice).value(),
              (ozmira_halvo::state::monitoring::MonitorCleanupStatus{1, std::nullopt}));
    EXPECT_TRUE(state.is_bound_to_session(MonitorStrategyContext{kAlice, "G"}));
    EXPECT_FALSE(state.is_bound_to_session(MonitorStrategyContext{kAliceAgain, "G"}));

    // A reset forgets the session: unbound, nothing ready, the rule set's revision back to 0
    // while the snapshot revision keeps rising.
    state.schedule_strategy_rule_removal(kAlice, {"STRATEGY\\A\\1"}, "G");
    const auto before = state.current_snapshot();
    state.reset();
    const auto after = state.current_snapshot();
    EXPECT_EQ(state.next_pending_rule_removal(kAlice).error().error_code, "MN0003");
    EXPECT_FALSE(state.is_bound_to_session(MonitorStrategyContext{kAlice, std::nullopt}));
    EXPECT_FALSE(after.ready);
    EXPECT_TRUE(after.rows.empty());
    EXPECT_EQ(after.config_revision, 0u);
    EXPECT_EQ(after.revision, before.revision + 1);
    EXPECT_FALSE(MonitorStateTestPeer::write_pending(state));
    // The next binding starts clean: nothing pending removal from the last one.
    ASSERT_TRUE(state.hydrate_rules(state.bind_session(kAlice), {}));
    EXPECT_EQ(state.next_pending_rule_removal(kAlice).value().next_rule_id, std::nullopt);
}

TEST(MonitorState, CountersStayAtTheirLargestValue) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    auto state = hydrated();
    MonitorStateTestPeer::set_revisions(*state, kMax - 1);
    state->invalidate_strategy_rules(kAlice, std::nullopt);
    state->schedule_strategy_rule_removal(kAlice, {"STRATEGY\\A\\1"}, "G");
    state->invalidate_strategy_rules(kAlice, std::nullopt);
    EXPECT_EQ(state->current_snapshot().revision, kMax);
    EXPECT_EQ(state->current_snapshot().config_revision, kMax);
    EXPECT_EQ(MonitorStateTestPeer::sync_sequence(*state), kMax);
}

// Through the session: the monitoring steps run only for the session that is current.
struct MonitoredApp {
    MonitoredApp() {
        app.manage(session);
        app.manage(monitor);
    }
    ozmira_halvo::platform::shell::AppHandle app{
        std::make_shared<ozmira_halvo::platform::shell::AppCore>()};
    std::shared_ptr<ozmira_halvo::state::auth_state::SessionState> session =
        std::make_shared<ozmira_halvo::state::auth_state::SessionState>(
            std::make_shared<ozmira_halvo::state::TransitionGate>());
    std::shared_ptr<MonitorState> monitor = hydrated();
};

TEST(SessionMonitoring, StepsRunForTheSignedInSessionOnly) {
    namespace auth = ozmira_halvo::state::auth_state;
    using ozmira_halvo::dtos::events_dtos::StrategyContractRename;
    using ozmira_shared::nats::nats_payload::StrategyContractList;
    const StrategyContractRename rename{"STRATEGY\\A\\1", "STRATEGY\\A\\2"};
    const StrategyContractList group_g{{}, "G", 7};
    {
        MonitoredApp f;  // nobody signed in
        auth::refresh_monitor_strategy_bindings(f.app, group_g, rename);
        EXPECT_EQ(statuses(*f.monitor), kUntouched);
        EXPECT_EQ(auth::monitor_cleanup_status_for_session(f.app, kAlice).error().error_code,
                  "MN0003");
    }
    {
        MonitoredApp f;  // another sign-in of alice than the one the monitoring serves
        ASSERT_TRUE(f.session->try_begin({"alice", "t2", {}}));
        auth::refresh_monitor_strategy_bindings(f.app, std::nullopt, std::nullopt);
        auth::refresh_monitor_strategy_bindings(f.app, group_g, rename);
        EXPECT_EQ(statuses(*f.monitor), kUntouched);
        // Neither the sign-in the monitoring serves (no longer current) nor the current one (not
        // served) learns where a clean-up stands.
        EXPECT_EQ(auth::monitor_cleanup_status_for_session(f.app, kAlice).error().error_code,
                  "MN0003");
        EXPECT_EQ(auth::monitor_cleanup_status_for_session(f.app, kAliceAgain).error().error_code,
                  "MN0003");
    }
    {
        MonitoredApp f;  // the list no longer known
        ASSERT_TRUE(f.session->try_begin({"alice", "t1", {}}));
        auth::refresh_monitor_strategy_bindings(f.app, std::nullopt, std::nullopt);
        EXPECT_EQ(statuses(*f.monitor), kSuspended);
    }
    {
        MonitoredApp f;  // a rename takes the list's group
        ASSERT_TRUE(f.session->try_begin({"alice", "t1", {}}));
        auth::refresh_monitor_strategy_bindings(f.app, group_g, rename);
        EXPECT_EQ(statuses(*f.monitor), kSuspended);
        // A deletion captured by an earlier sign-in of alice does nothing now.
        auth::mark_monitor_rules_for_deleted_strategies(f.app, kAliceAgain, "G",
                                                        {"STRATEGY\\A\\2"});
        EXPECT_EQ(auth::monitor_cleanup_status_for_session(f.app, kAlice).value().next_rule_id,
                  std::nullopt);
        auth::mark_monitor_rules_for_deleted_strategies(f.app, kAlice, "G",
                                                        {"STRATEGY\\A\\2", "STRATEGY\\A\\2"});
        EXPECT_EQ(auth::monitor_cleanup_status_for_session(f.app, kAlice).value().next_rule_id,
                  "off");
    }
    {
        MonitoredApp f;  // a rename without a list matches the rules without a group
        ASSERT_TRUE(f.session->try_begin({"alice", "t1", {}}));
        auth::refresh_monitor_strategy_bindings(f.app, std::nullopt, rename);
        auth::mark_monitor_rules_for_deleted_strategies(f.app, kAlice, "G", {"STRATEGY\\A\\2"});
        EXPECT_EQ(auth::monitor_cleanup_status_for_session(f.app, kAlice).value().next_rule_id,
                  std::nullopt);
    }
}

}  // namespace
