#include "infra/process/stale_worker_cleanup.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <thread>

#include "infra/process/broker_worker_process.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::process {

namespace {

namespace process_list = ozmira_shared::platform::process_list;
using ozmira_shared::Err;
using ozmira_shared::Ok;

constexpr std::string_view kStaleWorkerCleanupLog =
    "ozmira_halvo::infra::process::broker_worker_process";
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The executable's file name as the system shows it, else the kernel's name of the process.
std::string image_name(const ProcessInfo& process) {
    if (process.executable_path) {
        std::string_view path(*process.executable_path);
        if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
        return std::string(file_name_of(path));
    }
    return process.name;
}

bool has_option_value(const std::vector<std::string>& arguments, std::string_view option,
                      std::string_view value) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == option && arguments[i + 1] == value) return true;
    }
    return false;
}

// A whole decimal number, else none (an absent or empty text among them).
template <class T>
std::optional<T> read_decimal(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    T value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

bool still_present(const std::vector<ProcessInfo>& processes, std::uint32_t pid) {
    return std::any_of(processes.begin(), processes.end(),
                       [pid](const ProcessInfo& p) { return p.pid == pid && !p.zombie; });
}

}  // namespace

bool process_matches_worker_image(std::string_view name, std::string_view program_name) {
    return name == program_name;
}

bool is_stale_singleton_worker(const ProcessInfo& process, std::string_view kind,
                               std::string_view connection_id, std::string_view program_name,
                               std::uint32_t self_pid, std::uint32_t self_uid) {
    if (process.pid == self_pid || process.zombie) return false;
    if (!process.uid || *process.uid != self_uid) return false;
    const auto& arguments = process.arguments;
    if (arguments.size() < 2) return false;
    if (!has_option_value(arguments, "--tessaro", kind)) return false;
    if (!has_option_value(arguments, "--broker-instance", connection_id)) return false;
    if (process_matches_worker_image(image_name(process), program_name)) return true;
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        return process_matches_worker_image(file_name_of(argument), program_name);
    });
}

std::optional<std::uint32_t> live_owner_of(const ProcessInfo& process,
                                           const std::optional<WorkerOwnerMark>& owner_mark,
                                           const std::vector<ProcessInfo>& processes,
                                           std::uint32_t self_pid) {
    if (!owner_mark) return std::nullopt;
    // A parent outside the processes this program sees: nothing shows the owner gone.
    if (!process.parent_pid) return owner_mark->pid;
    const auto parent = std::find_if(processes.begin(), processes.end(), [&](const ProcessInfo& p) {
        return p.pid == *process.parent_pid;
    });
    if (parent == processes.end() || parent->zombie || parent->pid == self_pid) return std::nullopt;
    // The parent as it knows itself: a program of another namespace is listed under another id.
    if (parent->namespace_pid.value_or(parent->pid) != owner_mark->pid) return std::nullopt;
    if (owner_mark->pid_namespace && parent->pid_namespace &&
        *owner_mark->pid_namespace != *parent->pid_namespace)
        return std::nullopt;
    return parent->pid;
}

StaleProcessAccess system_process_access() {
    StaleProcessAccess access;
    access.list = []() -> ozmira_shared::Result<std::vector<ProcessInfo>, std::string> {
        auto processes = process_list::list_processes();
        if (!processes) return Err(std::move(processes).error().message);
        return std::move(*processes);
    };
    access.owner_mark = [](std::uint32_t pid) -> std::optional<WorkerOwnerMark> {
        const auto owner = read_decimal<std::uint32_t>(
            process_list::read_process_environment_variable(pid, kWorkerOwnerVariable));
        if (!owner || *owner == 0) return std::nullopt;
        return WorkerOwnerMark{
            *owner, read_decimal<std::uint64_t>(process_list::read_process_environment_variable(
                        pid, kWorkerOwnerNamespaceVariable))};
    };
    access.kill = [](std::uint32_t pid) -> ozmira_shared::Result<void, std::string> {
        auto killed = process_list::kill_process(pid);
        if (!killed) return Err(std::move(killed).error().message);
        return Ok;
    };
    access.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    access.now = [] { return std::chrono::steady_clock::now(); };
    access.self_pid = process_list::own_listed_pid();
    access.self_uid = static_cast<std::uint32_t>(::getuid());
    return access;
}

ozmira_shared::Result<void, std::string> clean_stale_singleton_workers(
    std::string_view kind, std::string_view connection_id, std::string_view program_name,
    const StaleProcessAccess& access, StaleCleanupTiming timing) {
    auto processes = access.list();
    if (!processes) return Err(std::move(processes).error());

    std::vector<std::uint32_t> killed;
    std::optional<std::string> clash;
    for (const auto& process : *processes) {
        if (!is_stale_singleton_worker(process, kind, connection_id, program_name, access.self_pid,
                                       access.self_uid))
            continue;
        const auto mark = access.owner_mark ? access.owner_mark(process.pid) : std::nullopt;
        if (const auto owner = live_owner_of(process, mark, *processes, access.self_pid)) {
            OZ_LOG_WARN(kStaleWorkerCleanupLog,
                        "[BrokerWorker] Worker for adapter '{}' instance '{}' (pid={}) belongs to "
                        "another live program (pid={}); left running",
                        kind, connection_id, process.pid, *owner);
            if (!clash)
                clash = fmt::format(
                    "broker worker for adapter '{}' instance '{}' already runs for another Ozmira "
                    "Halvo (process {}, worker process {})",
                    kind, connection_id, *owner, process.pid);
            continue;
        }
        OZ_LOG_WARN(kStaleWorkerCleanupLog,
                    "[BrokerWorker] Cleaning stale singleton worker '{}' for adapter '{}' instance "
                    "'{}' (pid={})",
                    image_name(process), kind, connection_id, process.pid);
        if (!access.kill(process.pid))
            return Err(std::string("failed to terminate stale singleton broker worker"));
        killed.push_back(process.pid);
    }
    const auto outcome = [&]() -> ozmira_shared::Result<void, std::string> {
        if (clash) return Err(std::move(*clash));
        return Ok;
    };
    if (killed.empty()) return outcome();

    const auto deadline = access.now() + timing.exit_wait;
    for (;;) {
        auto refreshed = access.list();
        if (refreshed && std::none_of(killed.begin(), killed.end(), [&](std::uint32_t pid) {
                return still_present(*refreshed, pid);
            })) {
            return outcome();
        }
        if (access.now() >= deadline) break;
        access.sleep(timing.poll_interval);
    }
    std::string ids;
    for (auto pid : killed) {
        if (!ids.empty()) ids += ", ";
        ids += std::to_string(pid);
    }
    return Err("timed out waiting for stale singleton broker worker processes to exit: " + ids);
}

}  // namespace ozmira_halvo::infra::process
