#include "services/general_services/stats_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::services::general_services {
namespace system_stats_figures = ozmira_shared::platform::system_stats;

dtos::general_dtos::Stats stats_between(const system_stats_figures::SystemSnapshot& previous,
                                        const system_stats_figures::SystemSnapshot& current) {
    dtos::general_dtos::Stats stats;
    system_stats_figures::CpuTimes interval = current.cpu;
    if (current.cpu.total >= previous.cpu.total && current.cpu.busy >= previous.cpu.busy) {
        interval.total = current.cpu.total - previous.cpu.total;
        interval.busy = current.cpu.busy - previous.cpu.busy;
    }
    if (interval.total > 0 && interval.busy <= interval.total) {
        stats.cpu = static_cast<float>(static_cast<double>(interval.busy) /
                                       static_cast<double>(interval.total) * 100.0);
    }

    const std::uint64_t total = current.memory.total_bytes;
    const std::uint64_t available = std::min(current.memory.available_bytes, total);
    stats.memory_used = (total - available) >> 10;
    stats.memory_total = total >> 10;
    if (total >= 1024) {
        stats.memory_percent =
            static_cast<float>(stats.memory_used) / static_cast<float>(stats.memory_total) * 100.0F;
    }
    return stats;
}

dtos::general_dtos::Stats SystemStatsSampler::sample() {
    std::lock_guard lock(mutex_);
    auto current = system_stats_figures::read_system_snapshot(proc_root_);
    auto stats = stats_between(previous_, current);
    previous_ = current;
    return stats;
}

dtos::general_dtos::Stats system_stats(const platform::shell::AppHandle& app) {
    return app.state<SystemStatsSampler>()->sample();
}

dtos::general_dtos::Stats app_stats_between(
    const std::optional<system_stats_figures::ProcessSnapshot>& previous,
    const system_stats_figures::ProcessSnapshot& current) {
    dtos::general_dtos::Stats stats;
    // From the process's start, with no processor time spent yet.
    std::uint64_t since_ticks = current.start_ticks;
    std::uint64_t spent_before = 0;
    if (previous && previous->uptime_ticks <= current.uptime_ticks &&
        previous->cpu_ticks <= current.cpu_ticks) {
        since_ticks = previous->uptime_ticks;
        spent_before = previous->cpu_ticks;
    }
    if (current.uptime_ticks > since_ticks && current.cpu_ticks >= spent_before) {
        stats.cpu =
            static_cast<float>(static_cast<double>(current.cpu_ticks - spent_before) /
                               static_cast<double>(current.uptime_ticks - since_ticks) * 100.0);
    }

    stats.memory_used = current.resident_bytes >> 10;
    if (current.memory_total_bytes >= 1024) {
        stats.memory_total = current.memory_total_bytes >> 10;
        stats.memory_percent =
            static_cast<float>(stats.memory_used) / static_cast<float>(stats.memory_total) * 100.0F;
    }
    return stats;
}

ozmira_shared::Result<dtos::general_dtos::Stats> AppStatsSampler::sample() {
    std::lock_guard lock(mutex_);
    auto current = system_stats_figures::read_process_snapshot(proc_root_);
    if (!current) {
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("SY0002").with_field(
            "pid", std::to_string(::getpid())));
    }
    auto stats = app_stats_between(previous_, *current);
    previous_ = current;
    return stats;
}

ozmira_shared::Result<dtos::general_dtos::Stats> app_stats(const platform::shell::AppHandle& app) {
    return app.state<AppStatsSampler>()->sample();
}

}  // namespace ozmira_halvo::services::general_services
