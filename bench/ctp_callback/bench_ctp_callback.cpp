// One kind-5 record (a 328-byte market-data snapshot) through on_ctp_bridge_event and
// poll_ctp_native_event, beside a bare std::mutex + std::deque push and pop of the same 328-byte
// copy, in the same run. Run by hand: build/bench/bench/ctp_callback/bench_ctp_callback
//
// - CallbackAndPoll: the record checked, copied, queued into the quote lane and polled out again.
// - BareMutexDeque: the payload copied into a new vector, pushed and popped under a mutex.
// Each row reports p50 and p99 per record (ns) as counters. Goal: the callback's at most 1.5 times
// the bare pair's at p50 and at p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "adapters/ctp/native/callback_state.hpp"

namespace {
using namespace tessaro::adapters::ctp::native;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBenchToken = 0x0123'4567'89ab'cdef;

void report_percentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = samples[samples.size() / 2];
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
}

void CallbackAndPoll(benchmark::State& state) {
    PayloadSizes sizes{};
    for (std::size_t kind = 0; kind < sizes.size(); ++kind)
        sizes[kind] = kExpectedPayloadSizes[kind];
    auto created = new_ctp_callback_state(kBenchToken, sizes, kCtpLaneCapacity);
    auto callback_state = std::move(*created);
    std::vector<std::uint8_t> payload(kExpectedPayloadSizes[5], 7);
    const CtpBridgeEvent record{kBenchToken,
                                5,
                                kMarketDataApi,
                                0,
                                1,
                                payload.data(),
                                static_cast<std::uint32_t>(payload.size()),
                                0};
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        on_ctp_bridge_event(callback_state.get(), &record);
        auto event = poll_ctp_native_event(*callback_state);
        benchmark::DoNotOptimize(event);
        const auto end = Clock::now();
        if (samples.size() < samples.capacity())
            samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    if (callback_state->fault() != CtpFault::None) state.SkipWithError("the state faulted");
    report_percentiles(state, samples);
}

void BareMutexDeque(benchmark::State& state) {
    std::mutex mutex;
    std::deque<std::vector<std::uint8_t>> queue;
    std::vector<std::uint8_t> payload(kExpectedPayloadSizes[5], 7);
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<std::uint8_t> copy(payload.begin(), payload.end());
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(copy));
        }
        std::vector<std::uint8_t> taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(queue.front());
            queue.pop_front();
        }
        benchmark::DoNotOptimize(taken);
        const auto end = Clock::now();
        if (samples.size() < samples.capacity())
            samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    report_percentiles(state, samples);
}

BENCHMARK(CallbackAndPoll)->Repetitions(3);
BENCHMARK(BareMutexDeque)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
