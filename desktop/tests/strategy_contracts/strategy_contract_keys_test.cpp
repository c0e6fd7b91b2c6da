// Strategy contracts outside the cache: source keys, finders, renames and comparisons, the check
// for a configured VKM adapter, the retry revision, and the two "frontend:strategy-contracts"
// events as the windows of the real shell (over the scripted backend) receive them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../window_manager/window_app.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::services::strategy_services {
namespace {

// Builds a contract with two legs that differ in leg_id alone (1 and 2). The other fields are
// fixed, so a test can change one and know what made the difference. Name and date are stored as
// given, padding included.
StrategyContract spread(std::string name, std::string date) {
    StrategyContract contract;
    contract.contract_name = std::move(name);
    contract.contract_date = std::move(date);
    contract.price_formula = "p1-p2";
    contract.tick_size = 0.5;
    contract.min_active_vol = 1;
    contract.max_vol = "10";
    StrategyLegContract leg;
    leg.leg_id = 1;
    leg.contract_name = "CU2506";
    leg.lots_multiplier = 1;
    contract.leg_contracts = {leg, leg};
    contract.leg_contracts[1].leg_id = 2;
    return contract;
}

TEST(StrategyContractKeys, SourceKeysAndFinders) {
    // The second contract is padded on purpose: its source line and cache key come out trimmed,
    // while the stored fields keep their spaces.
    const std::vector<StrategyContract> contracts{spread("OTHER", "1"),
                                                  spread(" CU-SPREAD ", " 2506 ")};
    EXPECT_EQ(strategy_contract_lines(contracts),
              (std::vector<std::string>{"STRATEGY\\OTHER\\1", "STRATEGY\\CU-SPREAD\\2506"}));
    EXPECT_EQ(state::broker_state::strategy_contract_cache_key(contracts[1]), "CU-SPREAD\\2506")
        << "the cache's key is the same text without the prefix";

    struct Case {
        const char* target;
        bool found;
    };
    const Case cases[] = {
        {"strategy\\cu-spread\\2506", true},
        {"STRATEGY\\CU-SPREAD\\2506 ", true},
        {"  STRATEGY\\CU-SPREAD\\2506", true},
        {"STRATEGY\\CU-SPREAD\\ 2506", false},  // spacing inside the key is not forgiven
        {"CU-SPREAD\\2506", false},             // a cache key is not a source key
        {"STRATEGY\\CU-SPREAD\\2507", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The finder returns a pointer into the vector it was given, so the address is compared
        // and an equal contract elsewhere would not pass. Null means no match.
        const auto* found = find_strategy_contract_by_source_key(contracts, c.target);
        EXPECT_EQ(found, c.found ? &contracts[1] : nullptr);
    }
    // The first of two matches.
    const std::vector<StrategyContract> twice{spread("A", "1"), spread("a", "1")};
    EXPECT_EQ(find_strategy_contract_by_source_key(twice, "STRATEGY\\a\\1"), &twice[0]);
    EXPECT_TRUE(state::broker_state::ascii_case_insensitive_equal("STRATEGY\\Ab", "strategy\\aB"));
    EXPECT_FALSE(state::broker_state::ascii_case_insensitive_equal("\xC3\x84", "\xC3\xA4"))
        << "only ASCII letters fold";
}

TEST(StrategyContractKeys, RenamesAreByteExactAndKeptOnlyWhileTheirContractIs) {
    auto modified = spread("CU-SPREAD", "2506");
    modified.price_formula = "p1-2*p2";
    // The old name and date are trimmed before the key is built, so " CU-SPREAD" and "2506 " give
    // STRATEGY\CU-SPREAD\2506, the same key as the modified contract. A new formula alone is no
    // rename.
    EXPECT_FALSE(strategy_contract_rename_between(" CU-SPREAD", "2506 ", modified))
        << "same key, other fields changed";
    // Case alone makes a rename here, although the finder above would treat the two keys as the
    // same contract.
    const auto by_case = strategy_contract_rename_between("cu-spread", "2506", modified);
    ASSERT_TRUE(by_case);
    EXPECT_EQ(*by_case,
              (StrategyContractRename{"STRATEGY\\cu-spread\\2506", "STRATEGY\\CU-SPREAD\\2506"}));

    const std::vector<StrategyContract> committed{spread("CU-SPREAD", "2506")};
    // The rename comes back in the caller's spelling; it is not rewritten to the committed
    // contract's upper case.
    EXPECT_EQ(filter_committed_rename(committed,
                                      StrategyContractRename{"x", "strategy\\cu-spread\\2506"}),
              (StrategyContractRename{"x", "strategy\\cu-spread\\2506"}))
        << "matched ASCII case-insensitively";
    EXPECT_FALSE(
        filter_committed_rename(committed, StrategyContractRename{"x", "STRATEGY\\GONE\\1"}))
        << "deleted meanwhile in another window";
    EXPECT_FALSE(filter_committed_rename(committed,
                                         StrategyContractRename{"x", " STRATEGY\\CU-SPREAD\\2506"}))
        << "the new key is taken as given, not trimmed";
    EXPECT_FALSE(filter_committed_rename(committed, std::nullopt));
}

TEST(StrategyContractKeys, Comparisons) {
    const auto base = spread("A", "1");
    auto leg_changed = base;
    leg_changed.leg_contracts[1].safe_depth = 3;
    auto leg_float = base;
    // There is no tolerance for floating-point fields: a difference in the seventh decimal already
    // makes the legs unequal.
    leg_float.leg_contracts[0].lots_multiplier = 1.0000001;
    auto fewer_legs = base;
    fewer_legs.leg_contracts.pop_back();
    auto nan = base;
    nan.tick_size = std::numeric_limits<double>::quiet_NaN();
    // " A" and "A" lead to the same trimmed key, but equality looks at the raw fields, so a
    // contract can keep its key and still count as changed.
    auto name_spaced = base;
    name_spaced.contract_name = " A";

    EXPECT_TRUE(strategy_contract_equals(base, spread("A", "1")));
    EXPECT_FALSE(strategy_contract_equals(base, leg_changed)) << "one leg field";
    EXPECT_FALSE(strategy_legs_equal(base.leg_contracts, leg_float.leg_contracts));
    EXPECT_FALSE(strategy_legs_equal(base.leg_contracts, fewer_legs.leg_contracts));
    EXPECT_FALSE(strategy_contract_equals(nan, nan)) << "a NaN is never equal, itself included";
    EXPECT_FALSE(strategy_contract_equals(base, name_spaced)) << "names byte for byte";

    // B moves from the second place to the first and A differs in one leg's safe_depth. The checks
    // below therefore pair contracts by key, not by position.
    const std::vector<StrategyContract> before{base, spread("B", "1")};
    const std::vector<StrategyContract> after{spread("B", "1"), leg_changed};
    EXPECT_TRUE(strategy_contract_unchanged_between(before, after, " B ", "1"));
    EXPECT_FALSE(strategy_contract_unchanged_between(before, after, "A", "1"));
    EXPECT_FALSE(strategy_contract_unchanged_between(before, after, "C", "1")) << "in neither";
    EXPECT_TRUE(strategy_contracts_unchanged_between(before, after, {"strategy\\b\\1"}));
    // One changed contract spoils the whole set: B is the same in both lists, A is not, so the
    // answer is false.
    EXPECT_FALSE(
        strategy_contracts_unchanged_between(before, after, {"STRATEGY\\B\\1", "STRATEGY\\A\\1"}));
    EXPECT_FALSE(strategy_contracts_unchanged_between(before, {base}, {"STRATEGY\\B\\1"}))
        << "missing from one list";
    // With no keys there is nothing to contradict, so the answer is true even though the second
    // list is empty.
    EXPECT_TRUE(strategy_contracts_unchanged_between(before, {}, {})) << "no keys";
}

TEST(StrategyContractKeys, AConfiguredVkmAdapterIsRequired) {
    // Makes one adapter instance per given type. The connection id is derived from the type, as in
    // "c-cqg", so the cases differ in nothing but the types listed.
    const auto config_of = [](std::vector<std::string> types) {
        domain::config_dm::RuntimeConfig config;
        for (auto& type : types) {
            domain::config_dm::AdapterInstanceConfig instance;
            instance.connection_id = "c-" + type;
            instance.adapter_type = type;
            config.adapter_instances.push_back(instance);
        }
        return config;
    };
    // Read the result by its state, not by the function's name: it holds an error when no VKM
    // adapter is configured and counts as success when one is.
    const auto refused = strategy_contract_not_found_error(config_of({"cqg", "ctp"}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "ST0005");
    EXPECT_EQ(refused.error().error_msg,
              "Strategy Contract management requires a configured VKM adapter.");
    EXPECT_EQ(refused.error().error_action, "CONTACT_SUPPORT");
    EXPECT_FALSE(strategy_contract_not_found_error(config_of({})));
    // The type is matched whole, so a leading space or a trailing "2" rules it out. Letter case
    // and position in the list do not matter, as the "VKM" in third place shows.
    EXPECT_FALSE(strategy_contract_not_found_error(config_of({" vkm", "vkm2"})))
        << "not a kind's name";
    EXPECT_TRUE(strategy_contract_not_found_error(config_of({"ib", "cqg", "VKM"})));
}

TEST(StrategyContractKeys, TheRetryRevisionIsOfferedOnlyWhileTheGuardHolds) {
    auto state = std::make_shared<StrategyContractState>();
    // A new state stands at revision 0, so a refresh that read 0 may commit. Without a committed
    // list the change below would be refused.
    ASSERT_TRUE(state->strategy_contract_commit_refresh(0, {{spread("A", "1")}, "G", 0}));
    auto guard = state->begin_strategy_mutation({});
    ASSERT_TRUE(guard);
    using ozmira_shared::error::api_error_from_code;
    // The guard is valid for these three calls, so the error code alone decides: ST0004 gets the
    // revision, ST0006 and ST0007 do not.
    EXPECT_TRUE(should_attach_retry_revision(*state, *guard, api_error_from_code("ST0004")));
    EXPECT_FALSE(should_attach_retry_revision(*state, *guard, api_error_from_code("ST0006")));
    EXPECT_FALSE(should_attach_retry_revision(*state, *guard, api_error_from_code("ST0007")));
    // Naming another serving connection resets the state, which cuts the guard off from it. The
    // same ST0004 that was accepted above is then turned down.
    state::broker_state::strategy_contract_state_set_adapter(*state, "elsewhere");
    EXPECT_FALSE(should_attach_retry_revision(*state, *guard, api_error_from_code("ST0004")))
        << "the guard no longer matches";
}

// ---- the events ----

struct EventDesk {
    // Must stay the first member: members are initialised in order of declaration, and the session
    // below takes its transition gate from this object's lifecycle.
    test_support::WindowApp test;
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(test.lifecycle->transition_gate());
    std::shared_ptr<state::monitoring::MonitorState> monitor =
        std::make_shared<state::monitoring::MonitorState>();
    // Not registered on the app. The emitters are handed the list to send, so the tests drive this
    // state themselves and pass on what it returns.
    std::shared_ptr<StrategyContractState> strategy = std::make_shared<StrategyContractState>();

    EventDesk() {
        // The emitters get the app rather than this desk, so the bus, the session and the monitor
        // are registered on it before any event is sent.
        test.app.manage(outbound_events::AppEventBus::for_shell(test.core));
        test.app.manage(session);
        test.app.manage(monitor);
        for (const char* label : {"main", "chart"}) {
            platform::shell::WindowSpec spec;
            spec.label = label;
            EXPECT_TRUE(test.shell->build_window(std::move(spec)));
        }
    }

    // What the window's page was handed on "frontend:strategy-contracts", in order, once `count`
    // events have come (the shell delivers on its own loop).
    std::vector<std::string> delivered(const std::string& label, std::size_t count) const {
        // Waits for at least `count` events, for up to ten seconds. More may have come by the time
        // of the second search, and fewer are returned after a timeout, so callers check the exact
        // size themselves.
        EXPECT_TRUE(test_support::holds_within([&] { return found(label).size() >= count; },
                                               std::chrono::seconds(10)));
        return found(label);
    }
    // An unknown label gives an empty list instead of a failure, so the wait above simply keeps
    // polling. The match is on raw JSON text and depends on there being no space after the colon.
    std::vector<std::string> found(const std::string& label) const {
        std::vector<std::string> found;
        const auto window = test.backend->window(label);
        if (!window) return found;
        for (const auto& text : window->delivered)
            if (text.find(R"("event":"frontend:strategy-contracts")") != std::string::npos)
                found.push_back(text);
        return found;
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(StrategyContractEvents, CommittedAndInvalidatedReachEveryWindow) {
    EventDesk desk;
    ASSERT_TRUE(desk.strategy->strategy_contract_commit_refresh(
        0, {{spread("CU-SPREAD", "2506")}, "G1", 0}));
    // A copy, not a view: it still says revision 1 after the change below has raised the state to
    // 2.
    const auto committed = desk.strategy->strategy_contract_list_snapshot().list;
    emit_strategy_contracts_for_session(
        desk.test.app, committed,
        StrategyContractRename{"STRATEGY\\cu-spread\\2506", "STRATEGY\\CU-SPREAD\\2506"});

    // The outcome of a change is unknown: the invalidated list carries the raised revision.
    auto guard = desk.strategy->begin_strategy_mutation(committed.revision);
    ASSERT_TRUE(guard);
    const auto marked = desk.strategy->mark_strategy_mutation_outcome_unknown(*guard);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->list.revision, committed.revision + 1);
    // This emitter takes no rename, and its event is expected to leave the member out altogether,
    // unlike the committed event, which carries null when there is none.
    emit_strategy_contracts(desk.test.app, desk.strategy->strategy_contract_list_snapshot().list);

    for (const char* label : {"main", "chart"}) {
        SCOPED_TRACE(label);
        const auto events = desk.delivered(label, 2);
        // Stops the test on a wrong count, since the checks below index both events.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(contains(events[0], R"("kind":"strategy-contracts-committed")")) << events[0];
        // The text is matched as serialised: new_key stands before old_key, and each doubled
        // backslash is JSON's escape for a single one. The old key keeps the lower case it was
        // given.
        EXPECT_TRUE(contains(events[0], R"("rename":{"new_key":"STRATEGY\\CU-SPREAD\\2506",)"
                                        R"("old_key":"STRATEGY\\cu-spread\\2506"})"))
            << events[0];
        EXPECT_TRUE(contains(events[0], R"("revision":1,"st_group":"G1")")) << events[0];
        EXPECT_TRUE(contains(events[1], R"("kind":"strategy-contracts-invalidated")")) << events[1];
        EXPECT_TRUE(contains(events[1], R"("contract_name":"CU-SPREAD")"))
            << "the cached contracts unchanged: " << events[1];
        EXPECT_TRUE(contains(events[1], R"("revision":2,"st_group":"G1")")) << events[1];
        EXPECT_FALSE(contains(events[1], R"("rename")")) << events[1];
    }
}

TEST(StrategyContractEvents, AListWithoutARenameCarriesNull) {
    EventDesk desk;
    ASSERT_TRUE(desk.session->try_begin({"alice", "app-token", {}}));
    (void)desk.monitor->bind_session({"alice", "app-token"});
    // An empty list, no group and revision 4. The event must spell these out as [] and null
    // instead of omitting them, and pass the revision on unchanged.
    emit_strategy_contracts_for_session(desk.test.app, {{}, std::nullopt, 4}, std::nullopt);
    const auto events = desk.delivered("main", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(contains(events[0], R"("rename":null)")) << events[0];
    EXPECT_TRUE(contains(events[0], R"("snapshot":{"contracts":[],"revision":4,"st_group":null})"))
        << events[0];
}

}  // namespace
}  // namespace ozmira_halvo::services::strategy_services
