// The temporary file that the rollback installer's download writes into: created beside the
// target, so that the body never lands in the target itself and the verified file can be renamed
// over it within one file system.
//
//     auto created = co_await create_rollback_installer_temp_file_on_pool(target);
//     if (!created) return fail(created.error());           // FL0002 when timed_out(), else FL0001
//     write_body(created->second_handle.get());              // the file itself deleted on failure
//     rename(created->file.path(), target); created->file.keep();
//
// The file is created exclusively (an existing name is never opened), readable and writable by
// the owner alone (0600: an installer a download left must not be swapped by another user), and
// closed in child processes. Windows marks such files "temporary" and opens them with share modes;
// Linux has neither: any handle may read, write and unlink the file anyway.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "infra/runtime/blocking_executor.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::general {

// Why the temporary file could not be made. `text` is what the user is shown.
struct RollbackFileError {
    enum class Kind : std::uint8_t {
        os,              // a system call failed: `os_errno` holds its error number
        invalid_input,   // the target has no folder to hold the file ("/", "")
        already_exists,  // every name tried was taken
        timed_out,       // the caller stopped waiting
        task_failed,     // the blocking job ended without a result
    };
    Kind kind = Kind::os;
    int os_errno = 0;
    std::string text;

    bool timed_out() const noexcept { return kind == Kind::timed_out; }
    friend bool operator==(const RollbackFileError&, const RollbackFileError&) = default;
};

// An open temporary file that is deleted, by its path, when dropped unless kept; the handle is
// closed after it. A failure to delete is passed over: nothing could be done about it then.
class RollbackTempFile {
public:
    RollbackTempFile(ozmira_shared::platform::process::UniqueFd fd, std::filesystem::path path)
        : fd_(std::move(fd)), path_(std::move(path)) {}
    RollbackTempFile(RollbackTempFile&& other) noexcept;
    RollbackTempFile& operator=(RollbackTempFile&& other) noexcept;
    RollbackTempFile(const RollbackTempFile&) = delete;
    RollbackTempFile& operator=(const RollbackTempFile&) = delete;
    ~RollbackTempFile();

    // Read and write access.
    int fd() const noexcept { return fd_.get(); }
    // Absolute.
    const std::filesystem::path& path() const noexcept { return path_; }
    // The file stays on disk when this is dropped: it has been renamed into place.
    void keep() noexcept { kept_ = true; }
    bool kept() const noexcept { return kept_; }

private:
    void remove_unless_kept() noexcept;

    ozmira_shared::platform::process::UniqueFd fd_;
    std::filesystem::path path_;
    bool kept_ = false;
};

// The temporary file and a second handle of the same open file (one file position for both, the
// same access, closed in child processes). The second handle has no part in the deletion.
struct CreatedRollbackTempFile {
    RollbackTempFile file;
    ozmira_shared::platform::process::UniqueFd second_handle;
};

// Where the names come from: `infra::persistence::random_temporary_name` unless a test must make
// two draws clash.
using TemporaryNameSource = std::function<std::string()>;

// The number of names tried before giving up on a folder whose every name is taken.
inline constexpr std::uint32_t kRollbackTempFileAttempts = 65'536;

// Creates the folder of `target` with its missing ancestors (they stay on every outcome) and, in
// it, the file ".tmp" plus six letters or digits. The folder is the target without its last
// component: the current folder for a bare name; none for "/" or "" (invalid_input, "invalid input
// parameter", nothing created). A taken name (EEXIST, EADDRINUSE) draws another; any other failure
// to create the file is returned at once as "<system text> at path \"<file>\""; once every attempt
// met a taken name, already_exists "too many temporary files exist at path \"<folder>\"". A failed
// duplication deletes the file again and returns the system's error. Blocks: runs on the blocking
// pool.
ozmira_shared::Result<CreatedRollbackTempFile, RollbackFileError>
create_rollback_installer_temp_file(const std::filesystem::path& target,
                                    const TemporaryNameSource& names = {});

// The same as one job on `executor` (the blocking pool of the calling task's runtime when empty),
// waited for at most `limit`: timed_out ("timed out") once it passes. The job cannot be stopped;
// when its result comes after the caller stopped waiting it is dropped, which deletes its file. A
// job that ends without a result is task_failed with the pool's text.
boost::asio::awaitable<ozmira_shared::Result<CreatedRollbackTempFile, RollbackFileError>>
create_rollback_installer_temp_file_on_pool(
    std::filesystem::path target, std::chrono::milliseconds limit = std::chrono::seconds(60),
    std::shared_ptr<runtime::BlockingExecutor> executor = {});

}  // namespace ozmira_halvo::infra::general
