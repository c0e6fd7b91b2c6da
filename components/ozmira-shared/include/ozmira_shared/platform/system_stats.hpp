// The machine's processor time and memory, read from the kernel's /proc files.
//
// Processor time is the sum over all processors of the jiffies since boot in "<proc>/stat"'s first
// ("cpu") line: busy is everything but idle and I/O wait (guest time is already counted in user
// time, so it is not added again). Memory is "MemTotal" and "MemAvailable" of "<proc>/meminfo", in
// bytes. A file or figure that cannot be read counts as zero: the figures are shown, never relied
// on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ozmira_shared::platform::system_stats {

struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;

    friend bool operator==(const CpuTimes&, const CpuTimes&) = default;
};

struct MemoryFigures {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;

    friend bool operator==(const MemoryFigures&, const MemoryFigures&) = default;
};

struct SystemSnapshot {
    CpuTimes cpu;
    MemoryFigures memory;

    friend bool operator==(const SystemSnapshot&, const SystemSnapshot&) = default;
};

// The "cpu" line of a /proc/stat text.
CpuTimes parse_cpu_times(std::string_view stat_text);
// The two figures of a /proc/meminfo text.
MemoryFigures parse_memory_figures(std::string_view meminfo_text);

// Both files under `proc_root` (the system's "/proc", or a test's folder of the same files).
SystemSnapshot read_system_snapshot(const std::filesystem::path& proc_root = "/proc");

}  // namespace ozmira_shared::platform::system_stats
