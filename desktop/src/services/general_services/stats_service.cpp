#include "services/general_services/stats_service.hpp"

#include <algorithm>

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

}  // namespace ozmira_halvo::services::general_services
