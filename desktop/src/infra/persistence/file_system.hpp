// The file operations under every user file the program writes: reading a whole file, and
// replacing one atomically.
//
// An atomic replacement writes the new bytes to a temporary file in the target's folder, syncs
// them to the storage device, renames the temporary file over the target and syncs the folder, so
// that after a crash or a power loss the target holds either its old bytes or the new ones, whole.
// The store, the linked-window writer and the monitoring history writer all go through
// `replace_file_atomically`; only the temporary names differ between them.
//
// The sync and rename calls go through a small seam so that tests can make them fail: those are
// the failures a test cannot cause through the file system itself (every other failure is caused
// structurally, by a folder where a file should be or a path under a regular file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

// What to do when the temporary name is taken already (a file left by a crashed process that had
// the same process id).
enum class TakenTemporary : std::uint8_t { fail, truncate };

// Writes `bytes` to `temporary` (which must lie in the target's folder), syncs it, renames it over
// `target` and syncs the folder. The temporary file is created with mode 0600: user files hold
// account and broker details. After a failure from the write on, the temporary file is removed; a
// failure to open it leaves whatever held the name. A failure of the folder sync comes after the
// rename: the target then holds the new bytes, but they may not survive a power loss.
ozmira_shared::Result<void, ReplaceFailure> replace_file_atomically(
    const std::filesystem::path& target, const std::filesystem::path& temporary,
    std::string_view bytes, TakenTemporary taken = TakenTemporary::fail);

// Creates `folder` with its missing ancestors and syncs each folder that gained an entry, so that a
// file saved into a new folder does not vanish with the folder after a power loss. An existing
// folder is no error; the system's error number otherwise.
ozmira_shared::Result<void, int> create_folders(const std::filesystem::path& folder);

// The whole content of a file, or the system's error number.
ozmira_shared::Result<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace ozmira_halvo::infra::persistence
