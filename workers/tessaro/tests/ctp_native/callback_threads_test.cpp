// The bridge stand-in's trader and market-data threads call the worker's callback while a reader
// drains the lanes and sleeps on the state's notify: nothing lost, doubled or left unwoken.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "../support/ctp_stand_in.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"

namespace {
namespace async = ozmira_shared::async;
using namespace tessaro::adapters::ctp::native;
using namespace std::chrono_literals;

// Given both to the callback state and to the bridge. The two must match, or the callback would
// drop every event as foreign.
constexpr std::uint64_t kThreadsTestToken = 0xfeed'beef'0000'0001;
// Nearly 49 times the lane capacity of 1,024, so the run can only finish if the reader keeps
// draining while the bridge threads queue.
constexpr std::uint32_t kEventsPerLane = 50'000;
// At most this many events of a lane between the test and the reader, well below the lane's
// 1,024, so a reader descheduled for a while never lets a lane overflow.
constexpr std::uint32_t kInFlightPerLane = 512;

// The counters are atomic because the test reads them while the reader runs. in_order is a plain
// bool: only the reader writes it, and the test may read it only after joining the reader.
struct DrainedLanes {
    std::atomic<std::uint32_t> orders{0};
    std::atomic<std::uint32_t> quotes{0};
    bool in_order = true;  // each lane's events arrived numbered 0, 1, 2, ...
};

std::uint32_t threads_test_number(const CtpNativeEvent& event) {
    std::uint32_t number = 0;
    std::memcpy(&number, event.payload.data(), sizeof(number));
    return number;
}

// The coroutine holds references, so the state and the counters must outlive the spawned task.
boost::asio::awaitable<tessaro::Result<void>> drain_lanes(CtpCallbackState& state,
                                                          DrainedLanes& drained) {
    for (;;) {
        auto polled = poll_ctp_native_event(state);
        if (!polled) co_return tessaro::Err(std::move(polled).error());
        if (*polled) {
            const CtpNativeEvent& event = **polled;
            auto& count = event.kind == 5 ? drained.quotes : drained.orders;
            // The count before the increment is the number expected next. If event 4 were lost, 5
            // would arrive at count 4 and in_order would stay false from then on.
            drained.in_order = drained.in_order && threads_test_number(event) == count.load();
            count.fetch_add(1);
            continue;
        }
        // Reached only after an empty poll, so a surplus event already queued is counted first and
        // the totals no longer match.
        if (drained.orders.load() == kEventsPerLane && drained.quotes.load() == kEventsPerLane)
            co_return tessaro::Ok;
        // An event may arrive between the empty poll and this wait. The notify has to remember it,
        // or the reader would sleep on and the join below would time out.
        co_await state.notify().notified();
    }
}

template <class Condition>
bool threads_test_eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(CtpCallbackThreads, TwoBridgeThreadsAndAReaderLoseAndDoubleNothing) {
    tessaro_test::CtpStandIn bridge;
    ASSERT_TRUE(bridge.loaded());
    auto created = new_ctp_callback_state(kThreadsTestToken, bridge.library().payload_sizes(),
                                          kCtpLaneCapacity);
    ASSERT_TRUE(created);
    std::shared_ptr<CtpCallbackState> state = std::move(*created);
    // The bridge gets a raw pointer, so the shared_ptr here must keep the state alive until
    // destroy().
    ASSERT_EQ(bridge.create_with(&on_ctp_bridge_event, state.get(), kThreadsTestToken), 0);

    async::Runtime runtime(async::RuntimeOptions{1, 1, {}, {}});
    DrainedLanes drained;
    auto reader = runtime.spawn(drain_lanes(*state, drained));

    std::vector<unsigned char> order(kExpectedPayloadSizes[6]);
    std::vector<unsigned char> quote(kExpectedPayloadSizes[5]);
    for (std::uint32_t i = 0; i < kEventsPerLane; ++i) {
        // Unsigned subtraction also catches doubling: with i at 10 and a count of 11 the
        // difference wraps to 4,294,967,295, the condition stays false and the wait times out.
        ASSERT_TRUE(threads_test_eventually([&] {
            return i - drained.orders.load() < kInFlightPerLane &&
                   i - drained.quotes.load() < kInFlightPerLane;
        })) << "the reader stopped at "
            << drained.orders.load() << " and " << drained.quotes.load();
        std::memcpy(order.data(), &i, sizeof(i));
        std::memcpy(quote.data(), &i, sizeof(i));
        ASSERT_EQ(bridge.emit(6, kTraderApi, 0, 1, order), 0);
        ASSERT_EQ(bridge.emit(5, kMarketDataApi, 0, 1, quote), 0);
    }
    auto finished = runtime.block_on(reader.join_for(120s));
    ASSERT_TRUE(finished);
    // Three layers: the runtime's result, whether the reader ended within the time, and the
    // reader's own result.
    ASSERT_TRUE(*finished) << "the reader missed a wake-up";
    ASSERT_TRUE(**finished) << (**finished).error().error_key.value_or("");
    EXPECT_EQ(bridge.destroy(), 0);

    EXPECT_EQ(drained.orders.load(), kEventsPerLane);
    EXPECT_EQ(drained.quotes.load(), kEventsPerLane);
    EXPECT_TRUE(drained.in_order);
    EXPECT_EQ(state->fault(), CtpFault::None);
    // Only the kind-6 events are counted, so the 50,000 quotes add nothing.
    EXPECT_EQ(state->order_event_sequence(), kEventsPerLane);
    auto rest = poll_ctp_native_event(*state);
    ASSERT_TRUE(rest);
    EXPECT_FALSE(*rest);
}

}  // namespace
