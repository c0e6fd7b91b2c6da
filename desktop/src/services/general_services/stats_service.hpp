// The machine's statistics for the front end: processor use since the previous sample, memory in
// use now.
#pragma once

#include <filesystem>
#include <mutex>

#include "dtos/general_dtos/stats_dto.hpp"
#include "ozmira_shared/platform/system_stats.hpp"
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

}  // namespace ozmira_halvo::services::general_services
