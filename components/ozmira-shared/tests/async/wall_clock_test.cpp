// The wall clock of a runtime: what durable records are stamped with, moving with virtual time in
// tests so that 30-second deadlines and UTC days need no real waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "ozmira_shared/async/runtime.hpp"
#include "support.hpp"

namespace ozmira_shared::async {
namespace {

TEST(WallClock, FollowsTheVirtualClockOfItsRuntime) {
    auto clock = std::make_shared<VirtualClock>();
    clock->set_auto_advance(true);
    auto wall = std::make_shared<VirtualWallClock>(clock, 1'700'000'000'000ULL);
    Runtime rt(RuntimeOptions{
        .worker_threads = 0, .blocking_threads = 1, .clock = clock, .wall_clock = wall});
    auto stamps =
        rt.block_on([]() -> boost::asio::awaitable<std::pair<std::uint64_t, std::uint64_t>> {
            auto& wall = wall_clock_of(co_await boost::asio::this_coro::executor);
            const std::uint64_t first = wall.now_unix_ms();
            co_await sleep_for(std::chrono::seconds(30));
            co_return std::pair{first, wall.now_unix_ms()};
        }());
    ASSERT_TRUE(stamps);
    EXPECT_EQ(stamps->first, 1'700'000'000'000ULL);
    EXPECT_EQ(stamps->second, 1'700'000'030'000ULL);
    wall->set(5);
    EXPECT_EQ(rt.wall_clock().now_unix_ms(), 5U);
    wall->set(std::numeric_limits<std::uint64_t>::max() - 10);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(wall->now_unix_ms(), std::numeric_limits<std::uint64_t>::max());
}

TEST(WallClock, SystemTimeBeforeTheEpochReadsAsZero) {
    using std::chrono::system_clock;
    EXPECT_EQ(unix_ms_of(system_clock::time_point{} - std::chrono::hours(1)), 0U);
    EXPECT_EQ(unix_ms_of(system_clock::time_point{} + std::chrono::milliseconds(1500)), 1500U);
    // Outside any runtime, the system's clock.
    const std::uint64_t now = SystemWallClock::instance().now_unix_ms();
    EXPECT_GT(now, 1'600'000'000'000ULL);
    Runtime rt(RuntimeOptions{.worker_threads = 0, .blocking_threads = 1});
    EXPECT_EQ(&rt.wall_clock(), &SystemWallClock::instance());
}

}  // namespace
}  // namespace ozmira_shared::async
