/*
 * Reads Linux's /proc text files into plain numbers and turns pairs of readings into per-unit
 * figures for printing. A caller takes a thread reading before and after its run, passes both to
 * the delta or the per-name ranking, and divides by the units of work done in between. The readers
 * keep no state between calls, and a process that has gone yields zeros or an empty result, so a
 * figure of zero can also mean that nothing could be read.
 */
#include "process_counters.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace ozmira_bench {

namespace {

// Takes the first occurrence of `key`, and gives 0 when it is absent. strtoull skips the blanks
// after the key and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
std::uint64_t status_field(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

std::map<long, ThreadSwitches> read_thread_switches(long pid) {
    const std::filesystem::path tasks =
        pid == 0 ? std::filesystem::path("/proc/self/task")
                 : std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::map<long, ThreadSwitches> out;
    std::error_code error;
    // With the error code passed in, a task folder that cannot be opened gives an empty loop, and
    // so an empty map, instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(entry.path() / "status");
        std::stringstream text;
        text << status.rdbuf();
        const std::string body = text.str();
        if (body.empty()) continue;  // the thread ended meanwhile
        ThreadSwitches switches;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, switches.name);
        // This key is also the tail of "nonvoluntary_ctxt_switches:". The search finds the right
        // line because the kernel prints the voluntary count first.
        switches.voluntary = status_field(body, "voluntary_ctxt_switches:");
        switches.involuntary = status_field(body, "nonvoluntary_ctxt_switches:");
        out[std::stol(entry.path().filename().string())] = switches;
    }
    return out;
}

ProcessMemory read_process_memory(long pid) {
    std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                  : "/proc/" + std::to_string(pid) + "/status");
    std::stringstream text;
    text << status.rdbuf();
    const std::string body = text.str();
    return {.resident_kib = status_field(body, "VmRSS:"), .peak_kib = status_field(body, "VmHWM:")};
}

namespace {

// The fields of /proc/<pid>/stat after the command's closing parenthesis (the name may hold
// spaces): field 4 (the parent) comes first.
std::vector<std::string> stat_fields(long pid) {
    std::ifstream stat(pid == 0 ? std::string("/proc/self/stat")
                                : "/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The last parenthesis, not the first, because the name may itself contain one: "42 (a) b) S
    // 7" must split into "S" and "7".
    const auto close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

std::uint64_t read_process_cpu_us(long pid) {
    const auto fields = stat_fields(pid);
    // fields[0] is the state (stat field 3); utime and stime are stat fields 14 and 15.
    if (fields.size() < 13) return 0;
    // Stat field n sits at index n - 3, hence 11 and 12 here, and the size check above that
    // guarantees index 12.
    const auto ticks = std::strtoull(fields[11].c_str(), nullptr, 10) +
                       std::strtoull(fields[12].c_str(), nullptr, 10);
    // Multiplied before dividing to keep fractions of a second: at 100 ticks per second, 250 ticks
    // give 2,500,000 microseconds.
    return ticks * 1'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
}

std::vector<long> descendants_named(const std::string& name) {
    std::map<long, long> parent_of;
    std::map<long, std::string> name_of;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto file = entry.path().filename().string();
        if (file.empty() || file.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(file);
        const auto fields = stat_fields(pid);
        if (fields.size() < 2) continue;
        // Index 1 is stat field 4, the parent's pid.
        parent_of[pid] = std::stol(fields[1]);
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, name_of[pid]);
    }
    const long self = ::getpid();
    std::vector<long> out;
    for (const auto& [pid, comm] : name_of) {
        // The kernel cuts a comm name to 15 characters, so a longer `name` matches no ordinary
        // process.
        if (comm != name) continue;
        // Climbs from the parent, so this process is not its own descendant. The climb ends at pid
        // 1 or 0, or at a parent missing from the scan, such as one that ended meanwhile.
        for (long up = parent_of[pid]; up > 1; up = parent_of.contains(up) ? parent_of[up] : 0)
            if (up == self) {
                out.push_back(pid);
                break;
            }
    }
    return out;
}

std::string machine_load() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    char text[160];
    std::snprintf(text, sizeof text, "load %s %s %s on %ld cpus", one.c_str(), five.c_str(),
                  fifteen.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

SwitchDelta switch_delta(const std::map<long, ThreadSwitches>& before,
                         const std::map<long, ThreadSwitches>& after) {
    SwitchDelta delta;
    delta.threads = after.size();
    // A thread absent from `before` started in between and counts from zero; one that ended in
    // between is absent from `after` and adds nothing. `before` must be the earlier reading of the
    // same process, as the subtractions are unsigned.
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        const std::uint64_t voluntary =
            now.voluntary - (was != before.end() ? was->second.voluntary : 0);
        const std::uint64_t involuntary =
            now.involuntary - (was != before.end() ? was->second.involuntary : 0);
        delta.voluntary += voluntary;
        delta.involuntary += involuntary;
        if (voluntary > 0) ++delta.woken;
    }
    return delta;
}

std::string wakeups_by_thread(const std::map<long, ThreadSwitches>& before,
                              const std::map<long, ThreadSwitches>& after, double per,
                              std::size_t top) {
    std::map<std::string, std::uint64_t> by_name;
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        by_name[now.name] += now.voluntary - (was != before.end() ? was->second.voluntary : 0);
    }
    std::vector<std::pair<std::uint64_t, std::string>> ranked;
    for (const auto& [name, count] : by_name)
        if (count > 0) ranked.emplace_back(count, name);
    // Sorting through reverse iterators puts the largest count first; equal counts fall in
    // descending name order.
    std::sort(ranked.rbegin(), ranked.rend());
    std::string out;
    for (std::size_t i = 0; i < ranked.size() && i < top; ++i) {
        char item[96];
        // With `per` at 150, a thread name with 153 voluntary switches prints as "1.02". `per`
        // must not be zero.
        std::snprintf(item, sizeof item, "%s%s %.2f", out.empty() ? "" : ", ",
                      ranked[i].second.c_str(), static_cast<double>(ranked[i].first) / per);
        out += item;
    }
    return out;
}

std::optional<std::uint64_t> read_thrown_count(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t count = 0;
    // A file shorter than eight bytes fails the read and gives no count, which keeps it distinct
    // from a count of zero. The bytes are taken in the machine's own order, as the counting
    // process stores them through its mapping.
    if (!in.read(reinterpret_cast<char*>(&count), sizeof count)) return std::nullopt;
    return count;
}

std::map<std::string, std::string> throw_count_environment(const std::filesystem::path& file) {
    return {{"LD_PRELOAD", OZMIRA_THROW_COUNT_LIBRARY}, {"OZMIRA_THROW_COUNT_FILE", file.string()}};
}

std::string counters_line(std::uint64_t thrown, const SwitchDelta& switches, double per,
                          const char* unit) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "exceptions %.2f, wake-ups %.2f (voluntary switches; %zu of %zu threads woke), "
                  "preempted %.2f per %s",
                  static_cast<double>(thrown) / per, static_cast<double>(switches.voluntary) / per,
                  switches.woken, switches.threads, static_cast<double>(switches.involuntary) / per,
                  unit);
    return line;
}

std::filesystem::path worker_working_folder(const std::filesystem::path& folder) {
    auto work = folder / "work";
    std::error_code error;
    std::filesystem::create_directories(work, error);
    // Decided by the error code, not by what create_directories returns, since that is false for a
    // folder that already exists.
    return error ? std::filesystem::path() : work;
}

}  // namespace ozmira_bench
