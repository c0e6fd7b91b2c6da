// The Greeks work queue: the newest tick per contract, at most 1000 contracts waiting, the five
// counters, the workers, and one computation per contract at a time, so that a contract's Greeks
// follow its ticks' order however slow one computation is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "caches_support.hpp"
#include "child_capture.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"

namespace {

using namespace ozmira_halvo;
using services::marketdata_services::greeks_worker_count;
using services::marketdata_services::GreeksWorkQueueConfig;
using services::marketdata_services::GreeksWorkQueueState;
using services::marketdata_services::GreeksWorkQueueStatsSnapshot;
using services::marketdata_services::MarketDataPrice;
using test_support::eventually;

MarketDataPrice greeks_tick(const std::string& contract, double last) {
    MarketDataPrice p;
    p.contract_id = contract;
    p.last_price = last;
    p.last_price_available = true;
    return p;
}

TEST(GreeksWorkQueue, WorkersFollowTheProcessorCount) {
    const std::vector<std::pair<unsigned, std::size_t>> cases{
        {0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}};
    for (const auto& [processors, workers] : cases)
        EXPECT_EQ(greeks_worker_count(processors), workers) << processors;
}

TEST(GreeksWorkQueue, ANewerTickReplacesTheWaitingOneAndAFullQueueRefusesNewContracts) {
    GreeksWorkQueueState queue({.capacity = 3, .workers = 2, .log_overflow = true});
    EXPECT_TRUE(queue.greeks_queue_enqueue(greeks_tick("A", 1), 10));
    EXPECT_TRUE(queue.greeks_queue_enqueue(greeks_tick("A", 2), 20));
    EXPECT_TRUE(queue.greeks_queue_enqueue(greeks_tick("B", 1), 30));
    EXPECT_TRUE(queue.greeks_queue_enqueue(greeks_tick("C", 1), 40));
    EXPECT_FALSE(queue.greeks_queue_enqueue(greeks_tick("D", 1), 50));
    // Full, but a waiting contract still takes its newer tick.
    EXPECT_TRUE(queue.greeks_queue_enqueue(greeks_tick("B", 2), 60));
    EXPECT_EQ(queue.greeks_work_queue_stats(), (GreeksWorkQueueStatsSnapshot{6, 2, 1, 0, 0}));
    EXPECT_EQ(debug_string(queue.greeks_work_queue_stats()),
              "GreeksWorkQueueStatsSnapshot { ticks_received: 6, ticks_deduplicated: 2, "
              "ticks_dropped: 1, ticks_processed: 0, processing_errors: 0 }");

    // Oldest first; each with its newest tick and the time it was last replaced.
    auto a = queue.greeks_queue_take();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->contract, "A");
    EXPECT_EQ(a->tick.price.last_price, 2);
    EXPECT_EQ(a->tick.enqueued_ms, 20);
    // A running contract's next tick waits until its run ends; the others are served meanwhile.
    EXPECT_TRUE(queue.greeks_queue_enqueue(greeks_tick("A", 3), 70));
    auto b = queue.greeks_queue_take();
    auto c = queue.greeks_queue_take();
    ASSERT_TRUE(b && c);
    EXPECT_EQ(b->contract, "B");
    EXPECT_EQ(b->tick.enqueued_ms, 60);
    EXPECT_EQ(c->contract, "C");
    EXPECT_FALSE(queue.greeks_queue_take());
    queue.greeks_queue_finish("A");
    auto again = queue.greeks_queue_take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tick.price.last_price, 3);
}

TEST(GreeksContractMeta, TheFirstRecordOfAContractStays) {
    state::marketdata_state::MarketDataGreeksSubState greeks;
    EXPECT_FALSE(greeks.greeks_contract_meta_get("C5000"));
    const state::marketdata_state::GreeksContractMeta first{"SHFE\\ag\\call", "SHFE\\ag\\2606",
                                                            5000, 1'780'000'000'000, false};
    greeks.greeks_contract_meta_insert("C5000", first);
    greeks.greeks_contract_meta_insert("C5000", {"SHFE\\ag\\put", "other", 1, 2, true});
    EXPECT_EQ(greeks.greeks_contract_meta_get("C5000"), first);
}

// In a child of its own: logging is installed once per process.
TEST(GreeksWorkQueue, OverflowWarnsWithTheCounters) {
    ozmira_test::ChildOptions options;
    options.env = {{"RUST_LOG", "info"}, {"NO_COLOR", "1"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            GreeksWorkQueueState queue({.capacity = 1, .workers = 2, .log_overflow = true});
            queue.greeks_queue_enqueue(greeks_tick("A", 1), 1);
            queue.greeks_queue_enqueue(greeks_tick("B", 1), 1);
            GreeksWorkQueueState quiet({.capacity = 1, .workers = 2, .log_overflow = false});
            quiet.greeks_queue_enqueue(greeks_tick("A", 1), 1);
            quiet.greeks_queue_enqueue(greeks_tick("Q", 1), 1);
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string output = child.out + child.err;
    EXPECT_NE(output.find("WARN [GreeksWorkQueue] Queue overflow, dropping tick for B. Stats: "
                          "GreeksWorkQueueStatsSnapshot { ticks_received: 2, "
                          "ticks_deduplicated: 0, ticks_dropped: 1,"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("dropping tick for Q"), std::string::npos) << output;
}

// The worker pool on real threads: every tick computed once, a throw counted and survived, the
// stop ending every worker and leaving later ticks untaken.
TEST(GreeksWorkQueue, WorkersComputeCountAndStop) {
    test_support::CachesApp f;
    auto queue = std::make_shared<GreeksWorkQueueState>(
        GreeksWorkQueueConfig{.capacity = 1000, .workers = 4, .log_overflow = true});
    std::atomic<int> computed{0};
    queue->set_processor([&](const platform::shell::AppHandle&,
                             const MarketDataPrice& price) -> std::optional<std::string> {
        ++computed;
        if (price.contract_id == "bad") throw std::runtime_error("no underlying");
        return std::nullopt;
    });
    services::marketdata_services::start_greeks_work_queue(queue, f.test.app);
    for (int i = 0; i < 50; ++i)
        queue->greeks_queue_enqueue(greeks_tick("C" + std::to_string(i), 1), 0);
    queue->greeks_queue_enqueue(greeks_tick("bad", 1), 0);
    ASSERT_TRUE(eventually([&] {
        const auto s = queue->greeks_work_queue_stats();
        return s.ticks_processed == 50 && s.processing_errors == 1;
    }));
    queue->greeks_work_queue_stop();
    // Still accepted, but no worker (nor anyone) takes it any more.
    EXPECT_TRUE(queue->greeks_queue_enqueue(greeks_tick("late", 1), 0));
    EXPECT_FALSE(queue->greeks_queue_take());
    EXPECT_EQ(computed.load(), 51);
    EXPECT_EQ(queue->greeks_work_queue_stats().ticks_received, 52u);
}

// While one computation of X is slow, X's ticks keep coming and other contracts keep being
// computed: X is never computed twice at once, and its results come in the order of its ticks.
TEST(GreeksWorkQueue, OneContractsResultsFollowItsTicksOrder) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        test_support::CachesApp f;
        auto queue = std::make_shared<GreeksWorkQueueState>(
            GreeksWorkQueueConfig{.capacity = 1000, .workers = 4, .log_overflow = true});
        std::atomic<int> running_x{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> slow_started{false};
        std::atomic<bool> release_slow{false};
        std::mutex mutex;
        std::vector<double> x_results;
        std::atomic<int> others{0};
        queue->set_processor([&](const platform::shell::AppHandle&,
                                 const MarketDataPrice& price) -> std::optional<std::string> {
            if (price.contract_id != "X") {
                ++others;
                return std::nullopt;
            }
            if (running_x.fetch_add(1) != 0) overlapped = true;
            if (price.last_price == 1) {
                slow_started = true;
                // The first computation of X holds until the test has sent more ticks of X.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!release_slow && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            {
                std::lock_guard lock(mutex);
                x_results.push_back(price.last_price);
            }
            running_x.fetch_sub(1);
            return std::nullopt;
        });
        services::marketdata_services::start_greeks_work_queue(queue, f.test.app);
        queue->greeks_queue_enqueue(greeks_tick("X", 1), 0);
        ASSERT_TRUE(eventually([&] { return slow_started.load(); }));
        for (int i = 2; i <= 200; ++i) {
            queue->greeks_queue_enqueue(greeks_tick("X", i), 0);
            queue->greeks_queue_enqueue(greeks_tick("O" + std::to_string(i % 7), i), 0);
        }
        // The other contracts were served while X's first computation held its worker.
        ASSERT_TRUE(eventually([&] { return others.load() >= 7; }));
        release_slow = true;
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return !x_results.empty() && x_results.back() == 200;
        }));
        queue->greeks_work_queue_stop();
        EXPECT_FALSE(overlapped.load());
        std::lock_guard lock(mutex);
        for (std::size_t i = 1; i < x_results.size(); ++i)
            ASSERT_LT(x_results[i - 1], x_results[i]) << i;
        // The ticks that arrived during the slow run collapsed into one computation.
        EXPECT_EQ(x_results.front(), 1);
        EXPECT_LE(x_results.size(), 3u);
    }
}

}  // namespace
