#include "ozmira_shared/platform/system_stats.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace ozmira_shared::platform::system_stats {
namespace {

// The next run of digits after blanks; none when the next word is not a number.
bool next_number(std::string_view& text, std::uint64_t& out) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() ||
        (end != text.data() + text.size() && *end != ' ' && *end != '\t' && *end != '\n'))
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::string read_small_file(const std::filesystem::path& path) {
    // Both files are a few kilobytes; a file that keeps growing is not one of them.
    constexpr std::size_t kLimit = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (in && text.size() < kLimit) {
        in.read(buffer, sizeof(buffer));
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

}  // namespace

CpuTimes parse_cpu_times(std::string_view stat_text) {
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice"; older kernels give
    // fewer fields.
    for (std::string_view rest = stat_text; !rest.empty();) {
        const auto line_end = rest.find('\n');
        std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
        if (!line.starts_with("cpu ")) continue;
        line.remove_prefix(3);
        CpuTimes times;
        std::uint64_t idle = 0;
        std::uint64_t value = 0;
        for (int field = 0; field < 8 && next_number(line, value); ++field) {
            times.total = saturating_add(times.total, value);
            if (field == 3 || field == 4) idle = saturating_add(idle, value);
        }
        times.busy = times.total - idle;
        return times;
    }
    return {};
}

MemoryFigures parse_memory_figures(std::string_view meminfo_text) {
    MemoryFigures figures;
    for (std::string_view rest = meminfo_text; !rest.empty();) {
        const auto line_end = rest.find('\n');
        std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
        std::uint64_t* target = nullptr;
        if (line.starts_with("MemTotal:")) {
            target = &figures.total_bytes;
        } else if (line.starts_with("MemAvailable:")) {
            target = &figures.available_bytes;
        } else {
            continue;
        }
        line.remove_prefix(line.find(':') + 1);
        std::uint64_t kib = 0;
        if (!next_number(line, kib)) continue;
        // The kernel writes these in KiB ("kB").
        *target = kib > std::numeric_limits<std::uint64_t>::max() / 1024
                      ? std::numeric_limits<std::uint64_t>::max()
                      : kib * 1024;
    }
    return figures;
}

SystemSnapshot read_system_snapshot(const std::filesystem::path& proc_root) {
    return {parse_cpu_times(read_small_file(proc_root / "stat")),
            parse_memory_figures(read_small_file(proc_root / "meminfo"))};
}

}  // namespace ozmira_shared::platform::system_stats
