// Per-call times of calls timed one at a time, reported as the benchmark's median and 99th
// percentile: the timing of the benchmarks whose single call is the figure of interest.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench_support {

// Reports the median and the 99th percentile of `samples` (nanoseconds) as "p50_ns" and
// "p99_ns"; nothing when there are none.
inline void report_call_percentiles(benchmark::State& state, std::vector<std::int64_t>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
}

// Times each call of `call` on its own (its result kept from the optimiser) and reports the
// percentiles of the first million.
template <class Call>
void time_single_calls(benchmark::State& state, Call&& call) {
    std::vector<std::int64_t> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(call());
        const auto end = std::chrono::steady_clock::now();
        if (samples.size() < samples.capacity())
            samples.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    report_call_percentiles(state, samples);
}

// Runs `call(i)` (i counting from 0) once per `spacing` slot, waiting for the slot untimed, and
// times each call on its own: a paced stream such as ticks at a given rate. Reports the
// percentiles of the first million.
template <class Call>
void time_paced_calls(benchmark::State& state, std::chrono::nanoseconds spacing, Call&& call) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::int64_t> samples;
    samples.reserve(1 << 20);
    std::uint64_t i = 0;
    auto slot = Clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        slot += spacing;
        while (Clock::now() < slot) {
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        call(i++);
        const auto end = Clock::now();
        if (samples.size() < samples.capacity())
            samples.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    report_call_percentiles(state, samples);
}

}  // namespace bench_support
