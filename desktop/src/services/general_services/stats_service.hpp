// The machine's statistics for the front end, and the program's own: processor use since the
// previous sample, memory in use now.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "dtos/general_dtos/stats_dto.hpp"
#include "ozmira_shared/platform/system_stats.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::general_services {

// The figures from two snapshots of the machine: processor use over the interval between them,
// over all processors (a counter that went back, a processor taken away, counts from boot
// instead), and memory as `current` has it: in use is total less available, in KiB (bytes shifted
// right by 10), and its percentage 0 when the total is below 1024 bytes.
dtos::general_dtos::Stats stats_between(
    const ozmira_shared::platform::system_stats::SystemSnapshot& previous,
    const ozmira_shared::platform::system_stats::SystemSnapshot& current);

// The managed sampler behind "system_stats". Two snapshots taken one after the other would measure
// an interval of microseconds, where the processor counters have hardly moved (use read as 0 or
// 100): each sample measures the time since the previous one instead (the first, since boot).
class SystemStatsSampler {
public:
    explicit SystemStatsSampler(std::filesystem::path proc_root = "/proc")
        : proc_root_(std::move(proc_root)) {}

    // Any thread; never fails.
    dtos::general_dtos::Stats sample();

private:
    const std::filesystem::path proc_root_;
    std::mutex mutex_;
    ozmira_shared::platform::system_stats::SystemSnapshot previous_;  // under `mutex_`
};

// "system_stats": a sample of the registered sampler.
dtos::general_dtos::Stats system_stats(const platform::shell::AppHandle& app);

// The figures of the own process from two snapshots of it: processor use over the interval
// between them in percent of one processor (so a process busy on two processors shows 200), or
// since the process started when there is no previous snapshot or a counter went back; memory as
// `current` has it: resident bytes and the machine's total in KiB (shifted right by 10), the
// percentage in single precision and 0, with the total, when the total is below 1024 bytes.
dtos::general_dtos::Stats app_stats_between(
    const std::optional<ozmira_shared::platform::system_stats::ProcessSnapshot>& previous,
    const ozmira_shared::platform::system_stats::ProcessSnapshot& current);

// The managed sampler behind "app_stats", keeping the previous snapshot for the same reason as
// `SystemStatsSampler`; the first sample measures the time since the process started.
class AppStatsSampler {
public:
    explicit AppStatsSampler(std::filesystem::path proc_root = "/proc")
        : proc_root_(std::move(proc_root)) {}

    // Any thread. SY0002 with the process id as "pid" when the process's own entry cannot be
    // read; the previous snapshot is kept then.
    ozmira_shared::Result<dtos::general_dtos::Stats> sample();

private:
    const std::filesystem::path proc_root_;
    std::mutex mutex_;
    std::optional<ozmira_shared::platform::system_stats::ProcessSnapshot> previous_;  // `mutex_`
};

// "app_stats": a sample of the registered sampler.
ozmira_shared::Result<dtos::general_dtos::Stats> app_stats(const platform::shell::AppHandle& app);

}  // namespace ozmira_halvo::services::general_services
