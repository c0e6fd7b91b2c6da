// The fill history and the position table under several threads at once: two fill routes
// ingesting while snapshots are taken and a third connection is cleared over and over, and
// position packets of two connections beside removals and snapshots. Every number is handed out
// once, each thread sees its own numbers grow, and nothing a route stored is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "trades_support.hpp"

namespace ozmira_halvo::state::trades_state {
namespace {

namespace np = ozmira_shared::nats::nats_payload;
using test_support::keyed_fill;
using test_support::on_connection;
using test_support::position_row;

constexpr int kFillsPerRoute = 200;

TEST(TradesConcurrency, TwoFillRoutesASnapshotAndAClearShareOneNumbering) {
    TradeFillState state;
    // Each clear and each snapshot waits for a fill since its last one: looping on the lock
    // without that, the clearer and the reader could keep the routes from it for minutes on a
    // busy machine (neither the lock nor the scheduler is fair to them).
    std::mutex progress;
    std::condition_variable progressed;
    int ingested = 0;          // guarded by progress
    bool routes_done = false;  // guarded by progress
    const auto note_progress = [&](bool done) {
        {
            std::lock_guard lock(progress);
            ++ingested;
            routes_done = routes_done || done;
        }
        progressed.notify_all();
    };
    const auto after_a_fill = [&](int& seen) {
        std::unique_lock lock(progress);
        progressed.wait(lock, [&] { return routes_done || ingested != seen; });
        seen = ingested;
        return !routes_done;
    };
    std::vector<std::vector<std::uint64_t>> seqs(2);
    const auto route = [&](int which) {
        const std::string connection = which == 0 ? "c1" : "c2";
        for (int i = 0; i < kFillsPerRoute; ++i) {
            auto fill = on_connection(connection, keyed_fill(std::to_string(i)));
            auto outcome = trade_fill_state_ingest(state, fill);
            ASSERT_EQ(outcome.kind, TradeFillIngest::Kind::new_fill);
            seqs[which].push_back(outcome.fill->seq);
            note_progress(false);
            // A fill of the connection that keeps being cleared, and a correction of our own.
            (void)trade_fill_state_ingest(state,
                                          on_connection("c3", keyed_fill(std::to_string(i))));
            if (i % 4 == 0) {
                fill.price = 200.0 + i;
                auto corrected = trade_fill_state_ingest(state, std::move(fill));
                ASSERT_EQ(corrected.kind, TradeFillIngest::Kind::normalization);
                seqs[which].push_back(corrected.fill->seq);
            }
        }
    };
    std::thread first(route, 0);
    std::thread second(route, 1);
    std::thread clearer([&] {
        int seen = -1;
        while (after_a_fill(seen)) trade_fill_state_clear_connection(state, "c3");
    });
    std::thread reader([&] {
        std::uint64_t last = 0;
        int seen = -1;
        while (after_a_fill(seen)) {
            const auto snapshot = trade_fill_state_snapshot(state);
            ASSERT_GE(snapshot.last_seq, last);
            last = snapshot.last_seq;
            std::set<std::uint64_t> seen;
            const auto check = [&](const auto& list) {
                ASSERT_TRUE(
                    std::is_sorted(list.begin(), list.end(),
                                   [](const auto& a, const auto& b) { return a.seq < b.seq; }));
                for (const auto& entry : list) {
                    ASSERT_TRUE(seen.insert(entry.seq).second);
                    ASSERT_LE(entry.seq, snapshot.last_seq);
                }
            };
            check(snapshot.fills);
            check(snapshot.normalization_updates);
        }
    });
    first.join();
    second.join();
    note_progress(true);
    clearer.join();
    reader.join();
    trade_fill_state_clear_connection(state, "c3");

    std::set<std::uint64_t> all;
    for (const auto& mine : seqs) {
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        for (const auto seq : mine) EXPECT_TRUE(all.insert(seq).second) << seq;
    }
    const auto snapshot = trade_fill_state_snapshot(state);
    EXPECT_EQ(snapshot.fills.size(), 2U * kFillsPerRoute);  // every base fill of c1 and c2, no c3
    EXPECT_EQ(snapshot.normalization_updates.size(), 2U * (kFillsPerRoute / 4));
    const auto check = [&](const auto& list) {
        for (const auto& entry : list) {
            EXPECT_TRUE(all.contains(entry.seq)) << entry.seq;
            EXPECT_NE(entry.fill.connection_id, "c3");
        }
    };
    check(snapshot.fills);
    check(snapshot.normalization_updates);
    EXPECT_GT(snapshot.retired_connection_sequences->at("c3"), *all.rbegin());
}

TEST(TradesConcurrency, PositionBatchesAreNumberedInTheOrderTheyWereCommitted) {
    TraderPositionState state;
    std::atomic<bool> done{false};
    std::vector<std::vector<std::uint64_t>> seqs(3);
    const auto merger = [&](int which) {
        const std::string connection = which == 0 ? "c1" : "c2";
        for (int i = 0; i < 300; ++i) {
            std::vector<np::TraderAccountPosition> rows = {position_row("A", "cu", i),
                                                           position_row("B", "al", i)};
            if (i % 3 == 0) rows.pop_back();
            seqs[which].push_back(
                trader_positions_apply_snapshot(state, {connection, "A", std::move(rows)}).seq);
        }
    };
    std::thread first(merger, 0);
    std::thread second(merger, 1);
    std::thread remover([&] {
        while (!done.load()) seqs[2].push_back(trader_positions_remove_for_owner(state, "c2").seq);
    });
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done.load()) {
            const auto snapshot = trader_positions_snapshot(state);
            ASSERT_GE(snapshot.last_seq, last);
            last = snapshot.last_seq;
            ASSERT_LE(snapshot.positions.size(), 4U);
        }
    });
    first.join();
    second.join();
    done = true;
    remover.join();
    reader.join();

    std::set<std::uint64_t> all;
    for (const auto& mine : seqs) {
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        for (const auto seq : mine) EXPECT_TRUE(all.insert(seq).second) << seq;
    }
    // Numbers 1..n, each used once, none skipped.
    EXPECT_EQ(*all.rbegin(), all.size());
    EXPECT_EQ(trader_positions_snapshot(state).last_seq, all.size());
    // The last packet of c1 (i = 299, not a multiple of 3) left both its rows.
    const auto rows = trader_positions_snapshot(state).positions;
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const auto& r) { return r.connection_id == "c1"; }),
              2);
}

}  // namespace
}  // namespace ozmira_halvo::state::trades_state
