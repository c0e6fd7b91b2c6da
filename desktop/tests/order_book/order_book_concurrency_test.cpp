// The order book under its writers at once: worker updates, a projection walking its batches of
// 64 and purges of another connection interleave; the projection still reaches each of its orders
// exactly once, and every number handed out is new and rises in the order of the changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "order_book_fixture.hpp"
#include "state/orders_state/order_state.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
using namespace ozmira_halvo::test_support;
using ozmira_halvo::state::orders_state::OrderState;

std::string concurrent_id(const char* prefix, int i) {
    char id[32];
    std::snprintf(id, sizeof id, "%s-%04d", prefix, i);
    return id;
}

TEST(OrderBookConcurrency, UpdatesProjectionsAndPurgesInterleave) {
    constexpr int kTargeted = 200;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        OrderState book;
        std::vector<std::string> targeted;
        for (int i = 0; i < kTargeted; ++i) {
            targeted.push_back(concurrent_id("T", i));
            auto order = book_order(targeted.back());
            order.status = np::CanonicalOrderStatus::queued;
            (void)stored_view(book, order);
        }

        std::mutex seqs_mutex;
        std::vector<std::uint64_t> seqs;  // every number a change took, as each writer saw it
        auto record = [&](std::uint64_t seq) {
            std::lock_guard lock(seqs_mutex);
            seqs.push_back(seq);
        };
        std::atomic<bool> projecting{true};

        std::thread updates([&] {
            std::uint64_t last = 0;
            for (int i = 0; projecting.load() || i < 300; ++i) {
                // New orders on the targeted connection interleave with the walked keys.
                auto order = book_order(concurrent_id("T", i % 400) + "x", i % 2 ? "c1" : "c2");
                auto result = book.apply_incoming_order(std::move(order), false);
                if (!result.view) {
                    ADD_FAILURE() << "an update was not stored";
                    return;
                }
                EXPECT_GT(result.view->seq, last);
                last = result.view->seq;
                record(last);
            }
        });
        std::thread purges([&] {
            while (projecting.load()) book.purge_connection("c2");
        });

        std::multiset<std::string> reached;
        std::uint64_t last = 0;
        auto context = book.prepare_operation_apply(unknown_operation("op-1", {"A1"}, targeted));
        while (auto changed = book.apply_operation_event(context)) {
            for (const auto& view : *changed) {
                reached.insert(*view.order.client_order_id);
                EXPECT_GT(view.seq, last);
                last = view.seq;
                record(last);
            }
        }
        projecting.store(false);
        updates.join();
        purges.join();

        EXPECT_EQ(reached.size(), targeted.size());
        EXPECT_EQ(std::set<std::string>(reached.begin(), reached.end()),
                  std::set<std::string>(targeted.begin(), targeted.end()));
        std::set<std::uint64_t> unique(seqs.begin(), seqs.end());
        EXPECT_EQ(unique.size(), seqs.size());
    }
}

}  // namespace
