// The console reporter of a Google Benchmark run that also keeps each run's time per item, so that
// a benchmark program can print ours beside its peer of the same run once all have run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace ozmira_bench {

class NsPerItemReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end() && items->second.value > 0)
                ns_per_item[run.benchmark_name()] = 1e9 / items->second.value;
        }
    }
    // Nanoseconds per item by run name ("BM_X/mode:2").
    std::map<std::string, double> ns_per_item;
};

}  // namespace ozmira_bench
