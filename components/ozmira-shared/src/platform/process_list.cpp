/*
 * Describes Linux processes from what /proc says about them, and kills one by pid. Reading a
 * single process is the base: the listing collects the numeric names in /proc and reads each of
 * them, and the search by image filters that listing. Nothing is cached, and a process can end
 * between two reads of its files. So a process whose stat file cannot be read is left out, while a
 * detail from another file just stays unset.
 */
#include "ozmira_shared/platform/process_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace ozmira_shared::platform::process_list {

namespace {

using process::ProcessError;

// Reads until end of file instead of asking for the size first, as files in /proc commonly report
// a size of 0. An empty file gives an empty string; nullopt means that opening or reading failed.
std::optional<std::string> read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    process::UniqueFd owner(fd);
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

// readlink neither ends its result with a NUL nor reports that it cut it. A result that fills the
// whole buffer may therefore be incomplete, and is read again into one twice as large.
// current_executable_path uses errno after a failure here.
std::optional<std::string> read_link(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The whole text must be one decimal number that fits 32 bits: "123" gives 123, while "", "12a",
// "-1" and "4294967296" give none. list_processes relies on this to pass over names such as
// "self".
std::optional<std::uint32_t> parse_pid(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The values of one "Name:\t..." line of a status file, from the first one to the line's end.
std::optional<std::string_view> status_values(std::string_view status, std::string_view name) {
    std::size_t at = 0;
    for (;;) {
        // Tested only at the start of a line, and with the colon, so "Pid" matches neither "PPid:"
        // nor a longer name that begins with it.
        if (status.substr(at).starts_with(name) && status.substr(at + name.size()).starts_with(":"))
            break;
        at = status.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        // After a final newline this equals the size, which substr still accepts: the view is
        // empty and the next find ends the search.
        ++at;
    }
    auto values = status.substr(at + name.size() + 1);
    values = values.substr(0, values.find('\n'));
    // A line with nothing but blanks after the colon counts as missing.
    const auto first = values.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    values.remove_prefix(first);
    return values.substr(0, values.find_last_not_of(" \t") + 1);
}

// stat follows the link, so the inode is that of the namespace itself; processes in the same
// namespace give the same number.
std::optional<std::uint64_t> namespace_inode(const std::string& link) {
    struct stat status {};
    if (::stat(link.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_ino);
}

}  // namespace

// The first entry of that name wins. A variable set to nothing gives an empty string, unlike one
// that is absent or whose process cannot be read.
std::optional<std::string> read_process_environment_variable(std::uint32_t pid,
                                                             std::string_view name) {
    auto environment = read_small_file("/proc/" + std::to_string(pid) + "/environ");
    if (!environment) return std::nullopt;
    std::string_view all(*environment);
    while (!all.empty()) {
        const auto end = all.find('\0');
        const auto entry = all.substr(0, end);
        // The size is compared first so that the index stays in range. The '=' keeps "PATH" from
        // matching "PATHEXT=x".
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        all.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<ProcessInfo> read_process(std::uint32_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    // "pid (name) state ppid ...": the name may itself hold spaces and parentheses, so it runs
    // to the last closing parenthesis.
    auto stat = read_small_file(base + "/stat");
    if (!stat) return std::nullopt;
    auto open = stat->find('(');
    auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;

    ProcessInfo info;
    info.pid = pid;
    // For "42 (a) b) S 1" open is 3 and close is 8, so four characters from 4 on are taken: "a)
    // b".
    info.name = stat->substr(open + 1, close - open - 1);
    std::string_view rest(*stat);
    rest.remove_prefix(close + 1);
    // " S ppid "
    if (rest.size() < 4) return std::nullopt;
    const char state = rest[1];
    info.zombie = state == 'Z' || state == 'X';
    // Drops the blank, the state letter and the blank after it, so the parent's pid comes first.
    rest.remove_prefix(3);
    auto ppid = parse_pid(rest.substr(0, rest.find(' ')));
    // The kernel writes 0 when there is no parent to show in this namespace, so the field stays
    // unset.
    if (ppid && *ppid != 0) info.parent_pid = *ppid;

    // Kernel threads and zombies have an empty cmdline and keep an empty argument list.
    if (auto cmdline = read_small_file(base + "/cmdline"); cmdline && !cmdline->empty()) {
        std::string_view all(*cmdline);
        // Arguments are NUL-terminated; a program that rewrote its argument area may drop the
        // final NUL.
        if (all.back() == '\0') all.remove_suffix(1);
        std::size_t start = 0;
        for (;;) {
            auto end = all.find('\0', start);
            // On the last argument end is npos, and substr cuts the oversized length to what is
            // left. Empty arguments are kept: "a", NUL, NUL, "b" gives three.
            info.arguments.emplace_back(all.substr(start, end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    info.executable_path = read_link(base + "/exe");
    if (auto status = read_small_file(base + "/status")) {
        // "Uid:\treal\teffective\tsaved\tfilesystem"
        if (auto uids = status_values(*status, "Uid")) {
            info.uid = parse_pid(uids->substr(0, uids->find_first_of(" \t")));
        }
        // "NSpid:\t<in the namespace of /proc>\t...\t<in its own>"
        if (auto ids = status_values(*status, "NSpid")) {
            // "4321\t7" gives 7. With a single value, the process lives in the namespace /proc
            // shows and the whole text is its pid.
            const auto last = ids->find_last_of(" \t");
            info.namespace_pid =
                parse_pid(last == std::string_view::npos ? *ids : ids->substr(last + 1));
        }
    }
    info.pid_namespace = namespace_inode(base + "/ns/pid");
    return info;
}

std::optional<std::uint64_t> own_pid_namespace() {
    return namespace_inode("/proc/self/ns/pid");
}

// The link names the caller as /proc numbers it, which can differ from getpid() when /proc belongs
// to another pid namespace. That makes it comparable with the pids from list_processes.
std::uint32_t own_listed_pid() {
    if (auto self = read_link("/proc/self")) {
        if (auto pid = parse_pid(*self)) return *pid;
    }
    return static_cast<std::uint32_t>(::getpid());
}

Result<std::vector<ProcessInfo>, ProcessError> list_processes() {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), &::closedir);
    if (!dir) return Err(ProcessError::from_errno(errno));
    std::vector<std::uint32_t> pids;
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (auto pid = parse_pid(entry->d_name)) pids.push_back(*pid);
    }
    if (errno != 0) return Err(ProcessError::from_errno(errno));
    std::sort(pids.begin(), pids.end());
    std::vector<ProcessInfo> processes;
    processes.reserve(pids.size());
    for (auto pid : pids) {
        // A process that ended since the directory was read is skipped and does not fail the
        // listing.
        if (auto info = read_process(pid)) processes.push_back(std::move(*info));
    }
    return processes;
}

Result<std::vector<ProcessInfo>, ProcessError> find_processes_by_image(
    std::string_view image_path) {
    std::string path(image_path);
    // The exe links hold resolved paths, so the argument is resolved too before the strings are
    // compared. It must name an existing file, or realpath's error is returned.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return Err(ProcessError::from_errno(errno));
    std::string canonical(resolved);
    ::free(resolved);  // NOLINT: realpath's allocation

    auto processes = list_processes();
    if (!processes) return Err(std::move(processes).error());
    std::vector<ProcessInfo> matches;
    for (auto& info : *processes) {
        if (info.executable_path && *info.executable_path == canonical) {
            matches.push_back(std::move(info));
        }
    }
    return matches;
}

Result<std::string, ProcessError> current_executable_path() {
    auto path = read_link("/proc/self/exe");
    if (!path) return Err(ProcessError::from_errno(errno));
    return std::move(*path);
}

Result<void, ProcessError> kill_process(std::uint32_t pid) {
    // Without the upper bound 4294967295 would turn into -1 in the cast, which addresses every
    // process the caller may signal.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
        // 0 and negative ids would address process groups, never one process.
        return Err(ProcessError::from_errno(ESRCH));
    }
    // Success means that the signal was sent; the process may still be listed for a while.
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return Err(ProcessError::from_errno(errno));
    return Ok;
}

}  // namespace ozmira_shared::platform::process_list
