// The machine's processor time and memory as /proc gives them: the figures of real kernels' lines,
// what older kernels leave out, and what is not there or cannot be read (zero, never a failure).
#include "ozmira_shared/platform/system_stats.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace stats = ozmira_shared::platform::system_stats;

// Expected times are given as busy, then total, in the kernel's ticks.
struct CpuCase {
    const char* what;
    std::string text;
    stats::CpuTimes expected;
};

TEST(SystemStats, ProcessorTimeIsTheCpuLineWithoutIdleAndWaiting) {
    // In the first row, busy is 100 + 5 + 30 + 3 + 2 + 20 = 160, and adding idle 800 and waiting
    // 40 gives a total of 1000. The last two fields, 7 and 1, are already part of earlier ones and
    // would be counted twice. Fields an old kernel lacks count as zero. A bad or negative field
    // ends the reading but keeps what came before it, and sums stop at the largest 64-bit value
    // instead of wrapping.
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

// Expected figures are total, then available memory, in bytes.
struct MemoryCase {
    const char* what;
    std::string text;
    stats::MemoryFigures expected;
};

TEST(SystemStats, MemoryIsTotalAndAvailableInBytes) {
    // The file counts in units of 1024 bytes, so 4 kB becomes 4096. The two figures are
    // independent: an unreadable total leaves the available one intact. A missing available figure
    // stays 0 and is not replaced by MemFree, and a product too large for 64 bits stops at the
    // largest value.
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

// Unlike the machine's figures, a process line that cannot be read in full gives no value at all,
// not zeros.
struct ProcessLineCase {
    const char* what;
    std::string text;
    std::optional<stats::ProcessTimes> expected;
};

TEST(SystemStats, TheOwnProcessTimesAreCountedFromTheEndOfItsName) {
    const std::string tail = " 0 0 10 0 0 0 0 0";
    // The first row adds user time 7 and system time 3 to get 10 and takes 1234 as the start time.
    // A name may itself hold blanks and closing parentheses, so fields can only be counted after
    // the last one. Nothing is needed beyond the start time, but a line cut before it is refused.
    const std::vector<ProcessLineCase> cases = {
        {"a plain line", "42 (ozmira) S 1 42 42 0 -1 4194560 5 0 0 0 7 3 0 0 20 0 9 0 1234 1 2\n",
         stats::ProcessTimes{10, 1234}},
        {"blanks and parentheses in the name, negative priority and nice",
         "42 (a) b ) c) R 1 42 42 0 -1 4194560 5 0 0 0 7 3 0 0 -21 -5 9 0 1234 1 2\n",
         stats::ProcessTimes{10, 1234}},
        {"the line ends at the start time", "1 (x) S 1 1 1 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 9",
         stats::ProcessTimes{3, 9}},
        {"cut before the start time", "1 (x) S 1 1 1 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0",
         std::nullopt},
        {"a user time that is no number", "1 (x) S 1 1 1 0 -1 0 0 0 0 0 -1 2 0 0 20 0 1 0 9",
         std::nullopt},
        {"no name", "1 x S" + tail, std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stats::parse_process_times(c.text), c.expected);
    }
}

struct UptimeCase {
    const char* what;
    std::string text;
    std::optional<std::uint64_t> expected;
};

// At 100 ticks a second, 12345.67 becomes 1234567 and a bare 12 becomes 1200. Digits finer than a
// tick are dropped: 1.0123 gives 100 + 1 = 101. Trailing letters or a result too large for 64 bits
// give no value.
TEST(SystemStats, UptimeInTicks) {
    const std::vector<UptimeCase> cases = {
        {"the kernel's form", "12345.67 54321.00\n", 1234567},
        {"no fraction", "12\n", 1200},
        {"a long fraction", "1.0123456789123 0\n", 101},
        {"no number", "up 12.00\n", std::nullopt},
        {"a word after the figure", "12.5x 0\n", std::nullopt},
        {"too large for ticks", "18446744073709551615.00 0\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stats::parse_uptime_ticks(c.text, 100), c.expected);
    }
    // The resident size is the second figure on the line, so a line with only one has no answer.
    EXPECT_EQ(stats::parse_resident_pages("812 306 150 1 0 200 0\n"), 306U);
    EXPECT_EQ(stats::parse_resident_pages("812\n"), std::nullopt);
}

TEST(SystemStats, ReadsTheFilesUnderTheGivenRootAndZeroWhereTheyAreMissing) {
    char name[] = "/tmp/ozm-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path root(name);
    // The folder is still empty, so both files are missing and each figure must be zero.
    EXPECT_EQ(stats::read_system_snapshot(root), stats::SystemSnapshot{});
    std::ofstream(root / "stat") << "cpu 1 2 3 4 5 6 7 8\n";
    std::ofstream(root / "meminfo") << "MemTotal: 8 kB\nMemAvailable: 2 kB\n";
    // Busy is 27 of 36: the fourth and fifth fields, 4 and 5, are idle and waiting time and count
    // only in the total.
    EXPECT_EQ(stats::read_system_snapshot(root),
              (stats::SystemSnapshot{{1 + 2 + 3 + 6 + 7 + 8, 36}, {8ULL * 1024, 2ULL * 1024}}));
    std::filesystem::remove_all(root);

    // The machine's own files read as a machine: some memory, some time since boot.
    const auto machine = stats::read_system_snapshot();
    EXPECT_GT(machine.memory.total_bytes, 0U);
    EXPECT_LE(machine.memory.available_bytes, machine.memory.total_bytes);
    EXPECT_GT(machine.cpu.total, 0U);
    EXPECT_LE(machine.cpu.busy, machine.cpu.total);

    // The own process: started before now, some memory of its own, no more than the machine's.
    const auto own = stats::read_process_snapshot();
    ASSERT_TRUE(own);
    // Both are ticks since boot, so a process cannot have started later than the current uptime.
    EXPECT_LE(own->start_ticks, own->uptime_ticks);
    EXPECT_GT(own->resident_bytes, 0U);
    EXPECT_LT(own->resident_bytes, own->memory_total_bytes);
}

}  // namespace
