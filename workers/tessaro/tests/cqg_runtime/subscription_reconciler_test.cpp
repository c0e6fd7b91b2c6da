// The CQG reconciler handles: one per kind in a context however many threads ask for it first,
// each with its own queue and actor; the subscription set cell, which stores a publication only
// while someone reads it; and the actor publishing its applied keys after each request it serves.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/cqg/services/marketdata/cqg_subscription_reconciler.hpp"
#include "ozmira_shared/async/async.hpp"

namespace tessaro::adapters::cqg::services::marketdata {
namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using ozmira_subscriptions::domain::subscriptions::engine::SubscriptionEngine;

// An applier that takes every change at once.
class AcceptingApplier final : public session::CqgMarketDataApplier {
public:
    asio::awaitable<Result<void>> apply(std::vector<std::string>,
                                        std::vector<std::string>) override {
        co_return Ok;
    }
};

TEST(CqgSubscriptionReconciler, ConcurrentFirstUsersOfAKindShareOneHandle) {
    async::Runtime rt;
    auto executor = rt.executor();
    session::CqgSessionContext context(executor);
    constexpr int kThreads = 4;
    std::vector<std::shared_ptr<CqgSubscriptionReconciler>> got(kThreads);
    {
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Even threads ask for prices, odd ones for depth.
                got[i] = init_cqg_subscription_reconciler(
                    context, i % 2 == 0 ? CqgMarketDataKind::price : CqgMarketDataKind::depth);
            });
        }
        for (std::thread& t : threads) t.join();
    }
    ASSERT_NE(got[0], nullptr);
    ASSERT_NE(got[1], nullptr);
    EXPECT_EQ(got[2], got[0]);
    EXPECT_EQ(got[3], got[1]);
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(init_cqg_subscription_reconciler(context, CqgMarketDataKind::price), got[0]);
    EXPECT_EQ(session::existing_cqg_reconciliation_actor(context, CqgMarketDataKind::depth),
              got[1]);
    for (const auto& handle : got) {
        EXPECT_EQ(handle->counter.load(), 0U);
        EXPECT_FALSE(*handle->shutdown.borrow());
    }
    auto ended = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
        co_await session::shutdown_cqg_reconciliation_actors(context, std::chrono::seconds(5));
    }));
    EXPECT_TRUE(ended);
    // Each kind had its own actor, and both end. The shutdown returns once each has said it
    // stopped; its task ends just after, as its frame goes on a runtime thread.
    auto joined = rt.block_on(async::co_invoke([&]() -> asio::awaitable<bool> {
        bool both = static_cast<bool>(co_await got[0]->task.join_for(std::chrono::seconds(5)));
        both = static_cast<bool>(co_await got[1]->task.join_for(std::chrono::seconds(5))) && both;
        co_return both;
    }));
    ASSERT_TRUE(joined);
    EXPECT_TRUE(*joined);
}

TEST(CqgSubscriptionReconciler, TheSetCellStoresPublicationsOnlyWhileRead) {
    SubscriptionEngine engine;
    if (auto first = engine.begin()) engine.complete(*first, true);
    ASSERT_TRUE(engine.replace("halvo", std::vector<std::string>{"ZN", "ES", "\xC3\xA9", "E"}));
    auto action = engine.begin();
    ASSERT_TRUE(action);
    engine.complete(*action, true);

    auto cell = std::make_shared<CqgSubscriptionSetCell>();
    publish_cqg_subscription_set(*cell, engine);
    EXPECT_EQ(cell->version(), 0U);
    EXPECT_TRUE(cell->keys().empty());

    async::Runtime rt;
    {
        CqgSubscriptionSetCell::Reader reader = read_cqg_subscription_set(cell);
        EXPECT_TRUE(cell->has_reader());
        // A reader waiting for the change on another thread is woken by the publication.
        auto woken = rt.spawn(async::co_invoke([&]() -> asio::awaitable<bool> {
            auto changed = co_await async::timeout(std::chrono::seconds(30), reader.changed());
            co_return changed&&* changed;
        }));
        publish_cqg_subscription_set(*cell, engine);
        auto outcome = rt.block_on(woken.join());
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(*outcome);
        EXPECT_EQ(cell->version(), 1U);
        const std::vector<std::string> sorted = {"E", "ES", "ZN", "\xC3\xA9"};
        EXPECT_EQ(reader.keys(), sorted);
        EXPECT_EQ(cell->keys(), sorted);
    }
    EXPECT_FALSE(cell->has_reader());
    ASSERT_TRUE(engine.replace("halvo", std::vector<std::string>{"NQ"}));
    action = engine.begin();
    ASSERT_TRUE(action);
    engine.complete(*action, true);
    publish_cqg_subscription_set(*cell, engine);
    EXPECT_EQ(cell->version(), 1U);
    EXPECT_EQ(cell->keys(), (std::vector<std::string>{"E", "ES", "ZN", "\xC3\xA9"}));
}

TEST(CqgSubscriptionReconciler, TheActorPublishesWhatItApplied) {
    async::Runtime rt;
    session::CqgSessionContext context(rt.executor());
    auto handle = init_cqg_subscription_reconciler(context, CqgMarketDataKind::price);
    CqgSubscriptionSetCell::Reader reader = read_cqg_subscription_set(handle->subscription_set);
    auto served = rt.block_on(async::co_invoke([&]() -> asio::awaitable<Result<void>> {
        auto [reply, answer] = async::oneshot<Result<void>>();
        auto queued = session::enqueue_cqg_reconciliation(
            *handle, {CqgReconcilerCommand::Reconcile{{"F.US.EPZ25", "F.US.ENQZ25", "F.US.EPZ25"},
                                                      {},
                                                      std::make_unique<AcceptingApplier>(),
                                                      std::move(reply)}});
        if (!queued) co_return queued;
        auto got = co_await async::timeout(std::chrono::seconds(30), answer.recv());
        if (!got || !*got) co_return Err(session::cqg_reconciliation_unavailable());
        co_return std::move(**got);
    }));
    ASSERT_TRUE(served);
    EXPECT_TRUE(*served);
    EXPECT_EQ(handle->counter.load(), 1U);
    // The answer goes out after the publication.
    EXPECT_EQ(handle->subscription_set->version(), 1U);
    EXPECT_EQ(reader.keys(), (std::vector<std::string>{"F.US.ENQZ25", "F.US.EPZ25"}));
    auto ended = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
        co_await session::shutdown_cqg_reconciliation_actors(context, std::chrono::seconds(5));
    }));
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tessaro::adapters::cqg::services::marketdata
