// The machine's processor time and memory, read from the kernel's /proc files.
//
// Processor time is the sum over all processors of the jiffies since boot in "<proc>/stat"'s first
// ("cpu") line: busy is everything but idle and I/O wait (guest time is already counted in user
// time, so it is not added again). Memory is "MemTotal" and "MemAvailable" of "<proc>/meminfo", in
// bytes. A file or figure that cannot be read counts as zero: the figures are shown, never relied
// on.
//
// The program's own process is read from "<proc>/self": its processor time from "self/stat"
// (user and system time, and when it started, in clock ticks since boot), its resident memory
// from "self/statm" (pages times the page size), beside the machine's uptime ("<proc>/uptime", in
// the same ticks) and total memory. Unlike the machine's figures, an entry of its own that cannot
// be read or makes no sense is no snapshot at all: the caller reports it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// The own process's figures, every time in clock ticks (`ticks_per_second` of them a second).
struct ProcessSnapshot {
    // User plus system time.
    std::uint64_t cpu_ticks = 0;
    // When the process started, and when the snapshot was taken, since boot.
    std::uint64_t start_ticks = 0;
    std::uint64_t uptime_ticks = 0;
    std::uint64_t resident_bytes = 0;
    // The machine's, as `read_system_snapshot` reads it.
    std::uint64_t memory_total_bytes = 0;

    friend bool operator==(const ProcessSnapshot&, const ProcessSnapshot&) = default;
};

struct ProcessTimes {
    std::uint64_t cpu_ticks = 0;
    std::uint64_t start_ticks = 0;

    friend bool operator==(const ProcessTimes&, const ProcessTimes&) = default;
};

// "utime + stime" and "starttime" of a /proc/<pid>/stat line; none when the line does not have
// them. The command name in parentheses may hold blanks and parentheses of its own: the fields
// are counted from its last ")".
std::optional<ProcessTimes> parse_process_times(std::string_view stat_text);
// The resident pages of a /proc/<pid>/statm line (its second figure).
std::optional<std::uint64_t> parse_resident_pages(std::string_view statm_text);
// The first figure of /proc/uptime ("12345.67 ..." seconds) in clock ticks; none when it is no
// such figure.
std::optional<std::uint64_t> parse_uptime_ticks(std::string_view uptime_text,
                                                std::uint64_t ticks_per_second);

// The system's clock ticks a second (the unit of every process time) and page size.
std::uint64_t ticks_per_second();
std::uint64_t page_size();

// "self/stat", "self/statm", "uptime" and "meminfo" under `proc_root`; none when either of the
// process's own files cannot be read or parsed. A missing uptime reads as 0 (no time measured).
std::optional<ProcessSnapshot> read_process_snapshot(
    const std::filesystem::path& proc_root = "/proc");

}  // namespace ozmira_shared::platform::system_stats
