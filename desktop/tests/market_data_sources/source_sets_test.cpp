// Symbol-set changes applied at once (the Greeks and surface records) and source batches applied
// whole or not at all (the Greeks service's price sources).
#include <gtest/gtest.h>

#include "sources_support.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"

namespace ozmira_halvo::state::marketdata_state {
namespace {

using test_support::EngineCounter;
using test_support::exhaust;
using test_support::expect_error;
using test_support::Symbols;
using test_support::task_source;
using test_support::window_panel;

// A failed call is recorded as a test failure here and then gives an empty diff, so the caller
// never reads a missing value. Comparing with an empty diff therefore cannot hide an error,
// because the failure is already noted.
SourceDiff diff_of(ozmira_shared::Result<SourceChange> change) {
    EXPECT_TRUE(change) << change.error().error_msg;
    return change ? change->diff : SourceDiff{};
}

// Gives 0 for a source that is not held, since the lookup answers for such a source without an
// error.
std::uint64_t generation_of(const MarketDataSubState& state, const MarketDataSourceId& id) {
    return market_data_source_symbols(state, id).value().generation;
}

// Looks for the key among the owners, because the symbol lookup also succeeds for a source that
// nobody holds and so cannot tell whether it exists.
bool owned(const MarketDataSubState& state, const MarketDataSourceId& id) {
    const auto key = market_data_source_id_from_dto(id).value();
    return state.with_read(
        [&](const SubscriptionRecord& record) { return record.owners.contains(key); });
}

TEST(SourceSets, SubscribeAppliesAtOnceAndReportsOnlyItsOwnChange) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    const auto other = window_panel("main", "p2");

    // Names are trimmed and blank ones dropped: " A ", "B" and "" become {A, B}. In the diff the
    // first set is what was added to the wanted symbols, the second what was removed.
    auto first = market_data_subscribe_symbols(state, panel, 5, Symbols{" A ", "B", ""});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key, "window:main:dock:p1");
    EXPECT_EQ(first->diff, (SourceDiff{{"A", "B"}, {}}));
    const auto generation = generation_of(state, panel);
    // `applied` already holds the symbols, with no reconcile call in between.
    EXPECT_EQ(market_data_snapshot(state).applied, (SymbolSet{"A", "B"}));

    // The same symbols again: nothing new, the same generation.
    EXPECT_EQ(diff_of(market_data_subscribe_symbols(state, panel, 5, Symbols{"A", "B"})),
              SourceDiff{});
    EXPECT_EQ(generation_of(state, panel), generation);

    // A symbol another source holds is no change when this one drops it.
    EXPECT_EQ(diff_of(market_data_subscribe_symbols(state, other, 5, Symbols{"B", "C"})),
              (SourceDiff{{"C"}, {}}));
    // "B" is still held by `other`, so dropping it here leaves the wanted set as it was and the
    // diff is empty. The diff speaks of the whole record and not of this one source.
    EXPECT_EQ(diff_of(market_data_unsubscribe_symbols(state, panel, Symbols{"B"})), SourceDiff{});
    EXPECT_EQ(market_data_snapshot(state).desired, (SymbolSet{"A", "B", "C"}));
}

TEST(SourceSets, AnotherOwnerTakesTheSourceOverFromNothing) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    ASSERT_TRUE(market_data_subscribe_symbols(state, panel, 5, Symbols{"A", "B"}));
    const auto old_generation = generation_of(state, panel);

    // The reopened window's token: acquired afresh, the old symbols leave the wanted set.
    EXPECT_EQ(diff_of(market_data_subscribe_symbols(state, panel, 6, Symbols{"B", "C"})),
              (SourceDiff{{"C"}, {"A"}}));
    // A takeover has to raise the generation even though "B" is in both sets and does not show in
    // the diff. Otherwise a request made for the old owner would still pass as current.
    EXPECT_GT(generation_of(state, panel), old_generation);
    EXPECT_EQ(market_data_source_symbols(state, panel).value().symbols, (SymbolSet{"B", "C"}));
    EXPECT_TRUE(state.with_read([&](const SubscriptionRecord& r) {
        return r.owners.at("window:main:dock:p1") == SourceOwner{WindowSourceOwner{"main", 6}};
    }));

    // A task identity under the same key text cannot exist, but a task takes its own key over
    // from nothing too, and its owner is none.
    const auto task = task_source();
    // A task has no window, so its token is absent and its owner is stored as an empty value. `at`
    // would throw for a missing key, so the check below tells "held by no window" from "not held".
    ASSERT_TRUE(market_data_subscribe_symbols(state, task, std::nullopt, Symbols{"D"}));
    EXPECT_TRUE(state.with_read([](const SubscriptionRecord& r) {
        return r.owners.at("task:greeks:options") == std::nullopt;
    }));

    // The window-token rule, before anything changes.
    auto refused = market_data_subscribe_symbols(state, panel, std::nullopt, Symbols{"E"});
    ASSERT_FALSE(refused);
    expect_error(refused.error(), "MD2003", "invalid source window lifecycle token", std::nullopt);
    // The refused call left no trace of "E".
    EXPECT_FALSE(market_data_active_keys(state, "E"));
}

TEST(SourceSets, UnsubscribingTheLastSymbolReleasesTheSource) {
    MarketDataSubState state;
    const auto panel = window_panel("main");
    ASSERT_TRUE(market_data_subscribe_symbols(state, panel, 5, Symbols{"A", "B"}));
    const auto generation = generation_of(state, panel);
    // When the last symbol goes, the source's entry goes with it. This is why the next lines find
    // no owner and a generation of 0.
    EXPECT_EQ(diff_of(market_data_unsubscribe_symbols(state, panel, Symbols{"A", " B "})),
              (SourceDiff{{}, {"A", "B"}}));
    EXPECT_FALSE(owned(state, panel));
    EXPECT_EQ(generation_of(state, panel), 0u);
    ASSERT_TRUE(market_data_subscribe_symbols(state, panel, 5, Symbols{"A"}));
    // The generation read as 0 in between, yet the new one is higher than the one before the
    // release. Numbers are not handed out again, so a request from the earlier hold cannot match
    // the later one.
    EXPECT_GT(generation_of(state, panel), generation);

    // An unknown source: no error, nothing changes.
    EXPECT_EQ(
        diff_of(market_data_unsubscribe_symbols(state, window_panel("main", "p9"), Symbols{"A"})),
        SourceDiff{});
    EXPECT_TRUE(market_data_active_keys(state, "A"));
}

TEST(SourceSets, VisibilityAndWindowReleases) {
    MarketDataSubState state;
    const auto p1 = window_panel("main", "p1");
    const auto p2 = window_panel("main", "p2");
    const auto p3 = window_panel("main", "p3");
    // "S" is held by all three panels, and p3 belongs to a later opening of the same window. The
    // releases below are told apart by these two facts.
    ASSERT_TRUE(market_data_subscribe_symbols(state, p1, 5, Symbols{"A", "S"}));
    ASSERT_TRUE(market_data_subscribe_symbols(state, p2, 5, Symbols{"B", "S"}));
    ASSERT_TRUE(market_data_subscribe_symbols(state, p3, 6, Symbols{"C", "S"}));

    auto shown = market_data_apply_source_visibility(state, p1, true);
    ASSERT_TRUE(shown);
    // Showing returns the key with an empty diff and keeps the source owned.
    EXPECT_EQ(*shown, (SourceChange{"window:main:dock:p1", {}}));
    EXPECT_TRUE(owned(state, p1));
    EXPECT_EQ(diff_of(market_data_apply_source_visibility(state, window_panel("side"), false)),
              SourceDiff{});

    // The label matches but no source was taken under token 4, so nothing is released. Label and
    // token have to match together.
    EXPECT_EQ(market_data_release_window_sources_applied(state, "main", 4).value(),
              WindowSourcesReleased{});
    // Both released panels also held "S", but it is not listed because p3 still holds it; only "A"
    // and "B" lost their last holder. It leaves further down, together with "C", when p3 is
    // hidden.
    EXPECT_EQ(market_data_release_window_sources_applied(state, "main", 5).value(),
              (WindowSourcesReleased{{"window:main:dock:p1", "window:main:dock:p2"}, {"A", "B"}}));
    EXPECT_TRUE(owned(state, p3));
    EXPECT_EQ(diff_of(market_data_apply_source_visibility(state, p3, false)),
              (SourceDiff{{}, {"C", "S"}}));
    EXPECT_FALSE(owned(state, p3));
    EXPECT_TRUE(market_data_snapshot(state).desired.empty());
}

TEST(SourceSets, ABatchIsCheckedWholeBeforeAnythingChanges) {
    MarketDataSubState state;
    const auto options = window_panel("main", "greeks-options");
    const auto underlyings = window_panel("main", "greeks-underlyings");
    const MarketDataSubRequestDto first[] = {{options, {"O1", " ", "O2"}}, {underlyings, {"U1"}}};
    ASSERT_TRUE(market_data_apply_source_batch(state, first, 5).value());
    EXPECT_EQ(market_data_source_symbols(state, options).value(),
              (SourceSymbols{{"O1", "O2"}, generation_of(state, options), 1}));
    // The snapshot and the generation are both kept, so that a refused batch can be shown to have
    // changed neither the symbols nor the hold on the source.
    const auto held = market_data_snapshot(state);
    const auto options_generation = generation_of(state, options);

    const struct {
        // Each refusal has a different cause. The first row begins with a valid item, so {O3}
        // would already be in place if items were applied as they were checked. The other two pin
        // the token rule in both directions: a window item needs a token, and a task item must not
        // have one.
        const char* name;
        std::vector<MarketDataSubRequestDto> entries;
        std::optional<std::uint64_t> token;
        std::string code;
        std::string message;
    } refused[] = {
        {"second item without its dockview key",
         {{options, {"O3"}}, {{MarketDataSourceType::window, "main", std::nullopt, "p1"}, {"X"}}},
         5,
         "MD3002",
         "window source id must include both dockview key and panel id"},
        {"a window item without a token",
         {{options, {"O3"}}},
         std::nullopt,
         "MD2003",
         "invalid source window lifecycle token"},
        {"a task item under a token",
         {{task_source(), {"T1"}}},
         5,
         "MD2003",
         "invalid source window lifecycle token"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        auto done = market_data_apply_source_batch(state, row.entries, row.token);
        ASSERT_FALSE(done);
        expect_error(done.error(), row.code, row.message, std::nullopt);
        EXPECT_EQ(market_data_snapshot(state), held);
        EXPECT_EQ(generation_of(state, options), options_generation);
    }

    // An item with no symbols only releases its source; every other item gets a new generation,
    // so requests under the older one are ignored.
    const MarketDataSubRequestDto second[] = {{options, {"O3"}}, {underlyings, {}}};
    ASSERT_TRUE(market_data_apply_source_batch(state, second, 5));
    EXPECT_GT(generation_of(state, options), options_generation);
    EXPECT_FALSE(owned(state, underlyings));
    EXPECT_EQ(market_data_snapshot(state).desired, (SymbolSet{"O3"}));
    // A request under the older generation is answered with false and not with an error, so a late
    // answer for a replaced set of options can be dropped without being treated as a fault.
    EXPECT_FALSE(market_data_reconcile_symbols(state, options, options_generation, 9, Symbols{"O4"})
                     .value());
}

TEST(SourceSets, ABatchThatFailsInTheEngineChangesNothing) {
    MarketDataSubState state;
    const auto options = window_panel("main", "greeks-options");
    const auto underlyings = window_panel("main", "greeks-underlyings");
    const MarketDataSubRequestDto first[] = {{options, {"O1"}}, {underlyings, {"U1"}}};
    ASSERT_TRUE(market_data_apply_source_batch(state, first, 5));
    // Symbols and owners are compared separately, because the failing batch below uses token 6 and
    // would also have moved ownership away from token 5.
    const auto before = market_data_snapshot(state);
    const auto owners = state.with_read([](const SubscriptionRecord& r) { return r.owners; });

    // The first item's release and re-acquire would succeed; the second's re-acquire fails.
    exhaust(state, EngineCounter::acquire);
    // The order is deliberate: the item that empties its source comes first and the one that needs
    // a new acquire second. "U1" would be lost here if the first item's change were kept when the
    // second failed.
    const MarketDataSubRequestDto second[] = {{underlyings, {}}, {options, {"O2"}}};
    auto failed = market_data_apply_source_batch(state, second, 6);
    ASSERT_FALSE(failed);
    expect_error(failed.error(), "MD2003", "RTS0004: subscription counter exhausted",
                 "MD2003.sourceGenerationExhausted");
    EXPECT_EQ(market_data_snapshot(state), before);
    EXPECT_EQ(state.with_read([](const SubscriptionRecord& r) { return r.owners; }), owners);
    // The first item would have released this source, so finding "U1" shows that its part was
    // undone too.
    EXPECT_EQ(market_data_source_symbols(state, underlyings).value().symbols, (SymbolSet{"U1"}));
}

// Setting sources in place: the same set changes nothing wanted, a changed one only by its
// difference, an empty one releases the source with its owner, and another owner's key starts
// afresh; an engine failure changes nothing.
TEST(SourceSets, SettingSourcesInPlaceReportsOnlyAChangeOfTheWantedSet) {
    MarketDataSubState state;
    const auto options = window_panel("main", "greeks-options");
    const auto underlyings = window_panel("main", "greeks-underlyings");
    // Reads the owners afresh on each call and returns a copy, so it shows the state at the time
    // of the call and not at the time the lambda was made.
    const auto owners = [&] {
        return state.with_read([](const SubscriptionRecord& r) { return r.owners; });
    };
    // The steps run on one state in the order listed, and each starts from what the one before
    // left. Moving or removing a step changes what the later ones should expect.
    struct Step {
        std::string name;
        std::vector<MarketDataSubRequestDto> entries;
        std::uint64_t token;
        // Whether the wanted set as a whole changed, not whether the call succeeded. The second
        // step gives the same options in another order and expects false.
        bool changed;
        SymbolSet desired;
    };
    // The wanted set goes from {O1, O2, U1} to {O1, U1} when "O2" is left out, then to nothing,
    // and then to {O3} under token 6.
    const std::vector<Step> steps = {
        {"first", {{options, {"O1", "O2"}}, {underlyings, {"U1"}}}, 5, true, {"O1", "O2", "U1"}},
        {"the same sets",
         {{options, {"O2", "O1"}}, {underlyings, {"U1"}}},
         5,
         false,
         {"O1", "O2", "U1"}},
        {"one option less", {{options, {"O1"}}, {underlyings, {"U1"}}}, 5, true, {"O1", "U1"}},
        {"emptied", {{options, {}}, {underlyings, {}}}, 5, true, {}},
        {"another window token", {{options, {"O3"}}}, 6, true, {"O3"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto changed = market_data_set_source_symbols(state, step.entries, step.token);
        ASSERT_TRUE(changed);
        EXPECT_EQ(*changed, step.changed);
        EXPECT_EQ(market_data_snapshot(state).desired, step.desired);
    }
    const auto key = market_data_source_id_from_dto(options).value();
    EXPECT_EQ(owners().at(key), (SourceOwner{WindowSourceOwner{"main", 6}}));
    // Emptied in the fourth step and not named in the fifth, so its key is gone from the owners
    // and not merely left without symbols.
    EXPECT_FALSE(owners().contains(market_data_source_id_from_dto(underlyings).value()));

    const auto before = market_data_snapshot(state);
    exhaust(state, EngineCounter::desired_revision);
    // Both items would enlarge or change the wanted set, which stays at {O3} because the revision
    // counter has no number left for the change.
    const MarketDataSubRequestDto growing[] = {{underlyings, {"U2"}}, {options, {"O4"}}};
    ASSERT_FALSE(market_data_set_source_symbols(state, growing, 6));
    EXPECT_EQ(market_data_snapshot(state).desired, before.desired);
}

TEST(SourceSets, PreparedItemsCarryKeyOwnerAndTrimmedSymbols) {
    // Preparing an item takes no state, so a whole batch can be checked and trimmed before the
    // record is touched. The token 7 ends up in the owner, next to the window's label.
    auto window_item = market_data_prepare_batch_item({window_panel("main"), {" A", "", "B "}}, 7);
    ASSERT_TRUE(window_item);
    EXPECT_EQ(*window_item,
              (SourceBatchItem{"window:main:dock:p1", WindowSourceOwner{"main", 7}, {"A", "B"}}));
    // The counterpart for a task: no token goes in, and the owner comes out empty.
    auto task_item = market_data_prepare_batch_item({task_source(), {"T"}}, std::nullopt);
    ASSERT_TRUE(task_item);
    EXPECT_EQ(*task_item, (SourceBatchItem{"task:greeks:options", std::nullopt, {"T"}}));
}

}  // namespace
}  // namespace ozmira_halvo::state::marketdata_state
