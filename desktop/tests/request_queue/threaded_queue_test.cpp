// Both owners on a runtime with real threads and the real blocking pool, callers on many tasks at
// once: the guarantees hold when nothing is stepped by hand (and under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "infra/runtime/keyed_request_owner.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::infra::runtime {
namespace {

using namespace std::chrono_literals;
using ozmira_shared::Result;
namespace async = ozmira_shared::async;
namespace asio = boost::asio;

// Counts how many requests of each key are inside their handler; remembers the worst overlap.
struct Overlap {
    std::mutex mutex;
    std::map<std::string, int> inside;
    // High-water marks that are never lowered, so an overlap that lasted only a moment still shows
    // when the test reads them after all callers have ended.
    int worst_same_key = 0;
    int worst_total = 0;
    int total = 0;
    std::atomic<int> handled{0};

    // Each key raises its own count, so the keys of one request must differ: {"c1", "c1"} would
    // count as an overlap of two with nobody else inside.
    void enter(const std::vector<std::string>& keys) {
        std::lock_guard lock(mutex);
        for (const auto& k : keys) worst_same_key = std::max(worst_same_key, ++inside[k]);
        worst_total = std::max(worst_total, ++total);
    }
    void leave(const std::vector<std::string>& keys) {
        std::lock_guard lock(mutex);
        for (const auto& k : keys) --inside[k];
        --total;
        ++handled;
    }
};

TEST(ThreadedRequestQueues, KeyedOwnerNeverOverlapsASharedKey) {
    async::Runtime rt({.worker_threads = 4, .blocking_threads = 2});
    auto overlap = std::make_shared<Overlap>();
    auto channel =
        bounded_request_queue<std::vector<std::string>, Result<int>>("adapter_connections", 16);
    auto& queue = channel.first;
    auto handler = [](std::shared_ptr<Overlap> o,
                      std::vector<std::string> keys) -> asio::awaitable<Result<int>> {
        o->enter(keys);
        // Suspends between enter and leave, so other requests get a chance to come in while this
        // one's keys are still counted.
        co_await async::sleep_for(std::chrono::microseconds(200));
        o->leave(keys);
        co_return static_cast<int>(keys.size());
    };
    // Answers 0, which no request expects since each carries at least one key; a failed handler
    // can't pass for an answer.
    auto failed = [](std::string_view) -> Result<int> { return 0; };
    auto key_of = [](const std::vector<std::string>& keys) -> RequestKeys { return keys; };
    auto owner = rt.spawn(run_bounded_request_queue<std::vector<std::string>, Result<int>>(
        "adapter_connections", std::move(channel.second), 16, overlap, key_of, handler, failed));

    constexpr int callers = 8, per_caller = 25;
    std::atomic<int> answered{0};
    std::vector<async::TaskHandle<void>> tasks;
    for (int c = 0; c < callers; ++c)
        tasks.push_back(rt.spawn(async::co_invoke([&, c]() -> asio::awaitable<void> {
            for (int i = 0; i < per_caller; ++i) {
                // Caller 1 at i = 5 sends "c0" (6 % 3) and, as every fifth request does, the next
                // key as well, "c1" (7 % 3). Neighbours modulo 3 always differ, so no request
                // names a key twice.
                std::vector<std::string> keys = {"c" + std::to_string((c + i) % 3)};
                if (i % 5 == 0) keys.push_back("c" + std::to_string((c + i + 1) % 3));
                auto r = co_await queue.request_reply(keys, 60s);
                if (r && *r && **r == static_cast<int>(keys.size())) ++answered;
            }
        })));
    // The callers hold the queue and the counter by reference, so they are joined before the
    // totals are read and the owner is aborted.
    for (auto& t : tasks) ASSERT_TRUE(rt.block_on(t.join()));
    EXPECT_EQ(answered.load(), callers * per_caller);
    EXPECT_EQ(overlap->handled.load(), callers * per_caller);
    // Exactly 1: 0 would mean that no handler ran, 2 that two requests shared a key at the same
    // time.
    EXPECT_EQ(overlap->worst_same_key, 1);
    EXPECT_LE(overlap->worst_total, 3) << "three keys: at most three requests at once";
    owner.abort();
}

TEST(ThreadedRequestQueues, SerialOwnerRunsOneBlockingJobAtATime) {
    // Three blocking threads could run three jobs at once, so the limit of one has to come from
    // the owner, not from the pool.
    async::Runtime rt({.worker_threads = 4, .blocking_threads = 3});
    auto overlap = std::make_shared<Overlap>();
    auto channel = bounded_request_queue<int, Result<int>>("halvo_catalog", 64);
    auto& queue = channel.first;
    auto handler = [](std::shared_ptr<Overlap>& o, int n) -> Result<int> {
        // One key common to all jobs, so any two that overlap raise worst_same_key to 2.
        o->enter({"all"});
        std::this_thread::sleep_for(100us);
        o->leave({"all"});
        return n * 2;
    };
    SerialQueueOptions<Result<int>> options{
        [](const async::JoinError&) -> Result<int> { return -1; }};
    auto owner = rt.spawn(run_serial_request_queue<int, Result<int>>(std::move(channel.second),
                                                                     overlap, handler, options));

    std::atomic<int> right{0};
    std::vector<async::TaskHandle<void>> tasks;
    for (int c = 0; c < 8; ++c)
        tasks.push_back(rt.spawn(async::co_invoke([&, c]() -> asio::awaitable<void> {
            for (int i = 0; i < 10; ++i) {
                // With i below 10 the numbers never repeat across callers (caller 7 ends at 709
                // and expects 1418), so an answer handed to the wrong caller isn't counted.
                auto r = co_await queue.request_reply(c * 100 + i, 60s);
                if (r && *r && **r == 2 * (c * 100 + i)) ++right;
            }
        })));
    for (auto& t : tasks) ASSERT_TRUE(rt.block_on(t.join()));
    EXPECT_EQ(right.load(), 80);
    EXPECT_EQ(overlap->worst_same_key, 1);
    owner.abort();
}

}  // namespace
}  // namespace ozmira_halvo::infra::runtime
