// The updater's own log file, "updater.log" in the application data folder: one writer thread
// appends every record, so two appends never interleave and no task blocks on the file.
//
//     auto writer = start_updater_log_writer(kUpdaterLogQueueCapacity, clock);  // once per program
//     writer->sender().try_send(UpdaterLogRequest{path, line, clock.now() + 2s,
//     std::move(reply_tx)}); auto written = co_await reply_rx.recv();                     //
//     Result<void>
//
// The writer takes requests one at a time in queue order. A request taken at or after its
// deadline (the moment its requester stops waiting) is answered "updater log request expired
// before writing" and not written; every other one is appended, with the file rotated to
// "updater.log.1" first when it has grown past 2 MiB. The loop ends once every sending end is gone
// and the queue is drained.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence {
class AppPaths;
}

namespace ozmira_halvo::infra::general {

inline constexpr std::size_t kUpdaterLogQueueCapacity = 32;
// Above this size the file is rotated before the next record; a file of exactly this size is not.
inline constexpr std::uintmax_t kUpdaterLogRotateBytes = 2'097'152;

struct UpdaterLogRequest {
    std::filesystem::path path;
    std::string record;  // one line, line feed included
    ozmira_shared::async::Clock::time_point deadline;
    ozmira_shared::async::OneshotSender<ozmira_shared::Result<void>> reply;
};

// "UPDATER_RELEASE_FETCH_FAILED" (code and key) with the message and the action "RETRY": every
// failure of the updater's log.
ozmira_shared::error::ApiError release_fetch_failed_error(std::string_view message);

// "<application data folder>/updater.log".
std::filesystem::path updater_log_path(const persistence::AppPaths& paths);

// Appends one record to the log at `path`: creates its folder, rotates the file to "<path>.1"
// when it is larger than 2 MiB (replacing an older "<path>.1"), then appends the whole record.
// Blocking; called on the writer thread only.
ozmira_shared::Result<void> append_updater_runtime_log(const std::filesystem::path& path,
                                                       std::string_view record);

// The writer thread's body: serves `requests` until every sender is gone, reading each request's
// deadline against `clock`.
void run_updater_log_writer(ozmira_shared::async::Receiver<UpdaterLogRequest> requests,
                            std::shared_ptr<ozmira_shared::async::Clock> clock);

// The writer: the queue's sending side and the thread ("updater-logger") that empties it. Going
// away closes the queue; the thread answers what is still queued, then ends and is joined.
class UpdaterLogWriter {
public:
    UpdaterLogWriter(ozmira_shared::async::Sender<UpdaterLogRequest> sender, std::thread thread);
    UpdaterLogWriter(const UpdaterLogWriter&) = delete;
    UpdaterLogWriter& operator=(const UpdaterLogWriter&) = delete;
    ~UpdaterLogWriter();

    ozmira_shared::async::Sender<UpdaterLogRequest>& sender() noexcept { return sender_; }

private:
    ozmira_shared::async::Sender<UpdaterLogRequest> sender_;
    std::thread thread_;
};

// Starts the writer with a queue of `capacity` requests; the text of the failure when the thread
// cannot be created.
ozmira_shared::Result<std::unique_ptr<UpdaterLogWriter>, std::string> start_updater_log_writer(
    std::size_t capacity, std::shared_ptr<ozmira_shared::async::Clock> clock);

}  // namespace ozmira_halvo::infra::general
