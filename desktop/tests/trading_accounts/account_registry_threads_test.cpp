// The account registry under threads: mutations from several threads against snapshot reads, order
// look-ups and the gate's mutation count. Every mutation is counted once, and every snapshot is
// one state of the registry (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "state/trading_account_state/account_registry_state.hpp"
#include "state/transition_gate.hpp"

namespace {

using ozmira_halvo::state::TransitionGate;
using ozmira_halvo::state::trading_account_state::AccountOwnerKey;
using ozmira_halvo::state::trading_account_state::TessaroKind;
using ozmira_halvo::state::trading_account_state::TradingAccountState;

TEST(TradingAccountRegistryThreads, EveryMutationCountedOnceEverySnapshotConsistent) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 300;
    auto gate = std::make_shared<TransitionGate>();
    TradingAccountState registry{gate};
    // Counts the writers still at work; the readers loop until it reaches 0, so they need no fixed
    // number of rounds.
    std::atomic<int> writers_left{kWriters};
    // Set by either reader and never reset, so one bad snapshot is enough to fail the test after
    // the threads have been joined.
    std::atomic<bool> inconsistent{false};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop goes on changing it while the new thread starts;
        // by reference, two writers could end up with the same connection.
        threads.emplace_back([&, w] {
            const std::string connection = "c" + std::to_string(w);
            const AccountOwnerKey key{AccountOwnerKey::Source::connection, TessaroKind::cqg,
                                      connection, "trader"};
            for (int n = 0; n < kRounds; ++n) {
                // Every list holds the shared account and one of this writer's own.
                registry.trading_account_replace_all(
                    key, {"SHARED", connection + "-" + std::to_string(n)});
                // Runs after rounds 9, 19 and so on up to 299, which makes 30 removals per writer.
                // As 299 is the last round, each writer ends with its connection gone.
                if (n % 10 == 9) registry.trading_account_remove_connection(connection);
            }
            writers_left.fetch_sub(1);
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            std::uint64_t last_revision = 0;
            std::uint64_t last_count = 0;
            while (writers_left.load() > 0) {
                const auto snapshot = registry.trading_account_read_snapshot();
                std::set<std::string> listed;
                for (const auto& [connection, users] : snapshot.accounts_by_connection)
                    for (const auto& [user, ids] : users) {
                        // A connection may be absent between a removal and the next store, but one
                        // that is present must hold a full list of two ids with SHARED first.
                        if (ids.size() != 2 || ids[0] != "SHARED") inconsistent = true;
                        listed.insert(ids.begin(), ids.end());
                    }
                // The set is sorted and free of repeats, like the merged list, so the two are
                // equal only if both parts of the snapshot describe the same moment.
                if (std::vector<std::string>(listed.begin(), listed.end()) !=
                    snapshot.merged_accounts)
                    inconsistent = true;
                if (snapshot.revision < last_revision) inconsistent = true;
                last_revision = snapshot.revision;
                const auto count = gate->mutation_count();
                if (count < last_count) inconsistent = true;
                last_count = count;
                const auto routes = registry.trading_account_find_for_order(" SHARED ");
                // Each writer has one connection of one kind, so SHARED can have 0 to 4 routes,
                // depending on which connections are stored at that moment.
                if (routes.size() > static_cast<std::size_t>(kWriters)) inconsistent = true;
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // With the numbers above: 4 * (300 + 30) = 1320. A lost update in either counter would leave
    // it below that.
    const auto mutations = static_cast<std::uint64_t>(kWriters) * (kRounds + kRounds / 10);
    EXPECT_FALSE(inconsistent.load()) << "a snapshot mixed two states of the registry";
    EXPECT_EQ(registry.trading_account_get(), mutations);
    EXPECT_EQ(gate->mutation_count(), mutations);
    EXPECT_TRUE(registry.trading_account_find_for_order("SHARED").empty())
        << "every writer's last step removed its connection";
}

}  // namespace
