#include "infra/general/rollback_temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/utils/text.hpp"

namespace ozmira_halvo::infra::general {

namespace fs = std::filesystem;
using ozmira_shared::Err;
using ozmira_shared::platform::process::os_error_text;
using ozmira_shared::platform::process::UniqueFd;

namespace {

RollbackFileError rollback_os_error(int os_errno, std::string text) {
    return {RollbackFileError::Kind::os, os_errno, std::move(text)};
}

// "<text> at path \"<path>\"": where a creation failed, as the user is told.
std::string rollback_text_at_path(std::string text, const fs::path& path) {
    text += " at path ";
    ozmira_shared::utils::text::append_debug_quoted(text, path.native());
    return text;
}

// The target without its last component: empty for a bare name, none for a root or an empty
// path. Separators at the end name no component of their own ("a/b/" is in "a").
std::optional<fs::path> rollback_parent_of(const fs::path& target) {
    std::string_view text = target.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    if (text.empty() || text == "/") return std::nullopt;
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos) return fs::path();
    const auto folder_end = text.find_last_not_of('/', slash);
    if (folder_end == std::string_view::npos) return fs::path("/");
    return fs::path(text.substr(0, folder_end + 1));
}

int open_exclusive_retrying(const fs::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

RollbackTempFile::RollbackTempFile(RollbackTempFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      kept_(std::exchange(other.kept_, true)) {}

RollbackTempFile& RollbackTempFile::operator=(RollbackTempFile&& other) noexcept {
    if (this != &other) {
        remove_unless_kept();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        kept_ = std::exchange(other.kept_, true);
    }
    return *this;
}

RollbackTempFile::~RollbackTempFile() {
    remove_unless_kept();
}

void RollbackTempFile::remove_unless_kept() noexcept {
    // By its path, before the handle closes, as the file was made.
    if (!kept_ && !path_.empty()) (void)::unlink(path_.c_str());
    fd_.reset();
}

ozmira_shared::Result<CreatedRollbackTempFile, RollbackFileError>
create_rollback_installer_temp_file(const fs::path& target, const TemporaryNameSource& names) {
    const std::optional<fs::path> parent = rollback_parent_of(target);
    if (!parent)
        return Err(RollbackFileError{RollbackFileError::Kind::invalid_input, 0,
                                     "invalid input parameter"});
    auto created = persistence::create_folders(*parent);
    if (!created) return Err(rollback_os_error(created.error(), os_error_text(created.error())));

    fs::path folder = *parent;
    if (folder.is_relative()) {
        std::error_code cwd_error;
        const fs::path cwd = fs::current_path(cwd_error);
        if (cwd_error)
            return Err(rollback_os_error(cwd_error.value(), os_error_text(cwd_error.value())));
        folder = folder.empty() ? cwd : cwd / folder;
    }

    for (std::uint32_t attempt = 0; attempt < kRollbackTempFileAttempts; ++attempt) {
        fs::path path = folder / (names ? names() : persistence::random_temporary_name());
        UniqueFd fd(open_exclusive_retrying(path));
        if (!fd) {
            const int open_errno = errno;
            if (open_errno == EEXIST || open_errno == EADDRINUSE) continue;
            return Err(rollback_os_error(open_errno,
                                         rollback_text_at_path(os_error_text(open_errno), path)));
        }
        RollbackTempFile file(std::move(fd), std::move(path));
        UniqueFd second(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
        if (!second) {
            // The file goes with `file` on this return.
            const int dup_errno = errno;
            return Err(rollback_os_error(dup_errno, os_error_text(dup_errno)));
        }
        return CreatedRollbackTempFile{std::move(file), std::move(second)};
    }
    return Err(RollbackFileError{RollbackFileError::Kind::already_exists, 0,
                                 rollback_text_at_path("too many temporary files exist", folder)});
}

boost::asio::awaitable<ozmira_shared::Result<CreatedRollbackTempFile, RollbackFileError>>
create_rollback_installer_temp_file_on_pool(fs::path target, std::chrono::milliseconds limit,
                                            std::shared_ptr<runtime::BlockingExecutor> executor) {
    // The job owns its copy of the target; a result that nobody takes any more is destroyed with
    // the job's reply, and with it the file.
    auto job = [target = std::move(target)] { return create_rollback_installer_temp_file(target); };
    auto done = co_await ozmira_shared::async::timeout(
        limit, runtime::run_blocking(executor, std::move(job)));
    if (!done) co_return Err(RollbackFileError{RollbackFileError::Kind::timed_out, 0, "timed out"});
    if (!*done)
        co_return Err(
            RollbackFileError{RollbackFileError::Kind::task_failed, 0, done->error().detail});
    co_return std::move(**done);
}

}  // namespace ozmira_halvo::infra::general
