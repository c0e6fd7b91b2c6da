// The fill history and the position table under several threads at once: two fill routes
// ingesting while snapshots are taken and a third connection is cleared over and over, and
// position packets of two connections beside removals and snapshots. Every number is handed out
// once, each thread sees its own numbers grow, and nothing a route stored is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
    std::atomic<bool> routes_done{false};
    std::vector<std::vector<std::uint64_t>> seqs(2);
    const auto route = [&](int which) {
        const std::string connection = which == 0 ? "c1" : "c2";
        for (int i = 0; i < kFillsPerRoute; ++i) {
            auto fill = on_connection(connection, keyed_fill(std::to_string(i)));
            auto outcome = trade_fill_state_ingest(state, fill);
            ASSERT_EQ(outcome.kind, TradeFillIngest::Kind::new_fill);
            seqs[which].push_back(outcome.fill->seq);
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
        while (!routes_done.load()) trade_fill_state_clear_connection(state, "c3");
    });
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!routes_done.load()) {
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
    routes_done = true;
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
