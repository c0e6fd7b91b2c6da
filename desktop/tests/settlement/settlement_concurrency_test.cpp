// The settlement ordering of one connection from several threads at once, repeated: admissions of
// growing revisions beside currency checks and watches (the current revision and the token
// never go back), then the same beside drops and retirements (whatever the interleaving, nothing
// above the highest admitted revision is ever current, and the next one is admitted).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "state/trading_account_state/settlement_state.hpp"

namespace ozmira_halvo::state::trading_account_state {
namespace {

constexpr std::uint32_t kSettlementRevisions = 300;

// Three threads admitting every third revision each, from 1, 2 and 3; the highest one advanced.
std::uint32_t admit_from_three_threads(SettlementState& state, const SettlementRoute& route,
                                       const std::function<void()>& beside) {
    std::atomic<std::uint32_t> highest{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> admitters;
    for (std::uint32_t start = 1; start <= 3; ++start)
        admitters.emplace_back([&, start] {
            for (std::uint32_t revision = start; revision < kSettlementRevisions; revision += 3)
                if (state.settlement_snapshot_order_c(route, "s1", revision) ==
                    SettlementAdmission::advanced) {
                    auto seen = highest.load();
                    while (seen < revision && !highest.compare_exchange_weak(seen, revision)) {
                    }
                }
        });
    std::thread other([&] {
        while (!stop.load()) beside();
    });
    for (auto& t : admitters) t.join();
    stop = true;
    other.join();
    return highest.load();
}

TEST(SettlementConcurrency, TheCurrentRevisionAndTheTokenNeverGoBack) {
    for (int round = 0; round < 10; ++round) {
        SettlementState state;
        const SettlementRoute route{"key", "ctp", "ctp-1", 1, 1};
        std::uint32_t last_current = 0;
        std::uint64_t last_token = 0;
        const auto top = admit_from_three_threads(state, route, [&] {
            if (const auto token = state.settlement_snapshot_order_e(route)) {
                EXPECT_GE(*token, last_token);
                last_token = *token;
            }
            for (std::uint32_t r = 1; r < kSettlementRevisions; ++r)
                if (state.settlement_snapshot_order_d(route, "s1", r)) {
                    EXPECT_GE(r, last_current);
                    last_current = r;
                    break;
                }
        });
        EXPECT_LE(last_current, top);
        EXPECT_TRUE(state.settlement_snapshot_order_d(route, "s1", top));
        EXPECT_EQ(state.settlement_snapshot_order_c(route, "s1", top - 1),
                  SettlementAdmission::rejected);
    }
}

TEST(SettlementConcurrency, DropsAndRetirementsBesideAdmissionsLeaveNothingAhead) {
    for (int round = 0; round < 10; ++round) {
        SettlementState state;
        const SettlementRoute route{"key", "ctp", "ctp-1", 1, 1};
        int n = 0;
        const auto top = admit_from_three_threads(state, route, [&] {
            if (++n % 2 == 0) {
                (void)state.settlement_snapshot_order_b(route,
                                                        state.settlement_snapshot_order_e(route));
            } else {
                state.settlement_snapshot_order_a("CTP-1");
            }
        });
        ASSERT_GT(top, 0U);
        EXPECT_FALSE(state.settlement_snapshot_order_d(route, "s1", top + 1));
        EXPECT_EQ(state.settlement_snapshot_order_c(route, "s1", top + 1),
                  SettlementAdmission::advanced);
        EXPECT_TRUE(state.settlement_snapshot_order_d(route, "s1", top + 1));
    }
}

}  // namespace
}  // namespace ozmira_halvo::state::trading_account_state
