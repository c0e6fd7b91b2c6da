// Per-call times of a batch of calls, and percentiles over many batches: the timing of the
// benchmarks that run one mapping beside the decode of the same frame.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench_support {

struct Samples {
    std::vector<double> ns;
    double percentile(double q) {
        std::sort(ns.begin(), ns.end());
        return ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))];
    }
};

// The mean time of one call, in nanoseconds, over `count` calls of `f` in a row.
template <class F>
double time_batch(int count, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() /
           count;
}

}  // namespace bench_support
