// The file operations under every user file the program writes: reading a whole file, and
// replacing one atomically.
//
// An atomic replacement writes the new bytes to a temporary file in the target's folder, syncs
// them to the storage device, renames the temporary file over the target and syncs the folder, so
// that after a crash or a power loss the target holds either its old bytes or the new ones, whole.
// The store, the linked-window writer and the monitoring history writer all go through
// `replace_file_atomically`; only the temporary names differ between them. Reads take regular
// files only, and open them without blocking, so a FIFO at a file's path cannot hang a load.
//
// The sync and rename calls go through a small seam so that tests can make them fail: those are
// the failures a test cannot cause through the file system itself (every other failure is caused
// structurally, by a folder where a file should be or a path under a regular file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence {

// The system calls that tests may replace. Each returns 0 or -1 with errno set, like the system's.
struct FileSystemCalls {
    int (*sync_file)(int fd);
    int (*sync_folder)(int fd);
    int (*rename)(const char* from, const char* to);
};

// The calls in force: the system's, unless a test installed others.
const FileSystemCalls& file_system_calls() noexcept;

// Installs other calls for its lifetime (tests only; not for use while saves run on other threads).
class ScopedFileSystemCalls {
public:
    explicit ScopedFileSystemCalls(FileSystemCalls calls);
    ScopedFileSystemCalls(const ScopedFileSystemCalls&) = delete;
    ScopedFileSystemCalls& operator=(const ScopedFileSystemCalls&) = delete;
    ~ScopedFileSystemCalls();

private:
    const FileSystemCalls* previous_;
    FileSystemCalls calls_;
};

// The step of an atomic replacement that failed, and the system's error number.
enum class ReplaceStep : std::uint8_t { open_temporary, write, sync, close, rename, sync_folder };

struct ReplaceFailure {
    ReplaceStep step;
    int os_errno;
};

// "rename: Permission denied (os error 13)": the step and the system's text.
std::string replace_failure_text(const ReplaceFailure& failure);

// Writes `bytes` to `temporary` (which must lie in the target's folder), syncs it, renames it over
// `target` and syncs the folder. The temporary file is created with mode 0600 (user files hold
// account and broker details), always as a new file: a name that is taken already, by a file,
// a folder or a link, fails the open with EEXIST, so nothing planted at the name is ever written
// through. After a failure from the write on, the temporary file is removed; a failure to open it
// leaves whatever held the name. A failure of the folder sync comes after the rename: the target
// then holds the new bytes, but they may not survive a power loss.
// With `FolderSync::later` the folder sync is left to the caller (`sync_folder`), who batches the
// renames of several files under one sync: until then a power loss may bring back the old file.
enum class FolderSync : std::uint8_t { now, later };
ozmira_shared::Result<void, ReplaceFailure> replace_file_atomically(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    std::string_view bytes, FolderSync folder_sync = FolderSync::now);

// Writes all of `bytes` at the descriptor's position, past interrupted and partial writes: 0, or
// the system's error number.
int write_whole(int fd, std::string_view bytes);

// The same with the content written by `fill` into the open temporary file (at its start) in
// place of ready bytes; `fill` returns the system's error number of a failure, else 0 (a failure
// of its own that no errno names: EIO).
using FillTemporary = std::function<int(int fd)>;
ozmira_shared::Result<void, ReplaceFailure> replace_file_atomically_with(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    const FillTemporary& fill, FolderSync folder_sync = FolderSync::now);

// A temporary file made ahead of the save that will fill it, so that the save does not pay for
// the file's creation: made new (mode 0600, O_EXCL|O_NOFOLLOW, so nothing planted at the name is
// ever opened) and held open. A save takes it only while its name still holds this very file,
// with the size it had when it was taken in, under no other name: a link or another file put in
// its place refuses it, and nothing is written through it. Dropping an unused one removes it
// while it is still the one held here.
//
// One can also be a file a replacement gave back (`ReplaceBatch` keeping what it replaced): its
// old bytes are overwritten from the start and cut to the new length. A writer that replaces
// files all day then reuses their inodes and blocks instead of freeing one file and making
// another for every change: on ext4 that churn costs more than the write itself (the inode
// allocator searches past every inode freed moments ago), and an overwrite allocates no block.
class PreparedTemporary {
public:
    // Creates the file at `path`; the system's error number on failure.
    static ozmira_shared::Result<PreparedTemporary, int> create(std::filesystem::path path);
    // Takes in the file at `path` as it stands: a regular file of this user's under that one
    // name (O_NOFOLLOW: a link is refused). The system's error number on failure (ELOOP for a
    // link, EMLINK for a file with a second name, EPERM for another user's).
    static ozmira_shared::Result<PreparedTemporary, int> reuse(std::filesystem::path path);

    PreparedTemporary(PreparedTemporary&& other) noexcept;
    PreparedTemporary& operator=(PreparedTemporary&& other) noexcept;
    PreparedTemporary(const PreparedTemporary&) = delete;
    PreparedTemporary& operator=(const PreparedTemporary&) = delete;
    ~PreparedTemporary();

    const std::filesystem::path& path() const { return path_; }

    // Whether the name still holds the file held here, at its size and with no second name.
    bool intact() const;

private:
    friend ozmira_shared::Result<void, ReplaceFailure> replace_file_atomically(
        const std::filesystem::path& target, PreparedTemporary temporary, std::string_view bytes,
        FolderSync folder_sync);
    friend class ReplaceBatch;
    PreparedTemporary(std::filesystem::path path, int fd, std::uint64_t device, std::uint64_t inode,
                      std::uint64_t size);
    void discard();
    // Writes `bytes` through `fd` (this file's descriptor, handed over) from the file's start and
    // cuts what it held beyond them: 0, or the system's error number.
    int fill(int fd, std::string_view bytes) const;

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t size_ = 0;
};

// `replace_file_atomically` through a prepared temporary file. One that is no longer intact fails
// at once as `open_temporary` with EEXIST, nothing written; what stands at its name is left alone.
ozmira_shared::Result<void, ReplaceFailure> replace_file_atomically(
    const std::filesystem::path& target, PreparedTemporary temporary, std::string_view bytes,
    FolderSync folder_sync);

// Syncs a folder's entries to the device; the system's error number on failure.
ozmira_shared::Result<void, int> sync_folder(const std::filesystem::path& folder);

// Several atomic replacements made as one step: every temporary file is written and its
// write-back started as it is added, and only then is each synced, closed and renamed over its
// target. Syncing one file then commits the file system's journal with the others' blocks already
// on their way, so the later syncs find little or nothing left to wait for: a batch of files costs
// about one sync's sleeps, not one per file. Each file is made and its failures cleaned up as
// `replace_file_atomically` does; the folders' syncs are left to the caller, as with
// `FolderSync::later`. A batch not finished removes its temporary files.
//
// A batch that keeps what it replaces (`Replaced::kept`) swaps each new file with its target in
// one step (RENAME_EXCHANGE, as atomic as the rename: the target's name holds the old bytes or the
// new ones, whole) where the target is a regular file under that one name, and hands back the old
// file, at the new file's temporary name, for a later save to reuse (`replaced`). Elsewhere
// (no target yet, a link or a folder at its name, a file system without the exchange, a failed
// exchange) it renames as any batch does.
class ReplaceBatch {
public:
    enum class Replaced : std::uint8_t { removed, kept };

    explicit ReplaceBatch(Replaced replaced = Replaced::removed) : keep_(replaced) {}
    ReplaceBatch(const ReplaceBatch&) = delete;
    ReplaceBatch& operator=(const ReplaceBatch&) = delete;
    ~ReplaceBatch();

    // Creates `temporary` (beside `target`), writes `bytes` and starts their write-back; the
    // failure of the open or the write at once (nothing is then left of the file).
    ozmira_shared::Result<void, ReplaceFailure> add(std::filesystem::path target,
                                                    std::filesystem::path temporary,
                                                    std::string_view bytes);
    // The same through a file held ahead (beside `target`). One that is no longer intact fails
    // at once as `open_temporary` with EEXIST, nothing written, what stands at its name left
    // alone.
    ozmira_shared::Result<void, ReplaceFailure> add(std::filesystem::path target,
                                                    PreparedTemporary temporary,
                                                    std::string_view bytes);
    // Syncs, closes and renames every file added, in the order added: the result of each.
    std::vector<ozmira_shared::Result<void, ReplaceFailure>> finish();
    // After `finish` of a batch that keeps what it replaces: for each file added, in the order
    // added, the file its target held before, when it was swapped out whole.
    std::vector<std::optional<PreparedTemporary>> replaced() { return std::move(replaced_); }
    bool empty() const { return files_.empty(); }

private:
    struct Pending {
        std::filesystem::path target;
        std::filesystem::path temporary;
        int fd;
    };
    // Puts the synced and closed file at `pending.temporary` in place of its target, keeping
    // what it replaced as the `index`th of `replaced_`: 0, or the system's error number of the
    // rename.
    int put_in_place(const Pending& pending, std::size_t index);

    Replaced keep_;
    std::vector<Pending> files_;
    std::vector<std::optional<PreparedTemporary>> replaced_;
};

// `replace_file_atomically` through a temporary name that carries this process's id and a number
// the process never uses twice. Whatever holds such a name already can only be litter (a leftover
// of a crashed process that had the same id, or something planted there): the save fails, and the
// name is cleared (a folder stays) so that it stands in no later save's way.
ozmira_shared::Result<void, ReplaceFailure> replace_through_own_temporary(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    std::string_view bytes, FolderSync folder_sync = FolderSync::now);

// "<target's name>.<process id>.<n>.tmp" beside the target, with a number this process never
// hands out twice: the temporary name for `replace_through_own_temporary`. It never ends in the
// target's own extension, so a folder walk that takes "*.json" never takes a save in progress.
std::filesystem::path own_temporary_path(const std::filesystem::path& target);

// Creates `folder` with its missing ancestors and syncs each folder that gained an entry, so that a
// file saved into a new folder does not vanish with the folder after a power loss. An existing
// folder is no error; the system's error number otherwise.
ozmira_shared::Result<void, int> create_folders(const std::filesystem::path& folder);

// Why a whole file could not be read: the system's error number, or 0 for a file that is not a
// regular file (a FIFO, a device, a socket). Such a file is never read: a FIFO nobody writes to
// would block the reading thread for ever, a device may never end.
struct ReadFailure {
    int os_errno;

    bool not_regular() const { return os_errno == 0; }
};

// "Is a directory (os error 21)", or "Not a regular file".
std::string read_failure_text(const ReadFailure& failure);

enum class FollowLinks : std::uint8_t { yes, no };

// The whole content of the regular file at `path`. A folder gives EISDIR, any other kind of file
// `not_regular`; a link at `path` itself gives ELOOP when links are not followed. With `max_bytes`,
// a file that holds more gives EFBIG: its size on the opened descriptor is checked, and the read
// stops once it has found one byte more than the bound (a file may grow while it is read, and
// some report a size of 0), so no more than `max_bytes` + 1 bytes are ever held.
ozmira_shared::Result<std::string, ReadFailure> read_whole_file(
    const std::filesystem::path& path, FollowLinks follow = FollowLinks::yes,
    std::optional<std::size_t> max_bytes = std::nullopt);

}  // namespace ozmira_halvo::infra::persistence
