// The last Greeks or surface command per source wins: revisions taken under the window registry,
// the guarded operations on their records, and what supersedes a lease (a newer command, a
// reopened window, the window's clean-up, logout).
#include <gtest/gtest.h>

#include <functional>

#include "sources_support.hpp"

namespace ozmira_halvo::state::marketdata_state {
namespace {

using dtos::marketdata_dtos::MarketDataSubRequestDto;
using test_support::expect_error;
using test_support::expect_superseded;
using test_support::expect_window_closed;
using test_support::Symbols;
using test_support::task_source;
using test_support::window_panel;

// The symbols of this one source. The snapshot's `desired` is the union over the record's sources,
// so the two agree only while a single source holds symbols.
SymbolSet symbols_of(const MarketDataSubState& state, const MarketDataSourceId& id) {
    return market_data_source_symbols(state, id).value().symbols;
}

TEST(SourceRevisions, ANewerCommandSupersedesTheOlderOnesLease) {
    test_support::SourcesApp f;
    // The window needs a generation before a lease is taken for it, because a window's lease
    // carries that generation as its token.
    f.runtime->next_window_generation("main");
    const auto panel = window_panel("main");
    auto& greeks = f.greeks->subscriptions();

    // Both leases come from the same opening of the window, so their tokens are equal and only the
    // revision tells them apart. This way the refusal below can come only from the newer revision.
    const auto first = market_data_source_revision(f.app, panel).value();
    const auto second = market_data_source_revision(f.app, panel).value();
    EXPECT_GT(second.revision, first.revision);
    EXPECT_EQ(first.window_token, second.window_token);

    // The error names its source by the window's label, and for a task by the task's name, which
    // is why later tests expect "greeks" there.
    auto late = guarded_subscribe_symbols(f.app, greeks, panel, first, Symbols{"A"});
    ASSERT_FALSE(late);
    expect_superseded(late.error(), "main");
    ASSERT_TRUE(guarded_subscribe_symbols(f.app, greeks, panel, second, Symbols{"B"}));
    // "A" is missing, so the refused call stopped before it touched the record.
    EXPECT_EQ(symbols_of(greeks, panel), (SymbolSet{"B"}));
    EXPECT_EQ(market_data_snapshot(greeks).applied, (SymbolSet{"B"}));
    // A lease stays usable until a newer one is taken.
    ASSERT_TRUE(guarded_subscribe_symbols(f.app, greeks, panel, second, Symbols{"C"}));
    EXPECT_EQ(symbols_of(greeks, panel), (SymbolSet{"B", "C"}));
}

TEST(SourceRevisions, WindowLifecycleDecidesWhichLeasesStayCurrent) {
    test_support::SourcesApp f;
    auto& greeks = f.greeks->subscriptions();
    const auto g1 = f.runtime->next_window_generation("main");
    // Two panels of one window, with separate leases, to show what is decided per source and what
    // is decided per window.
    const auto p1 = window_panel("main", "p1");
    const auto p2 = window_panel("main", "p2");
    const auto old_lease = market_data_source_revision(f.app, p1).value();
    EXPECT_EQ(old_lease.window_token, g1);

    // Taking a revision for a closing window registers nothing: the earlier lease stays current
    // once the close is cancelled; while it closes, the guarded operation itself refuses.
    f.runtime->mark_window_closing("main");
    auto closed = market_data_source_revision(f.app, p1);
    ASSERT_FALSE(closed);
    expect_window_closed(closed.error(), "main");
    auto while_closing = guarded_subscribe_symbols(f.app, greeks, p1, old_lease, Symbols{"A"});
    ASSERT_FALSE(while_closing);
    expect_window_closed(while_closing.error(), "main");
    // The cancel names the generation that was closing. The window keeps g1 afterwards, so the
    // lease taken before the close matches again and needs no renewal.
    ASSERT_TRUE(f.runtime->cancel_window_closing("main", g1));
    ASSERT_TRUE(guarded_subscribe_symbols(f.app, greeks, p1, old_lease, Symbols{"A"}));

    // Reopened: a newer command of the new incarnation supersedes the old lease.
    f.runtime->mark_window_closing("main");
    ASSERT_TRUE(f.runtime->clear_window("main", g1));
    const auto g2 = f.runtime->next_window_generation("main");
    // No newer revision has been taken for p1 yet, so the old lease is still the latest one for
    // its source and only the window's change from g1 to g2 refuses it, as a closed window. Once
    // `renewed` exists, the same call with the same lease is reported as superseded instead.
    auto stale_window = guarded_subscribe_symbols(f.app, greeks, p1, old_lease, Symbols{"B"});
    ASSERT_FALSE(stale_window);
    expect_window_closed(stale_window.error(), "main");
    const auto renewed = market_data_source_revision(f.app, p1).value();
    EXPECT_EQ(renewed.window_token, g2);
    expect_superseded(guarded_subscribe_symbols(f.app, greeks, p1, old_lease, Symbols{"B"}).error(),
                      "main");
    // Taken after `renewed` and therefore the newer of the two, yet `renewed` still works on the
    // next line: a lease competes only with others for the same source.
    const auto other_panel = market_data_source_revision(f.app, p2).value();
    ASSERT_TRUE(guarded_subscribe_symbols(f.app, greeks, p1, renewed, Symbols{"C"}));

    // The old incarnation's clean-up touches only its own records; the new one's clean-up
    // supersedes every lease of it.
    f.revisions->release_window_source_revisions("main", g1);
    ASSERT_TRUE(guarded_subscribe_symbols(f.app, greeks, p2, other_panel, Symbols{"D"}));
    f.revisions->release_window_source_revisions("main", g2);
    expect_superseded(guarded_subscribe_symbols(f.app, greeks, p1, renewed, Symbols{"E"}).error(),
                      "main");
    expect_superseded(
        guarded_subscribe_symbols(f.app, greeks, p2, other_panel, Symbols{"E"}).error(), "main");
    // "A" was subscribed under g1 and went away when the lease of g2 took p1 over. "C" and "D" are
    // still wanted after both clean-ups, because releasing revisions ends leases and does not
    // unsubscribe symbols.
    EXPECT_EQ(market_data_snapshot(greeks).desired, (SymbolSet{"C", "D"}));
}

TEST(SourceRevisions, LogoutSupersedesEveryLeaseAndRevisionsKeepRising) {
    test_support::SourcesApp f;
    f.runtime->next_window_generation("main");
    const auto panel = window_panel("main");
    const auto task = task_source();
    const auto window_lease = market_data_source_revision(f.app, panel).value();
    const auto task_lease = market_data_source_revision(f.app, task).value();
    EXPECT_EQ(task_lease.window_token, std::nullopt);
    // A batch without entries changes no prices, so it serves as a plain probe of whether the
    // lease is still current. The same call is repeated after the clear and must then be refused.
    ASSERT_TRUE(guarded_source_batch(f.app, task, task_lease, {}));

    f.revisions->source_revisions_clear();
    expect_superseded(guarded_surface_visibility(f.app, panel, window_lease, false).error(),
                      "main");
    expect_superseded(guarded_source_batch(f.app, task, task_lease, {}).error(), "greeks");
    const auto after = market_data_source_revision(f.app, task).value();
    // The counter goes on from where it was and does not restart with the clear. If it began again
    // at a low number, a lease from before the logout could match a newly issued revision and be
    // accepted.
    EXPECT_GT(after.revision, std::max(window_lease.revision, task_lease.revision));
}

// A lease fits its source's kind only: a task's lease carries no window token, a window's one.
TEST(SourceRevisions, ALeaseOfAnotherOwnerIsSuperseded) {
    test_support::SourcesApp f;
    const auto g = f.runtime->next_window_generation("main");
    const auto panel = window_panel("main");
    const auto task = task_source();
    // Both sources hold a current lease, so each row below fails because of how its lease is put
    // together, not because it is old.
    const auto window_lease = market_data_source_revision(f.app, panel).value();
    const auto task_lease = market_data_source_revision(f.app, task).value();
    auto& greeks = f.greeks->subscriptions();

    const struct {
        const char* name;
        MarketDataSourceId id;
        SourceRevisionLease lease;
        // The name expected in the error. It follows the source the call was made for, not the
        // source the lease was taken from: the row that uses the task's revision on the panel
        // still reports "main".
        std::string source;
    } rows[] = {
        {"task lease with a window token", task, {g, task_lease.revision}, "greeks"},
        {"window lease without its token", panel, {std::nullopt, window_lease.revision}, "main"},
        {"window lease with another token", panel, {g + 1, window_lease.revision}, "main"},
        {"another source's revision", panel, {g, task_lease.revision}, "main"},
        {"a source never registered", window_panel("main", "p9"), window_lease, "main"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto refused = guarded_subscribe_symbols(f.app, greeks, row.id, row.lease, Symbols{"X"});
        ASSERT_FALSE(refused);
        expect_superseded(refused.error(), row.source);
    }
    // Not one of the rows got as far as adding "X".
    EXPECT_TRUE(market_data_snapshot(greeks).desired.empty());
}

// Each guarded operation runs its own operation on its own record; its errors come back unchanged.
TEST(SourceRevisions, EachGuardedOperationRunsItsOperationOnItsRecord) {
    test_support::SourcesApp f;
    f.runtime->next_window_generation("main");
    const auto panel = window_panel("main");
    auto& greeks = f.greeks->subscriptions();
    auto& surfaces = *f.surfaces;
    // Takes a new lease on each call, so every operation below runs as the latest command for the
    // panel. It also supersedes the lease taken before, which is why a lease needed again later
    // has to be kept in a variable.
    const auto lease = [&] { return market_data_source_revision(f.app, panel).value(); };

    ASSERT_TRUE(guarded_surface_subscribe_symbols(f.app, panel, lease(),
                                                  Symbols{"SHFE\\ag\\call", "SHFE\\ag\\put"}));
    EXPECT_EQ(symbols_of(surfaces, panel), (SymbolSet{"SHFE\\ag\\call", "SHFE\\ag\\put"}));
    // The symbol is given with spaces around it and still removes the stored one, so it is trimmed
    // before it is looked up.
    ASSERT_TRUE(guarded_unsubscribe_symbol(f.app, surfaces, panel, lease(), " SHFE\\ag\\put "));
    EXPECT_EQ(symbols_of(surfaces, panel), (SymbolSet{"SHFE\\ag\\call"}));
    // Showing a panel adds and drops nothing; hiding it, two lines on, releases what it held. A
    // panel shown again therefore has to subscribe its symbols anew.
    ASSERT_TRUE(guarded_surface_visibility(f.app, panel, lease(), true));
    EXPECT_EQ(symbols_of(surfaces, panel), (SymbolSet{"SHFE\\ag\\call"}));
    ASSERT_TRUE(guarded_surface_visibility(f.app, panel, lease(), false));
    EXPECT_TRUE(market_data_snapshot(surfaces).desired.empty());

    // From {A, B, C} the plain unsubscribe drops "A", and the listing one drops "B" and returns
    // what is left, {C}. Each step builds on the one before, so their order matters.
    ASSERT_TRUE(guarded_subscribe_symbols(f.app, greeks, panel, lease(), Symbols{"A", "B", "C"}));
    ASSERT_TRUE(guarded_unsubscribe_symbols(f.app, greeks, panel, lease(), Symbols{"A"}));
    auto listed = guarded_unsubscribe_and_list(f.app, greeks, panel, lease(), Symbols{"B"});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->symbols, (SymbolSet{"C"}));
    auto shown = guarded_greeks_visibility(f.app, panel, lease(), true);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->symbols, (SymbolSet{"C"}));
    auto hidden = guarded_greeks_visibility(f.app, panel, lease(), false);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, SourceSymbols{});
    EXPECT_TRUE(market_data_snapshot(greeks).desired.empty());
    // Greeks and surface records are separate even though the same panel is the source in both,
    // and the operations on one left the other as it was.
    EXPECT_TRUE(market_data_snapshot(surfaces).desired.empty());

    // The batch goes to the price record under the lease's window token.
    const MarketDataSubRequestDto entries[] = {
        {window_panel("main", "greeks-options"), {"O1"}},
        {window_panel("main", "greeks-underlyings"), {"U1"}}};
    // Kept in a variable because its token is compared with the stored owner below. The lease is
    // for the panel that gives the command, while the entries name other panels of that window: it
    // guards the command and not each source written.
    const auto batch_lease = lease();
    auto pending = guarded_source_batch(f.app, panel, batch_lease, entries);
    // Two different answers are checked: that the call succeeded, and then the flag it returned.
    // Testing `pending` alone would also accept a returned false.
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending);
    EXPECT_EQ(market_data_snapshot(*f.prices).desired, (SymbolSet{"O1", "U1"}));
    EXPECT_TRUE(f.prices->with_read([&](const SubscriptionRecord& record) {
        return record.owners.at("window:main:dock:greeks-options") ==
               SourceOwner{WindowSourceOwner{"main", *batch_lease.window_token}};
    }));
    EXPECT_TRUE(market_data_snapshot(greeks).desired.empty());

    // An error of the operation passes through unchanged.
    const MarketDataSubRequestDto bad[] = {
        {{MarketDataSourceType::window, "main", std::nullopt, "p1"}, {"X"}}};
    // The lease is valid here, so the refusal comes from the batch itself: its entry has a panel
    // id but no dockview key.
    auto refused = guarded_source_batch(f.app, panel, lease(), bad);
    ASSERT_FALSE(refused);
    expect_error(refused.error(), "MD3002",
                 "window source id must include both dockview key and panel id", std::nullopt);
}

TEST(SourceRevisions, ABadIdentityIsRefusedBeforeAnyRevision) {
    test_support::SourcesApp f;
    f.runtime->next_window_generation("main");
    const MarketDataSourceId bad{MarketDataSourceType::task, "greeks", "", std::nullopt};
    auto refused = market_data_source_revision(f.app, bad);
    ASSERT_FALSE(refused);
    expect_error(refused.error(), "MD3003", "task source id is missing task id", std::nullopt);
    // The lease is made by hand, as none could be taken for this identity. The answer is the
    // identity's own MD3003 and not a superseded lease, so the identity is checked before the
    // lease.
    auto guarded = guarded_source_batch(f.app, bad, {std::nullopt, 1}, {});
    ASSERT_FALSE(guarded);
    EXPECT_EQ(guarded.error().error_code, "MD3003");
    // Neither refused call left an entry behind, so a bad identity cannot take up a place among
    // the registered sources.
    EXPECT_TRUE(f.revisions->with_read([](const SourceRevisions& r) { return r.owners.empty(); }));
}

}  // namespace
}  // namespace ozmira_halvo::state::marketdata_state
