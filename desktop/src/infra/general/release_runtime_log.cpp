/*
 * Turns one updater log record into an append on disk, and runs the thread that does so for queued
 * requests. start_updater_log_writer builds the queue and gives its receiving end to the thread,
 * which checks each request's deadline, calls append_updater_runtime_log and sends the outcome
 * back through the request's own reply. Failures on the way to the file become one kind of
 * ApiError, the text naming the step that failed followed by the system's reason.
 */
#include "infra/general/release_runtime_log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/platform/process.hpp"

namespace ozmira_halvo::infra::general {

namespace fs = std::filesystem;
using ozmira_shared::Err;
using ozmira_shared::platform::process::os_error_text;

ozmira_shared::error::ApiError release_fetch_failed_error(std::string_view message) {
    // The code has no catalogue entry: the message and the action are the updater's own.
    ozmira_shared::error::ApiError error;
    error.error_code = "UPDATER_RELEASE_FETCH_FAILED";
    error.error_msg = std::string(message);
    error.error_action = "RETRY";
    error.error_key = "UPDATER_RELEASE_FETCH_FAILED";
    return error;
}

fs::path updater_log_path(const persistence::AppPaths& paths) {
    return paths.data_dir() / "updater.log";
}

namespace {
// The errno comes in as an argument, so building the message cannot disturb it; `what` brings its
// own trailing ": ".
ozmira_shared::error::ApiError io_failure(std::string_view what, int os_errno) {
    return release_fetch_failed_error(std::string(what) + os_error_text(os_errno));
}

// Writes all of `record`, going on after partial and interrupted writes.
int write_all(int fd, std::string_view record) {
    while (!record.empty()) {
        // A write may take only part of the record: if 60 of 100 bytes go out, the next turn
        // offers the remaining 40.
        const ssize_t n = ::write(fd, record.data(), record.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        record.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}
}  // namespace

ozmira_shared::Result<void> append_updater_runtime_log(const fs::path& path,
                                                       std::string_view record) {
    std::error_code ec;
    // A bare file name has no parent, and there is then no folder to create.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return Err(io_failure("failed to create updater log folder: ", ec.value()));
    }
    const auto status = fs::status(path, ec);
    // A missing file is the normal first run: the size stays 0, rotation is skipped and open
    // creates the file.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Err(io_failure("failed to inspect updater log file: ", ec.value()));
    std::uintmax_t size = 0;
    if (!ec && fs::is_regular_file(status)) {
        size = fs::file_size(path, ec);
        if (ec) return Err(io_failure("failed to inspect updater log file: ", ec.value()));
    }
    // The size is taken before the append, so one record may carry the file past the limit:
    // 2,097,152 bytes plus a 200-byte record gives 2,097,352, and the next call rotates.
    if (size > kUpdaterLogRotateBytes) {
        auto rotated = path;
        rotated += ".1";
        std::error_code ignored;
        fs::remove(rotated, ignored);  // usually absent
        fs::rename(path, rotated, ec);
        if (ec) return Err(io_failure("failed to rotate updater log file: ", ec.value()));
    }
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs the process starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Err(io_failure("failed to open updater log file: ", errno));
    // The error is held by value because close may change errno before the message is built.
    const int failed = write_all(fd, record);
    ::close(fd);
    if (failed != 0) return Err(io_failure("failed to write updater log record: ", failed));
    return {};
}

void run_updater_log_writer(ozmira_shared::async::Receiver<UpdaterLogRequest> requests,
                            std::shared_ptr<ozmira_shared::async::Clock> clock) {
    for (;;) {
        // Waits without a limit for the next request; the period only bounds one wait.
        auto next = requests.blocking_recv_for(std::chrono::seconds(1));
        if (!next) {
            if (next.error() == ozmira_shared::async::TryRecvError::Closed) return;
            continue;
        }
        auto request = std::move(*next);
        // The deadline is checked once, as the request is taken; an append that has begun is not
        // cut short by it.
        ozmira_shared::Result<void> outcome =
            clock->now() >= request.deadline
                ? ozmira_shared::Result<void>(
                      Err(release_fetch_failed_error("updater log request expired before writing")))
                : append_updater_runtime_log(request.path, request.record);
        (void)request.reply.send(std::move(outcome));  // a requester that stopped waiting loses it
    }
}

UpdaterLogWriter::UpdaterLogWriter(ozmira_shared::async::Sender<UpdaterLogRequest> sender,
                                   std::thread thread)
    : sender_(std::move(sender)), thread_(std::move(thread)) {}

UpdaterLogWriter::~UpdaterLogWriter() {
    // The close has to come before the join: sender_ itself is destroyed only after this body, so
    // without it the thread would go on waiting and the join would never return.
    sender_.close();  // also for copies of the sender that someone still holds
    if (thread_.joinable()) thread_.join();
}

ozmira_shared::Result<std::unique_ptr<UpdaterLogWriter>, std::string> start_updater_log_writer(
    std::size_t capacity, std::shared_ptr<ozmira_shared::async::Clock> clock) {
    auto [sender, receiver] = ozmira_shared::async::bounded<UpdaterLogRequest>(capacity);
    // The std::thread constructor throws std::system_error when the system refuses a thread; here
    // that becomes an ordinary error result.
    try {
        std::thread thread([receiver = std::move(receiver), clock = std::move(clock)]() mutable {
            // Linux allows a thread name 15 characters and its terminator; this one has 14.
            pthread_setname_np(pthread_self(), "updater-logger");
            run_updater_log_writer(std::move(receiver), std::move(clock));
        });
        return std::make_unique<UpdaterLogWriter>(std::move(sender), std::move(thread));
    } catch (const std::system_error& e) {
        // The system's text alone: the command names the step ("failed to start updater log
        // writer: ...") once.
        return Err(e.code().message());
    }
}

}  // namespace ozmira_halvo::infra::general
