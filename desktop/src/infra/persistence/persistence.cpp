#include "infra/persistence/persistence.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"

namespace ozmira_halvo::infra::persistence {

namespace fs = std::filesystem;
using ozmira_shared::Err;
using ozmira_shared::platform::process::os_error_text;

namespace {

constexpr std::string_view kLog = "ozmira_halvo::infra::persistence::persistence";

// One counter for every atomic save of the process, so two saves never share a temporary name;
// the process id in the name keeps processes apart.
std::atomic<std::uint64_t> g_temporary_counter{0};

// A state file holds UTF-8 text: bytes that are not are a failure to read the file, not a damaged
// record, so they are answered like any other unreadable file and no backup stands in for it
// (a backup would be taken silently and the newer file lost at the next save).
constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

bool is_utf8_text(std::string_view text) {
    return ozmira_shared::utils::text::is_valid_utf8(
        reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The error of a fixed detail that explains itself: not worth a log line of its own.
ApiError quiet_error(std::string_view code, std::string_view detail) {
    return ozmira_shared::error::api_error_from_code(code).with_field("detail", detail);
}

bool is_no_file(int os_errno) {
    return os_errno == ENOENT || os_errno == ENOTDIR;
}

// The file name without its extension (the part after the last dot that is not the first
// character).
std::string stem_of(std::string name) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

// "<stem>.<pid>.<n>.tmp": the file name with its extension replaced.
fs::path temporary_path(const fs::path& target, std::uint64_t counter) {
    std::string name = stem_of(target.filename().string());
    name += '.';
    name += std::to_string(static_cast<std::uint32_t>(::getpid()));
    name += '.';
    name += std::to_string(counter);
    name += ".tmp";
    return target.parent_path() / name;
}

// Writes `text` over `target` through the store's temporary name. The folder must exist.
Result<void, ReplaceFailure> replace_through_store_temporary(const fs::path& target,
                                                             std::string_view text) {
    const fs::path temporary =
        temporary_path(target, g_temporary_counter.fetch_add(1, std::memory_order_relaxed));
    return replace_through_own_temporary(target, temporary, text);
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A temporary name "<rest>.<pid>.<n>.tmp" taken apart.
struct TemporaryName {
    std::string_view rest;
    pid_t writer;
};

std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    const std::size_t counter_dot = name.rfind('.');
    if (counter_dot == std::string_view::npos || !all_digits(name.substr(counter_dot + 1)))
        return std::nullopt;
    name = name.substr(0, counter_dot);
    const std::size_t pid_dot = name.rfind('.');
    if (pid_dot == std::string_view::npos) return std::nullopt;
    const std::string_view pid_text = name.substr(pid_dot + 1);
    if (!all_digits(pid_text) || pid_text.size() > 10) return std::nullopt;
    const unsigned long long pid = std::stoull(std::string(pid_text));
    if (pid == 0 || pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return TemporaryName{name.substr(0, pid_dot), static_cast<pid_t>(pid)};
}

// Whether a process runs under `pid` (one we may not signal runs too).
bool process_runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes from `folder` the temporary files "<rest>.<pid>.<n>.tmp" whose rest passes `ours` and
// whose writer no longer runs: the leftovers of saves that were killed. A running writer's file
// stays (another copy of the program may be saving), and so does this process's own. Nothing here
// stops the operation that called it: a folder that cannot be listed or a file that cannot be
// removed is passed over.
template <class Ours>
void remove_ended_writers_temporaries(const fs::path& folder, const Ours& ours) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    const pid_t self = ::getpid();
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const auto temporary = parse_temporary_name(name);
        if (!temporary || !ours(temporary->rest) || temporary->writer == self ||
            process_runs(temporary->writer))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            OZ_LOG_INFO(kLog, "🧹 Removed leftover temporary file: {}", it->path().string());
    }
}

// The temporary files of the backups of the file named `name`: the stem of "<time>_<name>"
// followed by ".<pid>.<n>.tmp" (behind the time, a dot that starts `name` begins an extension).
void remove_ended_writers_backup_temporaries(const fs::path& backup_folder,
                                             const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::string ending = "_" + (dot == std::string::npos ? name : name.substr(0, dot));
    remove_ended_writers_temporaries(
        backup_folder, [&ending](std::string_view rest) { return rest.ends_with(ending); });
}

Result<void, ApiError> create_folder(const fs::path& folder) {
    auto created = create_folders(folder);
    if (!created)
        return Err(persistence_error_with_detail("PV0002", os_error_text(created.error())));
    return {};
}

fs::path backup_folder_of(const fs::path& path) {
    return path.parent_path() / "backup";
}

// ELOOP when a link stands in place of the backup folder: the backups would be written to, and
// loaded from, wherever it points. A missing folder or any other entry is left to the caller.
Result<void, int> refuse_linked_folder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return Err(ELOOP);
    return {};
}

std::string local_backup_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &local);
    return std::string(text, n);
}

struct BackupEntry {
    fs::path path;
    fs::file_time_type modified;
};

// The backups of `name` in `folder`, oldest first; ties in modification time go by name.
Result<std::vector<BackupEntry>, int> backup_entries(const fs::path& folder,
                                                     const std::string& name) {
    const std::string suffix = "_" + name;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Err(ec.value());
    std::vector<BackupEntry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string entry_name = it->path().filename().string();
        if (entry_name.size() < suffix.size() ||
            entry_name.compare(entry_name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // A backup that is a link is none of ours: it is never loaded, counted or removed.
        std::error_code kind_ec;
        if (!fs::is_regular_file(it->symlink_status(kind_ec))) continue;
        std::error_code time_ec;
        fs::file_time_type modified = it->last_write_time(time_ec);
        if (time_ec) modified = fs::file_time_type::min();
        entries.push_back({it->path(), modified});
    }
    std::sort(entries.begin(), entries.end(), [](const BackupEntry& a, const BackupEntry& b) {
        if (a.modified != b.modified) return a.modified < b.modified;
        return a.path.filename() < b.path.filename();
    });
    return entries;
}

void prune_backups(const fs::path& folder, const std::string& name, std::size_t keep) {
    auto entries = backup_entries(folder, name);
    if (!entries) return;  // a folder that cannot be listed does not stop the save
    std::size_t remaining = entries->size();
    for (const BackupEntry& entry : *entries) {
        if (remaining <= keep) break;
        --remaining;
        std::error_code ec;
        if (fs::remove(entry.path, ec) && !ec)
            OZ_LOG_INFO(kLog, "🧹 Removed old backup: {}", entry.path.string());
    }
}

}  // namespace

void remove_folder_leftover_temporaries(const fs::path& folder) {
    remove_ended_writers_temporaries(folder, [](std::string_view) { return true; });
}

void remove_folder_leftover_temporaries(const fs::path& folder,
                                        const std::function<bool(std::string_view)>& ours) {
    remove_ended_writers_temporaries(folder, ours);
}

void remove_leftover_temporaries(const fs::path& path) {
    if (!path.has_filename()) return;
    const std::string name = path.filename().string();
    const std::string stem = stem_of(name);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    remove_ended_writers_temporaries(
        folder, [&](std::string_view rest) { return rest == stem || rest == name; });
}

Result<void, ApiError> save_text_atomic(const fs::path& path, std::string_view text) {
    if (auto created = create_folder(path.parent_path()); !created) return created;
    remove_leftover_temporaries(path);
    auto replaced = replace_through_store_temporary(path, text);
    if (!replaced)
        return Err(persistence_error_with_detail("PV0003", replace_failure_text(replaced.error())));
    return {};
}

Result<void, ApiError> save_text_with_backup(const fs::path& path, std::string_view text,
                                             std::size_t keep) {
    const fs::path folder = backup_folder_of(path);
    if (auto linked = refuse_linked_folder(folder); !linked)
        return Err(persistence_error_with_detail("PV0006", os_error_text(linked.error())));
    if (auto created = create_folder(folder); !created) return created;
    const std::string name =
        path.has_filename() ? path.filename().string() : std::string("unknown.json");

    // The copy reads the file at the path itself: a link planted there is not followed (its
    // target's bytes would land in the backup folder), and is refused like a folder.
    auto current = read_whole_file(path, FollowLinks::no);
    if (!current && !is_no_file(current.error().os_errno))
        return Err(persistence_error_with_detail("PV0006", read_failure_text(current.error())));
    remove_ended_writers_backup_temporaries(folder, name);
    if (current) {
        const fs::path backup = folder / (local_backup_stamp() + "_" + name);
        auto copied = replace_through_store_temporary(backup, *current);
        if (!copied)
            return Err(
                persistence_error_with_detail("PV0006", replace_failure_text(copied.error())));
        OZ_LOG_INFO(kLog, "📦 Created backup: {}", backup.string());
    }
    prune_backups(folder, name, keep);
    return save_text_atomic(path, text);
}

Result<std::vector<fs::path>, ApiError> list_backups(const fs::path& path) {
    if (!path.has_filename()) return Err(quiet_error("PV0006", "Missing parent dir"));
    const fs::path folder = backup_folder_of(path);
    if (auto linked = refuse_linked_folder(folder); !linked)
        return Err(persistence_error_with_detail("PV0006", os_error_text(linked.error())));
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (is_no_file(errno)) return std::vector<fs::path>{};
        return Err(persistence_error_with_detail("PV0006", os_error_text(errno)));
    }
    auto entries = backup_entries(folder, path.filename().string());
    if (!entries)
        return Err(persistence_error_with_detail("PV0006", os_error_text(entries.error())));
    std::vector<fs::path> newest_first;
    newest_first.reserve(entries->size());
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
        newest_first.push_back(std::move(it->path));
    return newest_first;
}

Result<std::optional<fs::path>, ApiError> load_newest_backup(const fs::path& path) {
    auto backups = list_backups(path);
    if (!backups) return Err(std::move(backups).error());
    if (backups->empty()) return std::optional<fs::path>{};
    return std::optional<fs::path>{std::move(backups->front())};
}

Result<bool, ApiError> load_text_or_backup(const fs::path& path, const TextReader& read) {
    remove_leftover_temporaries(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (is_no_file(errno)) return false;
        return Err(persistence_error_with_detail("PV0005", os_error_text(errno)));
    }
    auto text = read_whole_file(path);
    if (!text) return Err(persistence_error_with_detail("PV0005", read_failure_text(text.error())));
    if (!is_utf8_text(*text)) return Err(persistence_error_with_detail("PV0005", kNotUtf8Text));
    const std::optional<std::string> damage = read(*text);
    if (!damage) return true;

    OZ_LOG_WARN(kLog, "⚠️ Failed to parse main file {}: {}. Attempting backup...",
                path.string(), *damage);
    auto backups = list_backups(path);
    if (!backups) return Err(std::move(backups).error());
    for (const fs::path& backup : *backups) {
        OZ_LOG_INFO(kLog, "📦 Loading from backup: {}", backup.string());
        auto backup_text = read_whole_file(backup);
        if (!backup_text) {
            OZ_LOG_WARN(kLog, "⚠️ Failed to read backup {}: {}. Trying an older one...",
                        backup.string(), read_failure_text(backup_text.error()));
            continue;
        }
        if (!is_utf8_text(*backup_text)) {
            OZ_LOG_WARN(kLog, "⚠️ Failed to read backup {}: {}. Trying an older one...",
                        backup.string(), kNotUtf8Text);
            continue;
        }
        const std::optional<std::string> backup_damage = read(*backup_text);
        if (!backup_damage) return true;
        OZ_LOG_WARN(kLog, "⚠️ Failed to parse backup {}: {}. Trying an older one...",
                    backup.string(), *backup_damage);
    }
    return Err(quiet_error("PV0004", "No valid backup found"));
}

std::string random_temporary_name() {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
    return name;
}

Result<void, std::error_code> write_temp_then_persist(const fs::path& path,
                                                      std::string_view bytes) {
    return write_temp_then_persist_with(path, [bytes](int fd) -> Result<void, std::error_code> {
        if (const int failed = write_whole(fd, bytes); failed != 0)
            return Err(std::error_code(failed, std::generic_category()));
        return {};
    });
}

Result<void, std::error_code> write_temp_then_persist_with(const fs::path& path,
                                                           const TemporaryFileWriter& writer) {
    if (!path.has_parent_path()) return Err(std::make_error_code(std::errc::invalid_argument));
    // The writer's own error (an archive it could not read, say) is kept whole; the replacement
    // itself only knows that the write step failed.
    std::error_code written;
    const FillTemporary fill = [&](int fd) {
        auto filled = writer(fd);
        if (filled) return 0;
        written = filled.error();
        return written.category() == std::generic_category() && written.value() != 0
                   ? written.value()
                   : EIO;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        written.clear();
        auto replaced =
            replace_file_atomically_with(path, path.parent_path() / random_temporary_name(), fill);
        if (replaced) return {};
        const ReplaceFailure failure = replaced.error();
        if (failure.step == ReplaceStep::open_temporary && failure.os_errno == EEXIST) continue;
        if (failure.step == ReplaceStep::write && written) return Err(written);
        return Err(std::error_code(failure.os_errno, std::generic_category()));
    }
    return Err(std::make_error_code(std::errc::file_exists));
}

}  // namespace ozmira_halvo::infra::persistence
