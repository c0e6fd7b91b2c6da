/*
 * Turns the text of /proc files into CPU, memory and process figures. The parsers work on text
 * alone, and the two snapshot functions read the files below a given root and hand them over, so a
 * folder of prepared files can take the place of /proc. An unreadable file arrives as empty text:
 * the system snapshot then keeps default figures, while the process snapshot gives nullopt if
 * self/stat or self/statm does not parse. Sums and unit conversions stop at the largest 64-bit
 * value where they could wrap.
 */
#include "ozmira_shared/platform/system_stats.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace ozmira_shared::platform::system_stats {
namespace {

// The next run of digits after blanks; none when the next word is not a number.
bool next_number(std::string_view& text, std::uint64_t& out) {
    // Takes the number off the front of the text, so repeated calls walk along a line: "  42 7"
    // gives 42 and leaves " 7". A newline is not skipped, which keeps the walk on its line. On
    // false, out may already be overwritten, as with "12kB", so callers must not use it.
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
    // Compared by subtraction because max - b cannot wrap, whereas a + b could.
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
    // The last, short read puts the stream in a failed state, but its bytes are appended before
    // the loop tests that. A file that cannot be opened gives an empty text.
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
        // The blank in the prefix leaves out the lines of single cores, such as "cpu0".
        if (!line.starts_with("cpu ")) continue;
        line.remove_prefix(3);
        CpuTimes times;
        std::uint64_t idle = 0;
        std::uint64_t value = 0;
        // Stops after steal, since the kernel already counts guest time in user and nice and
        // adding it would count it twice. A shorter line just ends the loop early.
        for (int field = 0; field < 8 && next_number(line, value); ++field) {
            times.total = saturating_add(times.total, value);
            if (field == 3 || field == 4) idle = saturating_add(idle, value);
        }
        // Cannot go below zero, as whatever went into idle also went into total. "cpu  10 0 5 80 5
        // 0 0 0" gives total 100, idle 85 and busy 15.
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
        // A line without a readable number leaves its figure at the default. "MemTotal: 16384 kB"
        // becomes 16777216 bytes.
        if (!next_number(line, kib)) continue;
        // The kernel writes these in KiB ("kB").
        *target = kib > std::numeric_limits<std::uint64_t>::max() / 1024
                      ? std::numeric_limits<std::uint64_t>::max()
                      : kib * 1024;
    }
    return figures;
}

std::optional<ProcessTimes> parse_process_times(std::string_view stat_text) {
    // The name in parentheses may itself hold blanks and parentheses, so the fields are counted
    // from the last closing one.
    const auto name_end = stat_text.rfind(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat_text.substr(name_end + 1);
    // Counted from the state after the name: utime is the 12th, stime the 13th, starttime the
    // 20th. Fields in between may be negative (priority, nice), so only these three are read.
    constexpr int kUtime = 11;
    constexpr int kStime = 12;
    constexpr int kStarttime = 19;
    ProcessTimes times;
    for (int field = 0; field <= kStarttime; ++field) {
        const auto start = rest.find_first_not_of(" \t\n");
        // Fewer than twenty fields after the name make the whole text invalid.
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        // The last word may have no blank after it; find_first_of then gives npos, which is cut to
        // the length left.
        const auto end = std::min(rest.find_first_of(" \t\n"), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        if (field != kUtime && field != kStime && field != kStarttime) continue;
        std::uint64_t value = 0;
        const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || stop != word.data() + word.size()) return std::nullopt;
        // User and system time are added together: 70 and 30 give 100 ticks.
        if (field == kStarttime)
            times.start_ticks = value;
        else
            times.cpu_ticks = saturating_add(times.cpu_ticks, value);
    }
    return times;
}

std::optional<std::uint64_t> parse_resident_pages(std::string_view statm_text) {
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    // The first number, the total size, is read only to get past it to the resident pages.
    if (!next_number(statm_text, size) || !next_number(statm_text, resident)) return std::nullopt;
    return resident;
}

std::optional<std::uint64_t> parse_uptime_ticks(std::string_view uptime_text,
                                                std::uint64_t ticks_per_second) {
    // "<seconds>.<fraction>": read as whole numbers, so no locale or rounding enters.
    std::uint64_t seconds = 0;
    const char* const end = uptime_text.data() + uptime_text.size();
    auto [stop, error] = std::from_chars(uptime_text.data(), end, seconds);
    if (error != std::errc()) return std::nullopt;
    // Checked by division, because the product below could wrap. The + 1 keeps the divisor above
    // zero when the rate is 0.
    if (seconds > std::numeric_limits<std::uint64_t>::max() / (ticks_per_second + 1))
        return std::nullopt;
    // At 100 ticks a second "12.34" gives 1200 here. The fraction then adds 34 * 100 / 100, which
    // makes 1234.
    std::uint64_t ticks = seconds * ticks_per_second;
    if (stop != end && *stop == '.') {
        std::uint64_t scale = 1;
        std::uint64_t fraction = 0;
        // Beyond nine digits no tick rate tells them apart.
        for (++stop; stop != end && *stop >= '0' && *stop <= '9'; ++stop) {
            // Surplus digits are still stepped over, so that the check after the loop sees the
            // character behind the number.
            if (scale >= 1'000'000'000) continue;
            fraction = fraction * 10 + static_cast<std::uint64_t>(*stop - '0');
            scale *= 10;
        }
        // Multiplied before dividing, or the integer division would lose the fraction; what
        // remains is rounded down.
        ticks += fraction * ticks_per_second / scale;
    }
    // A blank may follow, as /proc/uptime holds a second figure, which is ignored.
    if (stop != end && *stop != ' ' && *stop != '\n') return std::nullopt;
    return ticks;
}

std::uint64_t ticks_per_second() {
    // sysconf gives -1 on failure, so the sign is tested before the cast to unsigned.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Linux has reported 100 to programs for as long as /proc has existed.
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

std::uint64_t page_size() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

std::optional<ProcessSnapshot> read_process_snapshot(const std::filesystem::path& proc_root) {
    const auto times = parse_process_times(read_small_file(proc_root / "self" / "stat"));
    if (!times) return std::nullopt;
    const auto pages = parse_resident_pages(read_small_file(proc_root / "self" / "statm"));
    if (!pages) return std::nullopt;
    const std::uint64_t page = page_size();
    ProcessSnapshot snapshot;
    snapshot.cpu_ticks = times->cpu_ticks;
    snapshot.start_ticks = times->start_ticks;
    // An unreadable uptime gives 0 and does not discard the snapshot. It can thus be smaller than
    // start_ticks, which matters to whoever subtracts the two.
    snapshot.uptime_ticks =
        parse_uptime_ticks(read_small_file(proc_root / "uptime"), ticks_per_second()).value_or(0);
    // statm counts in pages: 2560 pages of 4096 bytes are 10485760 bytes.
    snapshot.resident_bytes = *pages > std::numeric_limits<std::uint64_t>::max() / page
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : *pages * page;
    snapshot.memory_total_bytes =
        parse_memory_figures(read_small_file(proc_root / "meminfo")).total_bytes;
    return snapshot;
}

SystemSnapshot read_system_snapshot(const std::filesystem::path& proc_root) {
    // The two files are read one after the other, so the figures are not from exactly the same
    // moment.
    return {parse_cpu_times(read_small_file(proc_root / "stat")),
            parse_memory_figures(read_small_file(proc_root / "meminfo"))};
}

}  // namespace ozmira_shared::platform::system_stats
