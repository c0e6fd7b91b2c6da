// What a benchmark counts besides time, for a process of its own or one it started: exceptions
// thrown (bench/support/throw_count.cpp) and the voluntary context switches of each thread, read
// from /proc/<pid>/task/*/status. Every voluntary switch is a thread that went to sleep and was
// woken again, so their sum over a run, divided by its ticks or commands, is the wake-ups each
// one cost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" std::uint64_t ozmira_thrown_count();

namespace ozmira_bench {

struct ThreadSwitches {
    std::string name;
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
};

// Every thread of `pid` (0: this process) by thread id.
std::map<long, ThreadSwitches> read_thread_switches(long pid = 0);

// What happened between two readings.
struct SwitchDelta {
    std::uint64_t voluntary = 0;    // summed over the threads
    std::uint64_t involuntary = 0;  // summed over the threads
    std::size_t threads = 0;        // threads alive at the end
    std::size_t woken = 0;          // threads that slept and woke at least once
};
SwitchDelta switch_delta(const std::map<long, ThreadSwitches>& before,
                         const std::map<long, ThreadSwitches>& after);

// Resident memory of `pid` (0: this process) from /proc/<pid>/status, in KiB: now (VmRSS) and
// the most it has held since it started (VmHWM). Zero when unreadable.
struct ProcessMemory {
    std::uint64_t resident_kib = 0;
    std::uint64_t peak_kib = 0;
};
ProcessMemory read_process_memory(long pid = 0);

// The CPU time `pid` (0: this process) has used, user and system together, in microseconds,
// from /proc/<pid>/stat. Zero when unreadable.
std::uint64_t read_process_cpu_us(long pid = 0);

// The processes below this one (children, their children, ...) whose name is `name`, in the order
// /proc lists them.
std::vector<long> descendants_named(const std::string& name);

// The machine's load beside a figure: "load 3.10 2.80 2.50 on 2 cpus".
std::string machine_load();

// The exceptions another process has thrown, from the file it was started with
// (OZMIRA_THROW_COUNT_FILE, with OZMIRA_THROW_COUNT_LIBRARY preloaded); none when unreadable.
std::optional<std::uint64_t> read_thrown_count(const std::filesystem::path& file);

// The environment entries that make a started program count its exceptions into `file`.
std::map<std::string, std::string> throw_count_environment(const std::filesystem::path& file);

// A started worker's working folder, `folder`/"work", made here: the worker watches its working
// folder for its configuration file, so log files written into it would wake that watch at every
// line and count among the worker's own wake-ups. Empty when it cannot be made.
std::filesystem::path worker_working_folder(const std::filesystem::path& folder);

// The wake-ups per unit of each thread name (threads of one name summed), most first:
// "oz-rt-0 1.02, nats 0.50, ...", at most `top` names.
std::string wakeups_by_thread(const std::map<long, ThreadSwitches>& before,
                              const std::map<long, ThreadSwitches>& after, double per,
                              std::size_t top = 6);

// "exceptions 0.00, wake-ups 1.21 (voluntary switches; 3 of 5 threads woke), preempted 0.02 per
// tick" for `per` units of `unit`.
std::string counters_line(std::uint64_t thrown, const SwitchDelta& switches, double per,
                          const char* unit);

}  // namespace ozmira_bench
