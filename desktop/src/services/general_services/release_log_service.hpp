// "append_update_runtime_log": the front end's updater flow writes each of its phases to the
// updater's own log, "updater.log" in the application data folder, as one JSON line
// {"payload":…,"phase":…,"timestampMs":…} with the keys in byte order at every depth. One writer
// thread per run appends them (infra/general/release_runtime_log); callers never wait for room in
// its queue and wait at most 2 s for its answer, so a stalled disk fails them fast with the
// outcome's text instead of holding the update flow.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "infra/general/release_runtime_log.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::general_services {

inline constexpr std::string_view kReleaseRuntimeLogTarget =
    "ozmira_halvo::infra::general::release_runtime_log";

// The run's writer, started by the first append. A start that failed is final: its text answers
// every later call.
class UpdaterLogWriterState {
public:
    using Starter = std::function<
        ozmira_shared::Result<std::unique_ptr<infra::general::UpdaterLogWriter>, std::string>(
            std::size_t capacity, std::shared_ptr<ozmira_shared::async::Clock> clock)>;

    // `starter`: `start_updater_log_writer` unless a test must see a start fail.
    explicit UpdaterLogWriterState(Starter starter = {});

    // The queue's sending side, or the start's failure.
    ozmira_shared::Result<ozmira_shared::async::Sender<infra::general::UpdaterLogRequest>*,
                          std::string>
    writer(const std::shared_ptr<ozmira_shared::async::Clock>& clock);

private:
    std::mutex mutex_;
    Starter starter_;
    bool started_ = false;
    std::unique_ptr<infra::general::UpdaterLogWriter> writer_;
    std::optional<std::string> failure_;
};

// The line for `phase` and `payload` at `timestamp_ms`, line feed included.
ozmira_shared::Result<std::string, std::string> updater_log_record(
    const std::string& phase, const ozmira_shared::codec::Value& payload,
    std::uint64_t timestamp_ms);

// The command: the log file's path (U+FFFD for bytes that are not UTF-8), or the error
// (UPDATER_RELEASE_FETCH_FAILED with RETRY) whose text says which step failed.
boost::asio::awaitable<ozmira_shared::Result<std::string>> append_update_runtime_log(
    platform::shell::AppHandle app, std::string phase, ozmira_shared::codec::Value payload);

}  // namespace ozmira_halvo::services::general_services
