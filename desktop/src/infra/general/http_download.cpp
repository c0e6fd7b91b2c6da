#include "infra/general/http_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "infra/general/rollback_temp_file.hpp"
#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::general {

namespace fs = std::filesystem;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::Err;

namespace {

using DownloadKind = DownloadIoError::Kind;
// Shared by the task and each disk job: whichever lets go last deletes the file, unless the
// final move kept it. An abandoned job thus cleans up after itself once it ends.
using SharedTempFile = std::shared_ptr<CreatedRollbackTempFile>;

DownloadIoError download_error(DownloadKind kind, std::string text) {
    return {kind, std::move(text)};
}

DownloadIoError download_os_error(int number) {
    // The system's own time-out counts as one of ours: the outcome is just as unknown.
    return {number == ETIMEDOUT ? DownloadKind::timed_out : DownloadKind::os,
            ozmira_shared::platform::process::os_error_text(number)};
}

DownloadIoError download_timed_out() {
    return download_error(DownloadKind::timed_out, "timed out");
}

// One disk step: `job` on the blocking pool, waited for at most the step's deadline.
template <class F>
boost::asio::awaitable<ozmira_shared::Result<void, DownloadIoError>> disk_step(
    const DownloadSteps& steps, F job) {
    auto done = co_await ozmira_shared::async::timeout(
        steps.deadline, runtime::run_blocking(steps.executor, std::move(job)));
    if (!done) co_return Err(download_timed_out());
    if (!*done)
        co_return Err(
            download_error(DownloadKind::other, "the disk task failed: " + done->error().detail));
    co_return std::move(**done);
}

ozmira_shared::Result<void, DownloadIoError> write_piece_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(download_os_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The data on disk, the file renamed over the target and the folder's entry on disk too. The
// file is kept from the moment the rename succeeded, whoever waits for this.
ozmira_shared::Result<void, DownloadIoError> place_over_target(const SharedTempFile& temporary,
                                                               const fs::path& target) {
    if (::fsync(temporary->file.fd()) != 0) return Err(download_os_error(errno));
    if (::rename(temporary->file.path().c_str(), target.c_str()) != 0)
        return Err(download_os_error(errno));
    temporary->file.keep();
    // The rename is durable once the folder is: a failure there does not undo the placed file.
    (void)persistence::sync_folder(target.parent_path());
    return {};
}

}  // namespace

ozmira_shared::Result<ReleaseHttpClient> new_file_download_client(ReleaseHttpOptions options) {
    auto client = ReleaseHttpClient::create({.total_timeout = kFileDownloadTotalTimeout,
                                             .connect_timeout = kFileDownloadConnectTimeout,
                                             .read_timeout = kFileDownloadReadTimeout},
                                            std::move(options));
    if (!client) {
        const std::array fields = {logging::LogField{"error", client.error()}};
        logging::log_event(logging::Level::Warn, kFileDownloadLog,
                           "Failed to create file download client", fields);
        return Err(ozmira_shared::error::api_error_from_code("FL0001"));
    }
    return std::move(*client);
}

boost::asio::awaitable<ozmira_shared::Result<void, DownloadIoError>> download_to_file(
    const ReleaseHttpClient& client, const ReleaseUrl& url, fs::path target,
    ReleaseSignatureCheck check, DownloadProgress progress, DownloadSteps steps) {
    SharedTempFile temporary;
    std::optional<DownloadIoError> failed;
    std::optional<std::uint64_t> announced;
    std::uint64_t written = 0;
    const auto report = [&] {
        if (progress) progress(written, announced);
    };

    ReleaseDownloadHooks hooks;
    hooks.on_start = [&](std::optional<std::uint64_t> length) -> ReleaseDownloadHooks::Step {
        announced = length;
        // The holder is filled only by a job that finished; a late file is dropped with the job,
        // which deletes it.
        auto holder = std::make_shared<std::optional<SharedTempFile>>();
        auto job = [holder, target]() -> ozmira_shared::Result<void, DownloadIoError> {
            auto created = create_rollback_installer_temp_file(target);
            if (!created) {
                return Err(created.error().os_errno != 0
                               ? download_os_error(created.error().os_errno)
                               : download_error(DownloadKind::other, created.error().text));
            }
            *holder = std::make_shared<CreatedRollbackTempFile>(std::move(*created));
            return {};
        };
        auto done = co_await disk_step(steps, std::move(job));
        if (!done) {
            failed = std::move(done).error();
            co_return Err(failed->text);
        }
        temporary = std::move(holder->value());
        holder->reset();
        report();
        co_return ozmira_shared::Result<void, std::string>();
    };
    hooks.on_piece = [&](std::string_view piece) -> ReleaseDownloadHooks::Step {
        // The job owns its bytes: an abandoned write outlives the body's buffer.
        auto job = [file = temporary, bytes = std::string(piece)] {
            return write_piece_fully(file->file.fd(), bytes);
        };
        auto done = co_await disk_step(steps, std::move(job));
        if (!done) {
            failed = std::move(done).error();
            co_return Err(failed->text);
        }
        written += piece.size();
        report();
        co_return ozmira_shared::Result<void, std::string>();
    };

    auto response = co_await client.download(url, hooks);
    // From here on every early return drops `temporary`, which deletes the file once no disk job
    // holds it any more.
    if (failed) co_return Err(std::move(*failed));
    if (!response) co_return Err(download_error(DownloadKind::other, std::move(response).error()));
    if (response->status < 200 || response->status > 299)
        co_return Err(download_error(DownloadKind::other, "HTTP " + response->status_text));
    if (!temporary) co_return Err(download_error(DownloadKind::other, "the response had no body"));
    if (announced && *announced != written)
        co_return Err(download_error(DownloadKind::unexpected_eof, "unexpected end of file"));

    // Each job is named before it is awaited: g++ 12 destroys a temporary passed straight into a
    // coroutine's by-value parameter inside a co_await twice, which here releases the file's
    // last reference twice.
    auto flush = [file = temporary]() -> ozmira_shared::Result<void, DownloadIoError> {
        if (::fdatasync(file->file.fd()) != 0) return Err(download_os_error(errno));
        return {};
    };
    auto flushed = co_await disk_step(steps, std::move(flush));
    if (!flushed) co_return Err(std::move(flushed).error());

    // What is verified is the file as written, read back from disk.
    auto verify = [file = temporary, check = std::move(check)]() {
        ozmira_shared::platform::process::UniqueFd fd(
            ::open(file->file.path().c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            return ozmira_shared::Result<void, DownloadIoError>(Err(download_os_error(errno)));
        auto verified = verify_release_file(check, fd.get());
        if (!verified)
            return ozmira_shared::Result<void, DownloadIoError>(
                Err(download_error(DownloadKind::other, std::move(verified).error())));
        return ozmira_shared::Result<void, DownloadIoError>();
    };
    if (auto verified = co_await disk_step(steps, std::move(verify)); !verified)
        co_return Err(std::move(verified).error());

    auto place = [file = temporary, target] { return place_over_target(file, target); };
    auto placed = co_await disk_step(steps, std::move(place));
    if (!placed) co_return Err(std::move(placed).error());
    co_return ozmira_shared::Result<void, DownloadIoError>();
}

boost::asio::awaitable<ozmira_shared::Result<void>> download_file(
    const ReleaseHttpClient& client, const ReleaseUrl& url, fs::path target,
    ReleaseSignatureCheck check, DownloadProgress progress, DownloadSteps steps) {
    auto done = co_await download_to_file(client, url, target, std::move(check),
                                          std::move(progress), std::move(steps));
    if (done) co_return ozmira_shared::Result<void>();
    const std::array fields = {logging::LogField{"error", done.error().text},
                               logging::LogField{"stage", "download"},
                               logging::LogField{"target", target.string()}};
    logging::log_event(logging::Level::Warn, kFileDownloadLog, "File download did not complete",
                       fields);
    if (done.error().timed_out()) {
        co_return Err(ozmira_shared::error::api_error_from_code("FL0002"));
    }
    auto error = ozmira_shared::error::api_error_from_code("FL0001");
    error.error_msg = done.error().text;
    co_return Err(std::move(error));
}

}  // namespace ozmira_halvo::infra::general
