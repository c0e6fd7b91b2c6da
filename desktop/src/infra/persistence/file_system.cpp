/*
 * Replaces files whole and reads them whole. New bytes go into a temporary file, which is synced
 * and closed before it takes the target's name, so the target holds either the old content or the
 * new. A single replacement runs through `replace_from_open_temporary`; `ReplaceBatch` instead
 * writes many temporaries in `add` and syncs and renames them in `finish`. A `PreparedTemporary`
 * is a file opened ahead of time, whose identity is checked again before use. Syncs and plain
 * renames go through a process-wide table of calls that `ScopedFileSystemCalls` can swap for a
 * while.
 */
#include "infra/persistence/file_system.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "ozmira_shared/platform/process.hpp"

namespace ozmira_halvo::infra::persistence {

namespace {

int system_sync(int fd) {
    return ::fsync(fd);
}
int system_rename(const char* from, const char* to) {
    return ::rename(from, to);
}

// The same fsync serves files and folders. This table is in effect whenever no
// `ScopedFileSystemCalls` is alive.
constexpr FileSystemCalls kSystemCalls{&system_sync, &system_sync, &system_rename};

// Points at a table owned elsewhere, which must live for as long as anyone may still use it.
std::atomic<const FileSystemCalls*> g_calls{&kSystemCalls};

// Closes a descriptor once, on every path.
class Descriptor {
public:
    // Takes ownership of `fd`; a negative value from a failed open is allowed and makes `valid()`
    // false.
    explicit Descriptor(int fd) : fd_(fd) {}
    // A copy would close the same number twice, and the second close could hit a file opened in
    // between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over unclosed.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports the result (a failed close can mean the data never got written).
    int close() {
        const int rc = ::close(fd_);
        // Given up even when the close failed: Linux has freed the number by then, so closing
        // again could hit another file.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// A signal may interrupt the open, which is then simply repeated. O_CLOEXEC keeps the descriptor
// out of programs started by exec. On failure `errno` is left for the caller.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// `write` may take only part of the bytes, so the view is shortened by what was taken and the rest
// is tried again. Empty input succeeds without a call. On false, `errno` holds the reason.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string_view step_text(ReplaceStep step) {
    switch (step) {
        case ReplaceStep::open_temporary:
            return "open";
        case ReplaceStep::write:
            return "write";
        case ReplaceStep::sync:
            return "sync";
        case ReplaceStep::close:
            return "close";
        case ReplaceStep::rename:
            return "rename";
        case ReplaceStep::sync_folder:
            return "sync folder";
    }
    // Reached only for a value outside the listed steps.
    return "write";
}

}  // namespace

// Gives the step and the system's text for the error, as in "rename: " followed by that text.
std::string replace_failure_text(const ReplaceFailure& failure) {
    std::string text(step_text(failure.step));
    text += ": ";
    text += ozmira_shared::platform::process::os_error_text(failure.os_errno);
    return text;
}

int write_whole(int fd, std::string_view bytes) {
    if (write_all(fd, bytes)) return 0;
    // Zero means success to the callers, so a failure without an error number is reported as EIO.
    return errno != 0 ? errno : EIO;
}

// The reference is to the table in effect at this moment. The replacing functions fetch it once
// and keep it for a whole pass, so a swap in between does not reach those calls.
const FileSystemCalls& file_system_calls() noexcept {
    return *g_calls.load(std::memory_order_acquire);
}

ScopedFileSystemCalls::ScopedFileSystemCalls(FileSystemCalls calls)
    : previous_(nullptr), calls_(calls) {
    // Published only now that `calls_` is filled in. The global then points into this object, so
    // it must stay at its address until destroyed.
    previous_ = g_calls.exchange(&calls_, std::memory_order_acq_rel);
}

// Puts back the table found at construction, so nested scopes must end in the reverse order of
// their creation.
ScopedFileSystemCalls::~ScopedFileSystemCalls() {
    g_calls.store(previous_, std::memory_order_release);
}

namespace {

// The steps of a replacement after its temporary file is open: write, sync, close, rename, and
// the folder's sync unless left to the caller. The temporary file is removed after a failure.
ozmira_shared::Result<void, ReplaceFailure> replace_from_open_temporary(
    const std::filesystem::path& target, const std::filesystem::path& temporary, Descriptor& file,
    const FillTemporary& fill, FolderSync folder_sync) {
    using ozmira_shared::Err;
    const FileSystemCalls& calls = file_system_calls();
    // `os_errno` arrives by value, read before the unlink runs, so a failing unlink cannot
    // overwrite the reported error.
    const auto fail = [&](ReplaceStep step, int os_errno) {
        ::unlink(temporary.c_str());
        return Err(ReplaceFailure{step, os_errno});
    };
    if (const int failed = fill(file.get()); failed != 0) return fail(ReplaceStep::write, failed);
    // The data must reach the device before the rename does; otherwise a crash could leave the
    // target's name on a file with missing content.
    if (calls.sync_file(file.get()) != 0) return fail(ReplaceStep::sync, errno);
    if (file.close() != 0) return fail(ReplaceStep::close, errno);
    if (calls.rename(temporary.c_str(), target.c_str()) != 0)
        return fail(ReplaceStep::rename, errno);

    // The caller then owes a `sync_folder` call; until that, a crash may bring the old file back.
    if (folder_sync == FolderSync::later) return {};
    // The rename is durable only once the folder's entries are on the device too.
    auto synced =
        sync_folder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    // The rename has already happened here: the target holds the new content although a failure is
    // reported, and there is no temporary left to remove.
    if (!synced) return Err(ReplaceFailure{ReplaceStep::sync_folder, synced.error()});
    return {};
}

}  // namespace

ozmira_shared::Result<void, ReplaceFailure> replace_file_atomically(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    std::string_view bytes, FolderSync folder_sync) {
    return replace_file_atomically_with(
        target, temporary, [bytes](int fd) { return write_whole(fd, bytes); }, folder_sync);
}

// The target ends up as the temporary file itself, so it takes on mode 0600 (less the umask)
// whatever mode the old file had. Both paths must lie on one file system, or the rename fails.
ozmira_shared::Result<void, ReplaceFailure> replace_file_atomically_with(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    const FillTemporary& fill, FolderSync folder_sync) {
    using ozmira_shared::Err;
    // A new file or nothing: with O_EXCL a link at the name is not followed either (O_NOFOLLOW
    // says so once more), so a link planted there can never redirect the write.
    Descriptor file(
        open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    // Nothing is unlinked: whatever stands at the name was not made by this call.
    if (!file.valid()) return Err(ReplaceFailure{ReplaceStep::open_temporary, errno});
    return replace_from_open_temporary(target, temporary, file, fill, folder_sync);
}

// Makes a new, empty file and remembers its device and inode numbers, by which `intact` later
// recognizes it.
ozmira_shared::Result<PreparedTemporary, int> PreparedTemporary::create(
    std::filesystem::path path) {
    using ozmira_shared::Err;
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return Err(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, since the close and the unlink may change `errno`.
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return Err(error);
    }
    return PreparedTemporary(std::move(path), fd, static_cast<std::uint64_t>(info.st_dev),
                             static_cast<std::uint64_t>(info.st_ino), 0);
}

// Takes up an existing file as a temporary. It is opened without O_TRUNC, so the old bytes stay
// until `fill` overwrites them, and their count is kept as the size.
ozmira_shared::Result<PreparedTemporary, int> PreparedTemporary::reuse(std::filesystem::path path) {
    using ozmira_shared::Err;
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting. The checks below
    // look at the open descriptor, so they hold for the very file that will be written.
    Descriptor file(open_retrying(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) return Err(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Err(errno);
    if (!S_ISREG(info.st_mode)) return Err(EINVAL);
    // Written through a second name, the bytes would change that file too.
    if (info.st_nlink != 1) return Err(EMLINK);
    // A file of another user is refused: after the rename the target would belong to that user.
    if (info.st_uid != ::geteuid()) return Err(EPERM);
    return PreparedTemporary(
        std::move(path), file.release(), static_cast<std::uint64_t>(info.st_dev),
        static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size));
}

PreparedTemporary::PreparedTemporary(std::filesystem::path path, int fd, std::uint64_t device,
                                     std::uint64_t inode, std::uint64_t size)
    : path_(std::move(path)), fd_(fd), device_(device), inode_(inode), size_(size) {}

// The source is left with descriptor -1, so its destructor neither closes nor removes the file.
PreparedTemporary::PreparedTemporary(PreparedTemporary&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      size_(other.size_) {}

PreparedTemporary& PreparedTemporary::operator=(PreparedTemporary&& other) noexcept {
    if (this != &other) {
        // Must run before the members are overwritten, as it needs the old path, descriptor and
        // identity. The self-assignment check above keeps it from removing the very file being
        // assigned.
        discard();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
        size_ = other.size_;
    }
    return *this;
}

PreparedTemporary::~PreparedTemporary() {
    discard();
}

void PreparedTemporary::discard() {
    // A negative descriptor means the file was moved away or handed to a replacement, which now
    // answers for removing it.
    if (fd_ < 0) return;
    // Only the file made here goes: whatever else stands at the name now is not ours to remove.
    if (intact()) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

// True while the name still leads to the file held open. `lstat` looks at the name without
// following a link, and the open descriptor keeps the inode number from being given to another
// file, so equal device and inode numbers mean the same file. A second hard link or a changed
// length also counts as not intact.
bool PreparedTemporary::intact() const {
    if (fd_ < 0) return false;
    struct stat named {};
    struct stat held {};
    if (::lstat(path_.c_str(), &named) != 0 || ::fstat(fd_, &held) != 0) return false;
    return S_ISREG(named.st_mode) && static_cast<std::uint64_t>(named.st_dev) == device_ &&
           static_cast<std::uint64_t>(named.st_ino) == inode_ && held.st_nlink == 1 &&
           static_cast<std::uint64_t>(held.st_size) == size_;
}

// Overwrites from the start, then cuts off what is left of the old content: with 100 old bytes and
// 60 new ones, the last 40 would otherwise remain. A file of size 0 needs neither step.
int PreparedTemporary::fill(int fd, std::string_view bytes) const {
    if (size_ != 0 && ::lseek(fd, 0, SEEK_SET) != 0) return errno;
    if (const int failed = write_whole(fd, bytes); failed != 0) return failed;
    if (size_ > bytes.size() && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return errno;
    return 0;
}

ozmira_shared::Result<void, ReplaceFailure> replace_file_atomically(
    const std::filesystem::path& target, PreparedTemporary temporary, std::string_view bytes,
    FolderSync folder_sync) {
    using ozmira_shared::Err;
    // The destructor of `temporary` then checks `intact` again, so a foreign file at the name is
    // left alone.
    if (!temporary.intact()) return Err(ReplaceFailure{ReplaceStep::open_temporary, EEXIST});
    // Taking the descriptor out disarms the destructor of `temporary`; from here `file` closes it
    // and the shared steps remove the name after a failure. `fill` still works, as it gets the
    // descriptor as an argument.
    Descriptor file(std::exchange(temporary.fd_, -1));
    return replace_from_open_temporary(
        target, temporary.path_, file, [&](int fd) { return temporary.fill(fd, bytes); },
        folder_sync);
}

ozmira_shared::Result<void, int> sync_folder(const std::filesystem::path& folder) {
    using ozmira_shared::Err;
    // O_DIRECTORY refuses anything but a folder; fsync on a read-only descriptor is enough to
    // flush its entries.
    Descriptor dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.valid()) return Err(errno);
    if (file_system_calls().sync_folder(dir.get()) != 0) return Err(errno);
    return {};
}

// Files added but not finished are closed and removed, and their targets stay untouched. After
// `finish` the list is empty and nothing happens here.
ReplaceBatch::~ReplaceBatch() {
    for (const Pending& file : files_) {
        ::close(file.fd);
        ::unlink(file.temporary.c_str());
    }
}

// Writes the bytes now but leaves the target alone until `finish`. On failure nothing joins the
// batch and the earlier files stay in it.
ozmira_shared::Result<void, ReplaceFailure> ReplaceBatch::add(std::filesystem::path target,
                                                              PreparedTemporary temporary,
                                                              std::string_view bytes) {
    using ozmira_shared::Err;
    if (!temporary.intact()) return Err(ReplaceFailure{ReplaceStep::open_temporary, EEXIST});
    Descriptor file(std::exchange(temporary.fd_, -1));
    if (const int failed = temporary.fill(file.get(), bytes); failed != 0) {
        ::unlink(temporary.path_.c_str());
        return Err(ReplaceFailure{ReplaceStep::write, failed});
    }
    (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // The number goes into the list before `file` gives it up, so if `push_back` throws, the
    // descriptor is still closed.
    files_.push_back({std::move(target), std::move(temporary.path_), file.get()});
    (void)file.release();
    return {};
}

// Like the other `add`, but the temporary is made here and must not exist yet, so there is no old
// content to overwrite or cut off.
ozmira_shared::Result<void, ReplaceFailure> ReplaceBatch::add(std::filesystem::path target,
                                                              std::filesystem::path temporary,
                                                              std::string_view bytes) {
    using ozmira_shared::Err;
    Descriptor file(
        open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!file.valid()) return Err(ReplaceFailure{ReplaceStep::open_temporary, errno});
    if (const int failed = write_whole(file.get(), bytes); failed != 0) {
        ::unlink(temporary.c_str());
        return Err(ReplaceFailure{ReplaceStep::write, failed});
    }
    // Only a start: the sync in `finish` is what waits. A file system that cannot start it early
    // loses nothing but the head start.
    (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    files_.push_back({std::move(target), std::move(temporary), file.get()});
    (void)file.release();
    return {};
}

// Returns one result per file, in the order they were added; a failed file does not stop the
// others. The folders are not synced here, so making the renames durable is left to the caller.
std::vector<ozmira_shared::Result<void, ReplaceFailure>> ReplaceBatch::finish() {
    using ozmira_shared::Err;
    const FileSystemCalls& calls = file_system_calls();
    replaced_.clear();
    // One slot per file, at the same index as its result; only a successful exchange in
    // `put_in_place` fills it.
    if (keep_ == Replaced::kept) replaced_.resize(files_.size());
    std::vector<ozmira_shared::Result<void, ReplaceFailure>> results;
    results.reserve(files_.size());
    // Every pass adds exactly one result, so `results.size()` passed to `put_in_place` is the
    // index of the current file.
    for (Pending& pending : files_) {
        // Taken out of the list so that the batch's destructor cannot close the same number again.
        Descriptor file(std::exchange(pending.fd, -1));
        const auto fail = [&](ReplaceStep step, int os_errno) {
            ::unlink(pending.temporary.c_str());
            return Err(ReplaceFailure{step, os_errno});
        };
        if (calls.sync_file(file.get()) != 0) {
            results.push_back(fail(ReplaceStep::sync, errno));
        } else if (file.close() != 0) {
            results.push_back(fail(ReplaceStep::close, errno));
        } else if (const int failed = put_in_place(pending, results.size()); failed != 0) {
            results.push_back(fail(ReplaceStep::rename, failed));
        } else {
            results.emplace_back();
        }
    }
    // Also keeps the destructor from unlinking the temporary names, which after an exchange carry
    // the old files kept in `replaced_`.
    files_.clear();
    return results;
}

// Gives the target its new content and returns 0 or an error number. With `Replaced::kept`,
// RENAME_EXCHANGE swaps the two names in one step, leaving the old file under the temporary name
// for later reuse. The exchange is a direct system call; only the plain rename goes through the
// table of calls.
int ReplaceBatch::put_in_place(const Pending& pending, std::size_t index) {
    if (keep_ == Replaced::kept) {
        // Only a regular file under one name is swapped out: whatever else stands at the target
        // (a link, a folder) is replaced by the rename below, as in any batch.
        struct stat old {};
        if (::lstat(pending.target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
            old.st_nlink == 1 &&
            ::syscall(SYS_renameat2, AT_FDCWD, pending.temporary.c_str(), AT_FDCWD,
                      pending.target.c_str(), RENAME_EXCHANGE) == 0) {
            // `old` was read before the swap, so the device and inode numbers are compared to
            // confirm that the file now at the temporary name is that one.
            if (auto kept = PreparedTemporary::reuse(pending.temporary);
                kept && kept->inode_ == static_cast<std::uint64_t>(old.st_ino) &&
                kept->device_ == static_cast<std::uint64_t>(old.st_dev)) {
                replaced_[index] = std::move(*kept);
                return 0;
            }
            // Not the file that was swapped out (changed in between): only the name goes.
            ::unlink(pending.temporary.c_str());
            // Still a success: the target already has the new content, only no old file is kept.
            return 0;
        }
    }
    // No exchange (no target yet, not a plain file, a file system without it): the rename.
    if (file_system_calls().rename(pending.temporary.c_str(), pending.target.c_str()) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

// The temporary name must belong to this caller alone. When it cannot be opened, for instance
// because an interrupted run left it behind, the name is removed but this call still fails; a
// later call can then succeed.
ozmira_shared::Result<void, ReplaceFailure> replace_through_own_temporary(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    std::string_view bytes, FolderSync folder_sync) {
    auto replaced = replace_file_atomically(target, temporary, bytes, folder_sync);
    if (!replaced && replaced.error().step == ReplaceStep::open_temporary)
        ::unlink(temporary.c_str());  // a link goes, never what it points to
    return replaced;
}

// For "a/meta.json" in process 4321 the first call gives "a/meta.json.4321.1.tmp". The process id
// separates running processes and the counter separates calls and threads. Staying in the target's
// folder keeps the later rename within one folder.
std::filesystem::path own_temporary_path(const std::filesystem::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    std::string name = target.filename().string();
    name += '.';
    name += std::to_string(static_cast<std::uint32_t>(::getpid()));
    name += '.';
    // Relaxed order is enough, since only the uniqueness of the number matters.
    name += std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
    name += ".tmp";
    return target.parent_path() / name;
}

ozmira_shared::Result<void, int> create_folders(const std::filesystem::path& folder) {
    using ozmira_shared::Err;
    if (folder.empty()) return {};
    // The folders to create, deepest first.
    std::vector<std::filesystem::path> missing;
    // Climbs until something exists. Any error other than a missing entry ends the call before
    // anything is created.
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0) break;
        if (errno != ENOENT) return Err(errno);
        missing.push_back(p);
        // The root is its own parent, so without this the climb would not end.
        if (p == p.parent_path()) break;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Err(ec.value());
    const FileSystemCalls& calls = file_system_calls();
    // A new folder is an entry in its parent, so the parent is what gets synced. For "a/b/c" where
    // only "a" exists, `missing` holds "a/b/c" and "a/b", and the folders synced are "a/b" and
    // then "a".
    for (const std::filesystem::path& created : missing) {
        const std::filesystem::path parent =
            created.has_parent_path() ? created.parent_path() : std::filesystem::path(".");
        Descriptor dir(open_retrying(parent.c_str(), O_RDONLY | O_DIRECTORY));
        if (!dir.valid()) return Err(errno);
        if (calls.sync_folder(dir.get()) != 0) return Err(errno);
    }
    return {};
}

std::string read_failure_text(const ReadFailure& failure) {
    // Asked first, because `read_whole_file` reports such a file with error number 0, which has no
    // useful system text.
    if (failure.not_regular()) return "Not a regular file";
    return ozmira_shared::platform::process::os_error_text(failure.os_errno);
}

ozmira_shared::Result<std::string, ReadFailure> read_whole_file(
    const std::filesystem::path& path, FollowLinks follow, std::optional<std::size_t> max_bytes) {
    using ozmira_shared::Err;
    // Non-blocking, so that opening a FIFO does not wait for a writer; the kind of file is checked
    // on the open descriptor, so nothing can be swapped in between the check and the read.
    const int flags = O_RDONLY | O_NONBLOCK | (follow == FollowLinks::no ? O_NOFOLLOW : 0);
    Descriptor file(open_retrying(path.c_str(), flags));
    if (!file.valid()) return Err(ReadFailure{errno});
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Err(ReadFailure{errno});
    if (S_ISDIR(info.st_mode)) return Err(ReadFailure{EISDIR});
    if (!S_ISREG(info.st_mode)) return Err(ReadFailure{0});
    // An early refusal by the stated size. The loop checks again, because the file may grow while
    // being read or state a size of 0 and still have content.
    if (max_bytes && info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > *max_bytes)
        return Err(ReadFailure{EFBIG});
    std::string text;
    if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        // With a bound of 100 and 100 bytes read, `room` is 1: if that byte arrives the file is
        // refused, and if the end comes instead, exactly 100 bytes are accepted. The subtraction
        // cannot wrap, since the loop returns as soon as the text passes the bound.
        std::size_t room = sizeof buffer;
        // One byte past the bound is enough to know the file is too large.
        if (max_bytes && *max_bytes - text.size() < room) room = *max_bytes - text.size() + 1;
        const ssize_t n = ::read(file.get(), buffer, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(ReadFailure{errno});
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (max_bytes && text.size() > *max_bytes) return Err(ReadFailure{EFBIG});
    }
    return text;
}

}  // namespace ozmira_halvo::infra::persistence
