// The machine's processor time and memory as /proc gives them: the figures of real kernels' lines,
// what older kernels leave out, and what is not there or cannot be read (zero, never a failure).
#include "ozmira_shared/platform/system_stats.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace stats = ozmira_shared::platform::system_stats;

struct CpuCase {
    const char* what;
    std::string text;
    stats::CpuTimes expected;
};

TEST(SystemStats, ProcessorTimeIsTheCpuLineWithoutIdleAndWaiting) {
    const std::vector<CpuCase> cases = {
        {"a current kernel (guest time is inside user time)",
         "cpu  100 5 30 800 40 3 2 20 7 1\ncpu0 50 2 15 400 20 1 1 10 3 0\nintr 1 2\n",
         {100 + 5 + 30 + 3 + 2 + 20, 100 + 5 + 30 + 800 + 40 + 3 + 2 + 20}},
        {"an old kernel's four fields", "cpu 10 0 10 80\n", {20, 100}},
        {"the line not first", "intr 5\ncpu 1 1 1 1 1 1 1 1\n", {6, 8}},
        {"only per-processor lines", "cpu0 1 2 3 4\n", {}},
        {"a field that is no number ends the line", "cpu 10 x 10 80\n", {10, 10}},
        {"no line feed at the end", "cpu 1 2 3 4", {6, 10}},
        {"a negative field", "cpu 1 -2 3 4\n", {1, 1}},
        {"figures that would overflow",
         "cpu 18446744073709551615 5 0 0\n",
         {18446744073709551615ULL, 18446744073709551615ULL}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stats::parse_cpu_times(c.text), c.expected);
    }
}

struct MemoryCase {
    const char* what;
    std::string text;
    stats::MemoryFigures expected;
};

TEST(SystemStats, MemoryIsTotalAndAvailableInBytes) {
    const std::vector<MemoryCase> cases = {
        {"a current kernel",
         "MemTotal:       16314548 kB\nMemFree:          512000 kB\nMemAvailable:    8157274 kB\n",
         {16314548ULL * 1024, 8157274ULL * 1024}},
        {"no available figure", "MemTotal: 2048 kB\nMemFree: 1024 kB\n", {2048ULL * 1024, 0}},
        {"nothing at all", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", {}},
        {"a figure that is no number", "MemTotal: lots kB\nMemAvailable: 4 kB\n", {0, 4096}},
        {"a figure too large for bytes",
         "MemTotal: 18446744073709551615 kB\n",
         {18446744073709551615ULL, 0}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stats::parse_memory_figures(c.text), c.expected);
    }
}

TEST(SystemStats, ReadsTheFilesUnderTheGivenRootAndZeroWhereTheyAreMissing) {
    char name[] = "/tmp/ozm-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path root(name);
    EXPECT_EQ(stats::read_system_snapshot(root), stats::SystemSnapshot{});
    std::ofstream(root / "stat") << "cpu 1 2 3 4 5 6 7 8\n";
    std::ofstream(root / "meminfo") << "MemTotal: 8 kB\nMemAvailable: 2 kB\n";
    EXPECT_EQ(stats::read_system_snapshot(root),
              (stats::SystemSnapshot{{1 + 2 + 3 + 6 + 7 + 8, 36}, {8ULL * 1024, 2ULL * 1024}}));
    std::filesystem::remove_all(root);

    // The machine's own files read as a machine: some memory, some time since boot.
    const auto machine = stats::read_system_snapshot();
    EXPECT_GT(machine.memory.total_bytes, 0U);
    EXPECT_LE(machine.memory.available_bytes, machine.memory.total_bytes);
    EXPECT_GT(machine.cpu.total, 0U);
    EXPECT_LE(machine.cpu.busy, machine.cpu.total);
}

}  // namespace
