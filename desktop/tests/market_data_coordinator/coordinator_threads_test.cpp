// A running scheduler asked from many threads at once, while they change what they want, and
// stopped while they still ask: no request waits or fails before the stop, the last wanted set
// reaches the operation, and after the stop every thread is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "coordinator_support.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::test_support::coordinator_tests {
namespace {

namespace asio = boost::asio;

template <class Done>
bool eventually(Done done, std::chrono::seconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(MarketDataCoordinatorThreads, RequestsFromManyThreadsAgainstARunningSchedulerAndItsStop) {
    constexpr int kThreads = 4;
    constexpr int kChanges = 200;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TestApp test;
        auto prices = std::make_shared<mdst::MarketDataSubState>();
        auto config = std::make_shared<state::config_state::RuntimeConfigState>();
        test.app.manage(prices);
        test.app.manage(std::make_shared<mdst::MarketDataDomSubState>());
        test.app.manage(std::make_shared<state::broker_state::MarketDataDomBookState>());
        test.app.manage(config);
        domain::config_dm::RuntimeConfig runtime_config;
        runtime_config.adapter_instances = {instance("vkm-1", "vkm")};
        config->store_config(std::move(runtime_config));

        std::atomic<int> calls{0};
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        mds::MarketDataServiceOperation operation =
            [&](platform::shell::AppHandle, std::vector<std::string>, std::vector<std::string>,
                bool) -> asio::awaitable<ozmira_shared::Result<void>> {
            if (running.fetch_add(1) != 0) overlapped = true;
            ++calls;
            co_await async::sleep_for(100us);
            running.fetch_sub(1);
            co_return ozmira_shared::Result<void>{};
        };
        auto coordinator =
            std::make_shared<mds::MarketDataServiceCoordinator>(mds::start_marketdata_coordinator(
                test.app, mds::MarketDataServiceDomain::Price, operation));

        // Each thread changes its own task source and asks after every change.
        std::atomic<int> refused_early{0};
        std::vector<std::thread> changers;
        for (int t = 0; t < kThreads; ++t)
            changers.emplace_back([&, t] {
                const mdst::MarketDataSourceId id{mdst::MarketDataSourceType::task, "thread",
                                                  std::to_string(t), std::nullopt};
                const auto generation = mdst::market_data_acquire_source(*prices, id, {}).value();
                for (int i = 1; i <= kChanges; ++i) {
                    const std::vector<std::string> wanted{"S" + std::to_string(t) + "-" +
                                                          std::to_string(i)};
                    (void)mdst::market_data_reconcile_symbols(*prices, id, generation, i, wanted);
                    if (!mds::request_market_data_reconcile(*coordinator)) ++refused_early;
                }
            });
        for (auto& thread : changers) thread.join();
        EXPECT_EQ(refused_early.load(), 0);
        // The last set of every thread reaches the operation. "Nothing pending" alone also holds
        // while an attempt is in flight, before the operation has run, so wait for the applied
        // set to be the desired one.
        EXPECT_TRUE(eventually([&] {
            const auto snapshot = mdst::market_data_snapshot(*prices);
            return snapshot.status == ozmira_subscriptions::dtos::subscriptions::subscription_dto::
                                          ReconcileStatusDto::Idle &&
                   snapshot.applied_revision == snapshot.desired_revision &&
                   snapshot.applied == snapshot.desired;
        }));
        const auto settled = mdst::market_data_snapshot(*prices);
        for (int t = 0; t < kThreads; ++t)
            EXPECT_TRUE(
                settled.applied.contains("S" + std::to_string(t) + "-" + std::to_string(kChanges)))
                << t;
        EXPECT_GT(calls.load(), 0);
        EXPECT_FALSE(overlapped.load());

        // Threads that keep asking while the scheduler is stopped: each is refused in the end.
        std::atomic<int> refused{0};
        std::vector<std::thread> askers;
        for (int t = 0; t < kThreads; ++t)
            askers.emplace_back([&] {
                const bool seen = eventually([&] {
                    auto asked = mds::request_market_data_reconcile(*coordinator);
                    return !asked &&
                           asked.error().error_key == "MD2003.sourceCoordinatorUnavailable";
                });
                if (seen) ++refused;
            });
        coordinator->request_shutdown();
        for (auto& thread : askers) thread.join();
        EXPECT_EQ(refused.load(), kThreads);
    }
}

}  // namespace
}  // namespace ozmira_halvo::test_support::coordinator_tests
