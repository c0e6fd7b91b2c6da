// The monitoring's file work as jobs on the blocking pool, and the waits for them. No file call
// runs on a runtime thread: the rules file and the history folder are reached only from inside a
// job, and the asynchronous side waits for a job at most 2 seconds (a rules, hydration or
// acknowledgement wait also ends at once when the shutdown signal is raised). A job cannot be
// cancelled: a job whose waiter left runs to its end and its outcome is dropped, and a history
// read keeps its permit until then, so stuck reads make further reads fail fast instead of piling
// up on the pool.
//
// On top of the jobs: the flush of pending alerts into their owners' history folders (32 per job,
// marked written only when the whole job succeeded), the drain at exit, and the acknowledgement of
// alerts in the history files and in the monitor state.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/auth_dm/session_dm.hpp"
#include "domain/monitoring/monitor.hpp"
#include "dtos/monitoring/monitor_dto.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/async/semaphore.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/monitoring/monitor_state.hpp"

namespace ozmira_halvo::services::monitor_services {

class MonitorRulesSaveOrder;

inline constexpr std::string_view kMonitorServiceLog =
    "ozmira_halvo::services::monitoring::monitor_service";
inline constexpr std::string_view kMonitorCentralSource = "task:monitoring:central";
// The longest any waiter waits for one file job.
inline constexpr std::chrono::seconds kMonitorIoWait{2};
inline constexpr std::string_view kMonitorRulesFileName = "monitor-rules.json";
inline constexpr std::string_view kMonitorHistoryFolderName = "monitor-alert-history";

// A warning a wait logs when its 2 seconds pass: the message and its "stage" field.
struct MonitorWaitWarning {
    std::string_view message;
    std::string_view stage;
};
inline constexpr MonitorWaitWarning kMonitorHistoryIoTimedOut{"Monitor history IO timed out",
                                                              "monitor_history_repository"};

// Logs a monitoring warning with its stage and the central task as its source.
void log_monitor_warning(const MonitorWaitWarning& warning);
// MN0003, the code alone.
ozmira_shared::error::ApiError monitor_storage_error();
// The field of a hydration's error that names the rules file when that file could not be loaded.
inline constexpr std::string_view kMonitorFailedFileField = "file";
// What the windows are shown for a failed hydration (`MonitorSnapshot::storageError`): MN0003,
// keyed "MN0003.rulesFileUnreadable" with the file's path in "file" when the rules file could not
// be loaded, so the user can mend or remove it; else the code alone.
ozmira_shared::error::ApiError monitor_hydration_notice(
    const ozmira_shared::error::ApiError& failure);

// ---- Where the files are, and what has expired.

// The alert files older than this (milliseconds since the epoch) have expired: `now_ms` less the
// retention, 0 rather than below.
std::uint64_t monitor_retention_cutoff(std::uint64_t now_ms, std::uint16_t retention_days);
// The same now, with the retention setting as it stands (read when a job is prepared).
std::uint64_t monitor_retention_cutoff(const platform::shell::AppHandle& app);
// The rules file and the history folder of `user`, in the user's folder.
ozmira_shared::Result<std::filesystem::path> monitor_rules_path(
    const platform::shell::AppHandle& app, std::string_view user);
ozmira_shared::Result<std::filesystem::path> monitor_history_folder(
    const platform::shell::AppHandle& app, std::string_view user);

// ---- The jobs (blocking; run them on the blocking pool).

// What a new binding starts from: the user's rules and the first page of the history.
struct MonitorHydration {
    std::vector<domain::monitoring::MonitorRule> rules;
    dtos::monitoring::MonitorHistoryPage first_page;
};
// Removes the temporary files that killed saves of the rules file and the alert files left (of
// processes that ended, by the names those saves give them), then loads the rules file, prunes
// the history, reads its first page; the first failure ends it (the rules file's with the file's
// path in "file").
ozmira_shared::Result<MonitorHydration> monitor_hydration_blocking_task(
    const std::filesystem::path& rules_file, const std::filesystem::path& history_folder,
    std::uint64_t cutoff_ms);

// Saves the rules file in the order the saves were handed over (`ticket`, taken by the caller).
ozmira_shared::Result<void> monitor_rules_save_blocking_task(
    MonitorRulesSaveOrder& order, std::uint64_t ticket, const std::filesystem::path& rules_file,
    const std::vector<domain::monitoring::MonitorRule>& rules);

// One alert and its owner's history folder.
struct MonitorHistoryWriteItem {
    std::filesystem::path folder;
    domain::monitoring::MonitorAlert alert;
};
// Writes one file per item, in order; the first failure ends it, leaving the rest unwritten.
// Each folder is synced once, after its last file.
ozmira_shared::Result<void> monitor_history_write_blocking_task(
    const std::vector<MonitorHistoryWriteItem>& items);

// Reads one history page, holding `permit` until it returns.
ozmira_shared::Result<dtos::monitoring::MonitorHistoryPage> monitor_history_read_blocking_task(
    const std::filesystem::path& folder, const dtos::monitoring::MonitorHistoryQuery& query,
    std::uint64_t cutoff_ms, ozmira_shared::async::SemaphorePermit permit);

// Acknowledges the alert `alert_id`, or else every alert of `contract_id` (all when none).
ozmira_shared::Result<void> monitor_history_ack_blocking_task(
    const std::filesystem::path& folder, const std::optional<std::string>& alert_id,
    const std::optional<std::string>& contract_id, std::uint64_t cutoff_ms);

// Deletes the expired alert files.
ozmira_shared::Result<void> monitor_history_prune_blocking_task(const std::filesystem::path& folder,
                                                                std::uint64_t cutoff_ms);

// ---- The waits.

template <class F>
using MonitorJobResult = std::invoke_result_t<F&>;

// Starts `job` on the blocking pool and waits for it until `deadline`: its own outcome, or none
// when it ended abnormally (threw) or the deadline passed first (then `warning` is logged once).
template <class F>
boost::asio::awaitable<std::optional<MonitorJobResult<F>>> await_monitor_job(
    ozmira_shared::async::Clock::time_point deadline, F job, MonitorWaitWarning warning) {
    auto& clock = ozmira_shared::async::clock_of(co_await boost::asio::this_coro::executor);
    auto ended = co_await ozmira_shared::async::timeout_at(
        clock, deadline, ozmira_shared::async::spawn_blocking(std::move(job)));
    if (!ended) {
        log_monitor_warning(warning);
        co_return std::nullopt;
    }
    if (!*ended) co_return std::nullopt;
    co_return std::move(**ended);
}

// Completes once the shutdown signal is raised (or its sender is gone).
boost::asio::awaitable<void> monitor_shutdown_raised(
    ozmira_shared::async::WatchReceiver<bool> shutdown);

// The shutdown signal first (raised already: the job is never started), then the job under its 2
// seconds; none when the signal won or the job's wait failed.
template <class F>
boost::asio::awaitable<std::optional<MonitorJobResult<F>>> await_monitor_job_or_shutdown(
    ozmira_shared::async::WatchReceiver<bool> shutdown, F job, MonitorWaitWarning warning) {
    auto& clock = ozmira_shared::async::clock_of(co_await boost::asio::this_coro::executor);
    const auto deadline = clock.now() + kMonitorIoWait;
    auto raced =
        co_await ozmira_shared::async::select(monitor_shutdown_raised(std::move(shutdown)),
                                              await_monitor_job(deadline, std::move(job), warning));
    if (raced.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(raced));
}

// A history job: started now, waited for at most 2 seconds from here; MN0003 when that fails.
template <class F>
boost::asio::awaitable<MonitorJobResult<F>> run_monitor_history_op(F job) {
    auto& clock = ozmira_shared::async::clock_of(co_await boost::asio::this_coro::executor);
    auto ended = co_await await_monitor_job(clock.now() + kMonitorIoWait, std::move(job),
                                            kMonitorHistoryIoTimedOut);
    if (!ended) co_return ozmira_shared::Err(monitor_storage_error());
    co_return std::move(*ended);
}

// A rules, hydration or acknowledgement job raced against the shutdown signal; MN0003 when the
// signal wins or the wait fails.
template <class F>
boost::asio::awaitable<MonitorJobResult<F>> run_monitor_repository_op(
    ozmira_shared::async::WatchReceiver<bool> shutdown, F job, MonitorWaitWarning warning) {
    auto ended =
        co_await await_monitor_job_or_shutdown(std::move(shutdown), std::move(job), warning);
    if (!ended) co_return ozmira_shared::Err(monitor_storage_error());
    co_return std::move(*ended);
}

// ---- Pending alerts and acknowledgements.

// Writes the oldest pending alerts (at most 32, one job) into their owners' folders and, once all
// of them are written, marks them written in the monitor state; on a failure nothing is marked,
// and the next flush writes the same alerts again. None pending: no job.
boost::asio::awaitable<ozmira_shared::Result<void>> flush_pending_alerts(
    platform::shell::AppHandle app);
// Flushes until nothing is pending; the first failure ends it.
boost::asio::awaitable<ozmira_shared::Result<void>> drain_pending_alerts(
    platform::shell::AppHandle app);
// An `acknowledge` or `stop_alerts` applied to the signed-in user's history files, after the
// pending alerts were drained (so an alert still pending has its file); MN0003 at once while the
// history is unusable (`history_available` false) or nobody is signed in, MN0001 for another
// kind of mutation.
boost::asio::awaitable<ozmira_shared::Result<void>> acknowledge_alert_history(
    platform::shell::AppHandle app, dtos::monitoring::MonitorMutation mutation,
    bool history_available);

}  // namespace ozmira_halvo::services::monitor_services
