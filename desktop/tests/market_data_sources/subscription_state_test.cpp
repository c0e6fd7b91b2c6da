// The subscription record of the price and depth domains: acquire, reconcile and release under
// generation and revision, window releases by label and token, the coordinator's cycle, reset,
// invalidation, the price command's acquire through the window registry, and the monitoring
// task's source.
#include <gtest/gtest.h>

#include "child_capture.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/monitoring_price_source.hpp"
#include "sources_support.hpp"

namespace ozmira_halvo::state::marketdata_state {
namespace {

using test_support::EngineCounter;
using test_support::exhaust;
using test_support::expect_error;
using test_support::Symbols;
using test_support::task_source;
using test_support::whole_window;
using test_support::window_panel;

SymbolSet desired(const MarketDataSubState& state) {
    return market_data_snapshot(state).desired;
}

SourceOwner owner_of(const MarketDataSubState& state, const MarketDataSourceId& id) {
    const auto key = market_data_source_id_from_dto(id).value();
    return state.with_read([&](const SubscriptionRecord& record) -> SourceOwner {
        const auto it = record.owners.find(key);
        EXPECT_NE(it, record.owners.end()) << key << " has no owner entry";
        return it == record.owners.end() ? SourceOwner{} : it->second;
    });
}

bool has_owner_entry(const MarketDataSubState& state, const MarketDataSourceId& id) {
    const auto key = market_data_source_id_from_dto(id).value();
    return state.with_read(
        [&](const SubscriptionRecord& record) { return record.owners.contains(key); });
}

// Takes and completes the pending action, so that nothing is pending.
void settle(MarketDataSubState& state) {
    while (auto action = market_data_begin_reconcile(state))
        ASSERT_TRUE(market_data_complete_reconcile_succeeded(state, action->action));
}

TEST(MarketDataSubState, AcquireAgainMakesTheEarlierGenerationStale) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    const auto first = market_data_acquire_source(state, panel, 5).value();
    ASSERT_TRUE(market_data_reconcile_symbols(state, panel, first, 1, Symbols{"A"}).value());
    const auto second = market_data_acquire_source(state, panel, 5).value();
    EXPECT_GT(second, first);
    // Re-acquiring starts over: no symbols, revision 0.
    EXPECT_EQ(market_data_source_symbols(state, panel).value(), (SourceSymbols{{}, second, 0}));
    EXPECT_TRUE(desired(state).empty());
    EXPECT_FALSE(market_data_reconcile_symbols(state, panel, first, 2, Symbols{"B"}).value());
    EXPECT_FALSE(market_data_release_source(state, panel, first, 3).value());
    EXPECT_EQ(market_data_source_symbols(state, panel).value(), (SourceSymbols{{}, second, 0}));
    EXPECT_TRUE(desired(state).empty());
    EXPECT_EQ(owner_of(state, panel), (WindowSourceOwner{"main", 5}));
}

TEST(MarketDataSubState, ReconcileAnswersByRevision) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    const auto g = market_data_acquire_source(state, panel, 5).value();
    EXPECT_TRUE(market_data_reconcile_symbols(state, panel, g, 2, Symbols{"A"}).value());

    // The same revision and set: true only while work is pending and no action is in flight.
    EXPECT_TRUE(market_data_reconcile_symbols(state, panel, g, 2, Symbols{"A"}).value());
    auto action = market_data_begin_reconcile(state);
    ASSERT_TRUE(action);
    EXPECT_FALSE(market_data_reconcile_symbols(state, panel, g, 2, Symbols{"A"}).value());
    ASSERT_TRUE(market_data_complete_reconcile_succeeded(state, action->action));
    EXPECT_FALSE(market_data_reconcile_symbols(state, panel, g, 2, Symbols{"A"}).value());
    // The same revision with another set is a stale request, and a lower one changes nothing.
    EXPECT_FALSE(market_data_reconcile_symbols(state, panel, g, 2, Symbols{"B"}).value());
    EXPECT_FALSE(market_data_reconcile_symbols(state, panel, g, 1, Symbols{"C"}).value());
    EXPECT_EQ(market_data_source_symbols(state, panel).value().symbols, (SymbolSet{"A"}));
    // An unknown source and a generation never handed out: false.
    EXPECT_FALSE(
        market_data_reconcile_symbols(state, whole_window("other"), g, 9, Symbols{"A"}).value());
    EXPECT_FALSE(market_data_reconcile_symbols(state, panel, g + 7, 9, Symbols{"A"}).value());
}

TEST(MarketDataSubState, BlankSymbolsAreLeftOutAndTrimmedOnesCountOnce) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    const auto g = market_data_acquire_source(state, panel, 5).value();
    EXPECT_TRUE(market_data_reconcile_symbols(state, panel, g, 1,
                                              Symbols{" A ", "", "  ", "A", "\tB\n", "\u3000"})
                    .value());
    EXPECT_EQ(market_data_source_symbols(state, panel).value().symbols, (SymbolSet{"A", "B"}));
    // Only blank entries: the source keeps no symbols.
    EXPECT_TRUE(market_data_reconcile_symbols(state, panel, g, 2, Symbols{" ", ""}).value());
    EXPECT_TRUE(market_data_source_symbols(state, panel).value().symbols.empty());
    EXPECT_TRUE(desired(state).empty());
}

TEST(MarketDataSubState, ReleaseNeedsTheCurrentTokens) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    const auto g = market_data_acquire_source(state, panel, 5).value();
    ASSERT_TRUE(market_data_reconcile_symbols(state, panel, g, 4, Symbols{"A"}));
    // Below the last reconcile: nothing goes.
    EXPECT_FALSE(market_data_release_source(state, panel, g, 3).value());
    EXPECT_EQ(market_data_source_symbols(state, panel).value().symbols, (SymbolSet{"A"}));
    EXPECT_TRUE(has_owner_entry(state, panel));
    // At the page's next revision: the source and its owner go.
    EXPECT_TRUE(market_data_release_source(state, panel, g, 5).value());
    EXPECT_FALSE(has_owner_entry(state, panel));
    EXPECT_TRUE(desired(state).empty());

    // Released already: a repeat answers whether work is pending, for a generation the engine
    // handed out; one it never did is false.
    EXPECT_TRUE(market_data_release_source(state, panel, g, 5).value());
    settle(state);
    EXPECT_FALSE(market_data_release_source(state, panel, g, 5).value());
    EXPECT_FALSE(market_data_release_source(state, panel, g + 1, 0).value());

    // A leftover owner entry of a source the engine no longer holds goes with the release.
    state.with_write([&](SubscriptionRecord& record) {
        record.owners.emplace(market_data_source_id_from_dto(panel).value(),
                              WindowSourceOwner{"main", 5});
    });
    EXPECT_FALSE(market_data_release_source(state, panel, g, 6).value());
    EXPECT_FALSE(has_owner_entry(state, panel));
}

TEST(MarketDataSubState, WindowReleaseTakesExactlyThatIncarnationsSources) {
    MarketDataSubState state;
    const auto old_panel = window_panel("main", "p1");
    const auto old_whole = whole_window("main");
    const auto new_panel = window_panel("main", "p2");
    const auto other = window_panel("side");
    const auto task = task_source();
    const auto acquire_with = [&](const MarketDataSourceId& id, std::optional<std::uint64_t> token,
                                  const char* symbol) {
        const auto g = market_data_acquire_source(state, id, token).value();
        ASSERT_TRUE(market_data_reconcile_symbols(state, id, g, 1, Symbols{symbol}));
    };
    acquire_with(old_panel, 5, "A");
    acquire_with(old_whole, 5, "B");
    acquire_with(new_panel, 6, "C");
    acquire_with(other, 5, "D");
    acquire_with(task, std::nullopt, "E");
    settle(state);

    // No incarnation matches: false, even with work pending.
    ASSERT_TRUE(market_data_reconcile_symbols(
        state, task, market_data_source_symbols(state, task).value().generation, 2,
        Symbols{"E", "F"}));
    EXPECT_TRUE(market_data_has_pending(state));
    EXPECT_FALSE(market_data_release_window_sources(state, "main", 4).value());
    EXPECT_FALSE(market_data_release_window_sources(state, "Main", 5).value());
    settle(state);

    EXPECT_TRUE(market_data_release_window_sources(state, "main", 5).value());
    EXPECT_EQ(desired(state), (SymbolSet{"C", "D", "E", "F"}));
    EXPECT_FALSE(has_owner_entry(state, old_panel));
    EXPECT_FALSE(has_owner_entry(state, old_whole));
    EXPECT_EQ(owner_of(state, new_panel), (WindowSourceOwner{"main", 6}));
    EXPECT_EQ(owner_of(state, other), (WindowSourceOwner{"side", 5}));
    EXPECT_EQ(owner_of(state, task), std::nullopt);
}

TEST(MarketDataSubState, TheWindowTokenRuleComesAfterTheIdentity) {
    MarketDataSubState state;
    const std::string rule = "invalid source window lifecycle token";
    const struct {
        const char* name;
        MarketDataSourceId id;
        std::optional<std::uint64_t> token;
        std::string code;
        std::string message;
    } rows[] = {
        {"window without token", window_panel("main"), std::nullopt, "MD2003", rule},
        {"window with token 0", window_panel("main"), 0, "MD2003", rule},
        {"task with a token", task_source(), 5, "MD2003", rule},
        {"bad identity first",
         {MarketDataSourceType::window, "main", "dock", std::nullopt},
         0,
         "MD3002",
         "window source id must include both dockview key and panel id"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto acquired = market_data_acquire_source(state, row.id, row.token);
        ASSERT_FALSE(acquired);
        expect_error(acquired.error(), row.code, row.message, std::nullopt);
    }
    EXPECT_TRUE(market_data_snapshot(state).desired.empty());
    EXPECT_TRUE(state.with_read([](const SubscriptionRecord& r) { return r.owners.empty(); }));
}

TEST(MarketDataSubState, OneActionAtATimeAndOnlyItCompletes) {
    MarketDataSubState state;
    MarketDataSubState other;
    const auto panel = window_panel("main");
    const auto g = market_data_acquire_source(state, panel, 5).value();
    ASSERT_TRUE(market_data_reconcile_symbols(state, panel, g, 1, Symbols{"B", "A"}));

    auto action = market_data_begin_reconcile(state);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->symbols, (Symbols{"A", "B"}));
    EXPECT_EQ(action->action.to_subscribe, (Symbols{"A", "B"}));
    // Begin twice: none; nothing is pending while the action is in flight.
    EXPECT_FALSE(market_data_begin_reconcile(state));
    EXPECT_FALSE(market_data_has_pending(state));

    // Another record's action, or this one twice, is refused and changes nothing.
    ASSERT_TRUE(market_data_reconcile_symbols(
        other, panel, market_data_acquire_source(other, panel, 5).value(), 1, Symbols{"A", "B"}));
    auto foreign = market_data_begin_reconcile(other);
    ASSERT_TRUE(foreign);
    const auto before = market_data_snapshot(state);
    EXPECT_FALSE(market_data_complete_reconcile_succeeded(state, foreign->action));
    EXPECT_EQ(market_data_snapshot(state), before);

    // A failure keeps the work pending; the next action sends it again.
    EXPECT_TRUE(market_data_complete_reconcile_failed(state, action->action));
    EXPECT_FALSE(market_data_complete_reconcile_failed(state, action->action));
    EXPECT_TRUE(market_data_has_pending(state));
    auto retry = market_data_begin_reconcile(state);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->action.to_subscribe, (Symbols{"A", "B"}));
    EXPECT_TRUE(market_data_complete_reconcile_succeeded(state, retry->action));
    EXPECT_EQ(market_data_snapshot(state).applied, (SymbolSet{"A", "B"}));
    EXPECT_FALSE(market_data_has_pending(state));
    EXPECT_TRUE(market_data_active_keys(state, "A"));
    EXPECT_FALSE(market_data_active_keys(state, " A"));
}

TEST(MarketDataSubState, ResetForgetsEverySourceAndRemovesWhatWasApplied) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    const auto g = market_data_acquire_source(state, panel, 5).value();
    ASSERT_TRUE(market_data_reconcile_symbols(state, panel, g, 1, Symbols{"A"}));
    settle(state);

    market_data_sub_state_reset(state);
    EXPECT_FALSE(has_owner_entry(state, panel));
    EXPECT_TRUE(desired(state).empty());
    EXPECT_FALSE(market_data_active_keys(state, "A"));
    // A generation from before the reset is stale.
    EXPECT_FALSE(market_data_reconcile_symbols(state, panel, g, 2, Symbols{"A"}).value());
    auto removal = market_data_begin_reconcile(state);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->action.to_unsubscribe, (Symbols{"A"}));
    EXPECT_TRUE(removal->symbols.empty());
}

TEST(MarketDataSubState, InvalidateSendsTheWholeDesiredSetAgain) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    const auto g = market_data_acquire_source(state, panel, 5).value();
    ASSERT_TRUE(market_data_reconcile_symbols(state, panel, g, 1, Symbols{"A", "B"}));
    settle(state);
    const auto before = market_data_snapshot(state).desired_revision;
    market_data_invalidate(state);
    EXPECT_GT(market_data_snapshot(state).desired_revision, before);
    auto resend = market_data_begin_reconcile(state);
    ASSERT_TRUE(resend);
    EXPECT_EQ(resend->action.to_subscribe, (Symbols{"A", "B"}));
}

// An exhausted engine counter is "MD2003.sourceGenerationExhausted" with the engine's text and
// changes nothing; an invalidate or reset it refuses is logged, and the reset's owner table is
// cleared all the same.
TEST(MarketDataSubState, ExhaustedCountersAreRefusedOrLogged) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    ASSERT_TRUE(market_data_reconcile_symbols(
        state, panel, market_data_acquire_source(state, panel, 5).value(), 1, Symbols{"A"}));
    exhaust(state, EngineCounter::acquire);
    auto refused = market_data_acquire_source(state, window_panel("main", "p2"), 5);
    ASSERT_FALSE(refused);
    expect_error(refused.error(), "MD2003", "RTS0004: subscription counter exhausted",
                 "MD2003.sourceGenerationExhausted");
    EXPECT_FALSE(has_owner_entry(state, window_panel("main", "p2")));

    // Only this module's lines pass the filter.
    ozmira_test::ChildOptions options;
    options.env = {{"RUST_LOG", "ozmira_halvo::state::marketdata_state::market_data_state=error"},
                   {"NO_COLOR", "1"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            MarketDataSubState exhausted;
            const auto id = window_panel("main");
            if (!market_data_reconcile_symbols(exhausted, id,
                                               market_data_acquire_source(exhausted, id, 5).value(),
                                               1, Symbols{"A"}))
                return 2;
            exhaust(exhausted, EngineCounter::desired_revision);
            const auto before = market_data_snapshot(exhausted);
            market_data_invalidate(exhausted);
            if (!(market_data_snapshot(exhausted) == before)) return 3;
            market_data_sub_state_reset(exhausted);
            if (!exhausted.with_read([](const SubscriptionRecord& r) { return r.owners.empty(); }))
                return 4;
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string line =
        "ERROR subscription revision exhausted error=RTS0004: subscription counter exhausted";
    std::size_t found = 0;
    for (auto at = child.out.find(line); at != std::string::npos; at = child.out.find(line, at + 1))
        ++found;
    EXPECT_EQ(found, 2u) << child.out;
}

TEST(MarketDataAcquirePriceSource, WindowsMustBeOpenAndTasksNeedNone) {
    test_support::SourcesApp f;
    const auto main = f.runtime->next_window_generation("main");
    f.runtime->next_window_generation("closing");
    f.runtime->mark_window_closing("closing");

    const auto panel = window_panel("main");
    ASSERT_TRUE(market_data_acquire_price_source(f.app, panel));
    EXPECT_EQ(owner_of(*f.prices, panel), (WindowSourceOwner{"main", main}));
    ASSERT_TRUE(market_data_acquire_price_source(f.app, task_source()));
    EXPECT_EQ(owner_of(*f.prices, task_source()), std::nullopt);

    for (const char* label : {"closing", "unknown"}) {
        SCOPED_TRACE(label);
        auto refused = market_data_acquire_price_source(f.app, window_panel(label));
        ASSERT_FALSE(refused);
        test_support::expect_window_closed(refused.error(), label);
    }
    // A window reopened under its label: the old incarnation's source keeps the old token, and
    // the old incarnation's clean-up takes it.
    f.runtime->mark_window_closing("main");
    ASSERT_TRUE(f.runtime->clear_window("main", main));
    const auto reopened = f.runtime->next_window_generation("main");
    const auto second = window_panel("main", "p2");
    ASSERT_TRUE(market_data_acquire_price_source(f.app, second));
    EXPECT_EQ(owner_of(*f.prices, second), (WindowSourceOwner{"main", reopened}));
    EXPECT_TRUE(market_data_release_window_sources(*f.prices, "main", main).value());
    EXPECT_FALSE(has_owner_entry(*f.prices, panel));
    EXPECT_TRUE(has_owner_entry(*f.prices, second));
    // The depth record is another record.
    EXPECT_FALSE(has_owner_entry(*f.depth, second));
}

TEST(MonitoringPriceSource, SyncsTheTasksSourceAndAsksThePriceCoordinator) {
    test_support::SourcesApp f;
    namespace mds = services::marketdata_services;
    const auto monitoring = parse_market_data_source_id("task:monitoring:central").value();
    std::optional<std::uint64_t> held;
    std::uint64_t revision = 0;

    // Nothing held, nothing wanted: nothing happens, the counter stays.
    ASSERT_TRUE(mds::sync_monitoring_source(f.app, held, revision, {}));
    EXPECT_EQ(revision, 0u);
    EXPECT_FALSE(held);
    EXPECT_FALSE(f.price_requests.take());

    // The first list acquires and reconciles at the counter's next value.
    ASSERT_TRUE(mds::sync_monitoring_source(f.app, held, revision, Symbols{"CU2501", "AL2502"}));
    ASSERT_TRUE(held);
    EXPECT_EQ(revision, 1u);
    EXPECT_EQ(market_data_source_symbols(*f.prices, monitoring).value(),
              (SourceSymbols{{"AL2502", "CU2501"}, *held, 1}));
    EXPECT_TRUE(f.price_requests.take());
    EXPECT_FALSE(f.depth_requests.take());

    // A later list at the next revision, under the held generation.
    const auto generation = *held;
    ASSERT_TRUE(mds::sync_monitoring_source(f.app, held, revision, Symbols{"CU2501"}));
    EXPECT_EQ(held, generation);
    EXPECT_EQ(market_data_source_symbols(*f.prices, monitoring).value(),
              (SourceSymbols{{"CU2501"}, generation, 2}));

    // An empty list releases with the next revision and forgets the generation.
    ASSERT_TRUE(mds::sync_monitoring_source(f.app, held, revision, {}));
    EXPECT_FALSE(held);
    EXPECT_EQ(revision, 3u);
    EXPECT_EQ(market_data_source_symbols(*f.prices, monitoring).value().generation, 0u);

    // After a reset the held generation is stale: the release is ignored, the generation is
    // forgotten all the same.
    ASSERT_TRUE(mds::sync_monitoring_source(f.app, held, revision, Symbols{"CU2501"}));
    market_data_sub_state_reset(*f.prices);
    ASSERT_TRUE(mds::sync_monitoring_source(f.app, held, revision, {}));
    EXPECT_FALSE(held);
    EXPECT_EQ(revision, 5u);

    // A coordinator whose scheduler has ended is refused, after the change took effect.
    f.price_requests.end_scheduler();
    auto refused = mds::sync_monitoring_source(f.app, held, revision, Symbols{"ZN2503"});
    ASSERT_FALSE(refused);
    expect_error(refused.error(), "MD2003", "market-data service coordinator is unavailable",
                 "MD2003.sourceCoordinatorUnavailable");
    EXPECT_TRUE(market_data_active_keys(*f.prices, "ZN2503"));
}

}  // namespace
}  // namespace ozmira_halvo::state::marketdata_state
