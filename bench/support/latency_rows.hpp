// Latency samples in microseconds and the one p50/p99 line the request benchmarks print for each
// path and its peer.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_support {

struct LatencyRow {
    std::string name;
    std::vector<double> us;
};

inline double micros(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The sample at `permille` of the sorted row (500: p50, 990: p99); the row must not be empty.
inline double percentile(LatencyRow& row, std::size_t permille) {
    std::sort(row.us.begin(), row.us.end());
    return row.us[std::min(row.us.size() - 1, row.us.size() * permille / 1000)];
}

inline void print_row(LatencyRow& row) {
    if (row.us.empty()) return;
    std::printf("%-28s n=%-6zu p50 %9.1f us   p99 %9.1f us\n", row.name.c_str(), row.us.size(),
                percentile(row, 500), percentile(row, 990));
}

// A benchmark that cannot set up its run stops with the reason on stderr.
[[noreturn]] inline void fail(const char* program, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    std::exit(1);
}

}  // namespace bench_support
