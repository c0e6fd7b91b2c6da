// Market-data sources under concurrent commands (also run under ThreadSanitizer, which reports a
// lock order taken both ways): acquire, reconcile and release of one source from several threads;
// guarded Greeks commands racing their window's clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../event_intake/intake_support.hpp"
#include "sources_support.hpp"
#include "state/marketdata_state/market_data_source_sets.hpp"

namespace ozmira_halvo::state::marketdata_state {
namespace {

using test_support::Symbols;
using test_support::window_panel;

// Whatever order the requests of one source take, the record stays whole: the owner table names
// exactly the sources the engine holds, and the wanted set is what the held sources want.
TEST(SourcesConcurrency, OneSourceAcquiredReconciledAndReleasedFromManyThreads) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        test_support::SourcesApp f;
        f.runtime->next_window_generation("main");
        const auto panel = window_panel("main");
        const auto key = market_data_source_id_from_dto(panel).value();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                const Symbols symbols{"S" + std::to_string(t), "COMMON"};
                for (int i = 0; i < 200; ++i) {
                    auto generation = market_data_acquire_price_source(f.app, panel);
                    ASSERT_TRUE(generation);
                    for (std::uint64_t revision = 1; revision <= 3; ++revision)
                        ASSERT_TRUE(market_data_reconcile_symbols(*f.prices, panel, *generation,
                                                                  revision, symbols));
                    if (i % 2 == 0) {
                        ASSERT_TRUE(market_data_release_source(*f.prices, panel, *generation, 4));
                    }
                    (void)market_data_active_keys(*f.prices, "COMMON");
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                if (auto action = market_data_begin_reconcile(*f.prices)) {
                    ASSERT_TRUE(
                        market_data_complete_reconcile_succeeded(*f.prices, action->action));
                }
            }
        });
        for (auto& thread : threads) thread.join();

        f.prices->with_read([&](const SubscriptionRecord& record) {
            EXPECT_EQ(record.owners.contains(key), record.engine.has_source(key));
            EXPECT_EQ(record.engine.snapshot().desired, record.engine.source_symbols(key));
        });
    }
}

// A guarded command either ran before its window was fenced (and the clean-up takes what it did)
// or is refused: no source of a cleaned-up incarnation survives its clean-up.
TEST(SourcesConcurrency, GuardedCommandsRacingTheirWindowsCleanUp) {
    test_support::SourcesApp f;
    auto& greeks = f.greeks->subscriptions();
    std::atomic<std::uint64_t> live{f.runtime->next_window_generation("main")};
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};

    std::vector<std::thread> commands;
    for (int t = 0; t < 3; ++t) {
        commands.emplace_back([&, t] {
            const auto panel = window_panel("main", "p" + std::to_string(t));
            const Symbols symbols{"OPT" + std::to_string(t)};
            while (!stop.load()) {
                auto lease = market_data_source_revision(f.app, panel);
                if (!lease) continue;  // the window is closing
                if (guarded_subscribe_symbols(f.app, greeks, panel, *lease, symbols)) ++ran;
                (void)guarded_unsubscribe_and_list(f.app, greeks, panel, *lease, symbols);
                (void)guarded_subscribe_symbols(f.app, greeks, panel, *lease, symbols);
            }
        });
    }
    for (int close = 0; close < 50; ++close) {
        const auto generation = live.load();
        // Some command of this incarnation gets through before it closes.
        const int before = ran.load();
        EXPECT_TRUE(test_support::eventually([&] { return ran.load() > before; }));
        f.runtime->mark_window_closing("main");
        // The clean-up's two steps, one after the other, never nested.
        EXPECT_TRUE(market_data_release_window_sources_applied(greeks, "main", generation));
        f.revisions->release_window_source_revisions("main", generation);
        const bool left_behind = greeks.with_read([&](const SubscriptionRecord& record) {
            for (const auto& [key, owner] : record.owners)
                if (owner && owner->token == generation) return true;
            return false;
        });
        EXPECT_FALSE(left_behind) << "generation " << generation;
        EXPECT_TRUE(f.runtime->clear_window("main", generation));
        live = f.runtime->next_window_generation("main");
    }
    stop = true;
    for (auto& thread : commands) thread.join();
}

}  // namespace
}  // namespace ozmira_halvo::state::marketdata_state
